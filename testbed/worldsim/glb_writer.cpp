/*
 * Builds an unscrambled GLB server-list file in memory. Field names are collected into a string
 * table first. Each group from 0 up to the highest then becomes one DATA chunk of records whose
 * values follow the table's order. Servers with players each add a PLYR chunk, and an end tag
 * closes the file.
 */
#include "testbed/worldsim/glb_writer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace rp::testbed {
namespace {

// Writes the value as four bytes, lowest byte first, whatever the host's byte order.
void PutInt(std::string& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

int32_t DottedToInt(const std::string& ip) {
  uint32_t parts[4] = {0, 0, 0, 0};
  if (std::sscanf(ip.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
    throw std::runtime_error("Not a dotted address: " + ip);
  // lowest byte first is the first number of the dotted form
  return static_cast<int32_t>(parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24));
}

}  // namespace

std::string BuildGlb(const std::vector<GlbServer>& servers) {
  // String table: every field name once, in first-seen order.
  std::vector<std::string> names;
  // Maps each name to its table position, so a name repeated across servers is stored once.
  std::map<std::string, int32_t> index;
  for (const auto& s : servers)
    for (const auto& [name, value] : s.fields)
      if (!index.count(name)) {
        index[name] = static_cast<int32_t>(names.size());
        names.push_back(name);
      }

  std::string out = "GLB ";
  // Header length 4 covers the four zero bytes that follow, which a reader skips.
  PutInt(out, 4);
  out += std::string(4, '\0');  // skipped bytes

  std::string strings;
  for (const auto& n : names) strings += n + '\0';
  out += "STRS";
  // The length counts the name-count int plus the NUL-terminated names.
  PutInt(out, static_cast<int32_t>(strings.size() + 4));
  PutInt(out, static_cast<int32_t>(names.size()));
  out += strings;

  // Every group from 0 up to the highest is written, empty ones too: the reader numbers groups
  // by their order in the file.
  int32_t maxGroup = -1;
  for (const auto& s : servers) maxGroup = std::max(maxGroup, s.group);
  for (int32_t g = 0; g <= maxGroup; ++g) {
    std::vector<const GlbServer*> members;
    for (const auto& s : servers)
      if (s.group == g) members.push_back(&s);
    std::string body;
    for (const auto* s : members) {
      PutInt(body, s->rid);
      PutInt(body, DottedToInt(s->ip));
      // data2 takes the high 16 bits and data1's low 16 bits the rest, e.g. (2 << 16) | 17479.
      PutInt(body, static_cast<int32_t>((static_cast<uint32_t>(s->data2) << 16) | (static_cast<uint32_t>(s->data1) & 0xFFFF)));
      for (const auto& n : names) {
        std::string value;
        // A field the server lacks is written as an empty string. If a name repeats, the last
        // value wins.
        for (const auto& [fn, fv] : s->fields)
          if (fn == n) value = fv;
        body += value + '\0';
      }
    }
    out += "DATA";
    // 12 covers the field count, record count and zero ints, plus one 4-byte index per name. With
    // two names and one record "Air\0DM\0": 12+7+12+8 = 39.
    PutInt(out, static_cast<int32_t>(body.size() + 12 + 4 * names.size()));
    PutInt(out, static_cast<int32_t>(names.size()));
    PutInt(out, static_cast<int32_t>(members.size()));
    PutInt(out, 0);
    for (size_t i = 0; i < names.size(); ++i) PutInt(out, static_cast<int32_t>(i));
    out += body;
  }
  for (const auto& s : servers) {
    if (s.players.empty()) continue;
    std::string body;
    for (const auto& p : s.players) body += p + '\0';
    out += "PLYR";
    // The length covers the rid and count ints plus the NUL-terminated names.
    PutInt(out, static_cast<int32_t>(body.size() + 8));
    PutInt(out, s.rid);
    PutInt(out, static_cast<int32_t>(s.players.size()));
    out += body;
  }
  out += "XXXX";
  return out;
}

}  // namespace rp::testbed
