/*
 * Reads the Gridmoor server-list file and writes it out as XML. The whole file is descrambled
 * first, then TGlbParser walks it chunk by chunk, filling a string table and a TGlbServerList
 * keyed by record id. TGlbReader owns both and renders them as XML: one server element per record
 * with fixed attributes, one attribute per usable field name, and a child element per player.
 * DownloadServerList fetches the lobby page, follows its list link to save the file, and returns
 * the join-link prefix. FindDownloadedServer later looks a decoded host up in an XML list in a
 * directory and appends that server's rid to the prefix. Malformed input ends in EGlbError.
 */
#include "shared/unitGridmoorGLB.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/http_get.h"
#include "shared/unitZarnToolsBasic.h"
#include "shared/xml_document.h"

namespace rp {

namespace {
// The service's scrambling constants (shared with the test world that serves GLB files).
constexpr char kPass1Key[9] = {'K', 'Q', 'Z', 'V', 'T', 'R', 'A', 'M', 'B'};
constexpr uint8_t kPass2Start = 0x3B;
constexpr uint8_t kPass2Step = 0x65;
constexpr uint8_t kPass3Seed = 0x5A;
constexpr uint8_t kPass3Multiplier = 0x6D;

// Bounds on what one file may cost: the service's lists have a few dozen field names and some
// thousand servers, and the XML copy holds names x servers attributes.
constexpr int32_t kMaxNames = 1024;
// A longer field name, a data chunk naming more than kMaxNames fields, or more than kMaxServers
// distinct records fails the parse instead of growing memory.
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxServers = 20000;
// Caps the XML text built by XmlText at 32 MiB.
constexpr size_t kMaxXmlBytes = 32u << 20;

// sign -1 undoes the scrambling, +1 applies it; each pass adds or subtracts a byte sequence that
// does not depend on the data, so the passes commute.
void ApplyPasses(std::string& bytes, int sign) {
  // The state advances before its first use, so byte 0 already uses the first step of the sequence
  // rather than the seed itself.
  uint8_t state = kPass3Seed;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t k1 = static_cast<uint8_t>(kPass1Key[i % 9]);
    // The index is cast to 8 bits, so this pass depends only on i modulo 256.
    uint8_t k2 = static_cast<uint8_t>(kPass2Start + static_cast<uint8_t>(i) * kPass2Step);
    state = static_cast<uint8_t>(state * kPass3Multiplier + 1);
    uint8_t total = static_cast<uint8_t>(k1 + k2 + state);
    // Adding and then subtracting the same total modulo 256 cancel out, so ScrambleGlb followed by
    // DescrambleGlb restores any input.
    bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) + (sign < 0 ? -total : total));
  }
}
}  // namespace

void DescrambleGlb(std::string& bytes) { ApplyPasses(bytes, -1); }
void ScrambleGlb(std::string& bytes) { ApplyPasses(bytes, +1); }

// Linear search for the first value stored under the name. An empty value and a missing name both
// give an empty string.
std::string TGridmoorServer::Value(const std::string& name) const {
  for (const auto& [n, v] : values)
    if (n == name) return v;
  return {};
}

TGridmoorServer* TGlbServerList::Find(const std::string& ridText) {
  auto it = byRid_.find(ridText);
  return it == byRid_.end() ? nullptr : it->second;
}

// A repeated record id resets the existing server in place rather than adding a second one, so
// items_ keeps the order of first appearance.
TGridmoorServer& TGlbServerList::Add(const std::string& ridText) {
  if (TGridmoorServer* known = Find(ridText)) {
    *known = TGridmoorServer{};
    return *known;
  }
  // Servers are held by unique_ptr, so the raw pointers in byRid_ stay valid as items_ grows.
  items_.push_back(std::make_unique<TGridmoorServer>());
  byRid_[ridText] = items_.back().get();
  return *items_.back();
}

// --- Parser -----------------------------------------------------------------------------------

TGlbParser::TGlbParser(std::string fileBytes, std::vector<std::string>& strings, TGlbServerList& servers)
    : data_(std::move(fileBytes)), strings_(strings), servers_(servers) {}

// Written as a subtraction so a large count cannot overflow pos_ + bytes; a pos_ already past the
// end also fails.
void TGlbParser::Need(size_t bytes) const {
  if (pos_ > data_.size() || data_.size() - pos_ < bytes) throw EGlbError(kGlbParseError);
}

int32_t TGlbParser::ReadInt() {
  Need(4);
  uint32_t v = 0;
  // Assembles four bytes little-endian: 01 00 00 00 gives 1.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data_[pos_ + i]);
  pos_ += 4;
  return static_cast<int32_t>(v);
}

// Moves pos_ past the NUL. Data that ends without one throws.
std::string TGlbParser::ReadZ() {
  size_t z = data_.find('\0', pos_);
  if (pos_ >= data_.size() || z == std::string::npos) throw EGlbError(kGlbParseError);
  std::string s = data_.substr(pos_, z - pos_);
  pos_ = z + 1;
  return s;
}

// Reads count strings, each of which must start before end, skipping 0 and 1 bytes between them. A
// string with no NUL before end is cut at end, and running out before count strings throws.
std::vector<std::string> TGlbParser::ReadStrings(size_t end, int32_t count) {
  if (count < 0 || end > data_.size()) throw EGlbError(kGlbParseError);
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    while (pos_ < end && (data_[pos_] == '\0' || data_[pos_] == '\1')) ++pos_;
    if (pos_ >= end) throw EGlbError(kGlbParseError);
    size_t z = data_.find('\0', pos_);
    if (z == std::string::npos || z >= end) z = end;  // the last string may end with the chunk
    out.push_back(data_.substr(pos_, z - pos_));
    pos_ = z < end ? z + 1 : end;
  }
  return out;
}

void TGlbParser::Parse() {
  DescrambleGlb(data_);
  // Descrambles the whole buffer first, so every later offset refers to plain bytes. Wrong first
  // four bytes are reported as not a GLB file rather than as damage.
  if (data_.size() < 4 || data_.compare(0, 4, "GLB ") != 0) throw EGlbError(kGlbNotGlb);
  pos_ = 4;
  // The 32-bit value after the signature gives the number of header bytes to skip; Need keeps the
  // skip inside the data.
  uint32_t skip = static_cast<uint32_t>(ReadInt());
  Need(skip);
  pos_ += skip;

  // The string table: tag, length, count, then length-4 bytes of strings.
  Need(4);
  // Skips the table's tag without checking it.
  pos_ += 4;
  int32_t length = ReadInt();
  size_t start = pos_;
  int32_t count = ReadInt();
  // length counts the count field itself, hence the -4 and the minimum of 4: length 12 with count
  // 2 leaves 8 bytes of strings. A negative count is rejected by ReadStrings.
  if (length < 4 || count > kMaxNames) throw EGlbError(kGlbParseError);
  Need(static_cast<size_t>(length) - 4);
  strings_ = ReadStrings(start + static_cast<size_t>(length), count);
  for (const std::string& name : strings_)
    if (name.size() > kMaxNameLength) throw EGlbError(kGlbParseError);
  // Jumps to the table's declared end even if the strings stopped earlier.
  pos_ = start + static_cast<size_t>(length);

  // Chunks follow until an XXXX tag. Any other tag, or data ending before one, throws, and each
  // handler moves pos_ forward so the loop progresses.
  for (;;) {
    Need(4);
    std::string tag = data_.substr(pos_, 4);
    if (tag == "DATA") {
      ReadData();
    } else if (tag == "PLYR") {
      ReadPlayers();
    } else if (tag == "XXXX") {
      return;
    } else {
      throw EGlbError(kGlbParseError);
    }
  }
}

// Layout: tag, length, field count, record count, an unused int, and one string-table index per
// field. Then, per record, an id, an address, a packed int and one NUL-terminated value per field.
// The length neither bounds nor skips the chunk.
void TGlbParser::ReadData() {
  pos_ += 4;
  ReadInt();  // length, not used
  int32_t fields = ReadInt();
  int32_t records = ReadInt();
  ReadInt();  // not used
  if (fields < 0 || records < 0 || fields > kMaxNames) throw EGlbError(kGlbParseError);
  std::vector<std::string> names;
  for (int32_t f = 0; f < fields; ++f) {
    int32_t index = ReadInt();
    if (index < 0 || static_cast<size_t>(index) >= strings_.size()) throw EGlbError(kGlbParseError);
    names.push_back(strings_[static_cast<size_t>(index)]);
  }
  for (int32_t r = 0; r < records; ++r) {
    int32_t rid = ReadInt();
    uint32_t address = static_cast<uint32_t>(ReadInt());
    uint32_t data = static_cast<uint32_t>(ReadInt());
    TGridmoorServer& s = servers_.Add(std::to_string(rid));
    // Checked after Add, so a repeated rid, which reuses its slot, is not counted twice.
    if (servers_.Items().size() > kMaxServers) throw EGlbError(kGlbParseError);
    s.rid = rid;
    // The first octet sits in the low byte: 0x0100A8C0 gives 192.168.0.1.
    s.ip = std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
    // data1 is the low 16 bits and data2 the high 16 bits, both taken as unsigned.
    s.data1 = static_cast<int32_t>(data & 0xFFFF);
    s.data2 = static_cast<int32_t>(data >> 16);
    // All records of one DATA chunk share group_, which goes up by one after the chunk.
    s.group = group_;
    for (const std::string& name : names) s.values.emplace_back(name, ReadZ());
  }
  ++group_;
}

void TGlbParser::ReadPlayers() {
  pos_ += 4;
  // The length counts the rid and count fields, hence the -8; the chunk's strings end at start +
  // length.
  int32_t length = ReadInt();
  size_t start = pos_;
  int32_t rid = ReadInt();
  int32_t count = ReadInt();
  if (length < 8) throw EGlbError(kGlbParseError);
  Need(static_cast<size_t>(length) - 8);
  // A player chunk for a server no data chunk named: the file is damaged.
  TGridmoorServer* s = servers_.Find(std::to_string(rid));
  if (!s) throw EGlbError(kGlbParseError);
  // A later player chunk for the same rid replaces the earlier list.
  s->players = ReadStrings(start + static_cast<size_t>(length), count);
  pos_ = start + static_cast<size_t>(length);
}

// --- Reader -----------------------------------------------------------------------------------

TGlbReader::TGlbReader(const std::string& fileName) {
  // Parsing runs in the constructor and fills strings_ and servers_ through references, so a
  // failed parse throws out of the constructor.
  TGlbParser parser(platform::ReadFileBytes(fileName), strings_, servers_);
  parser.Parse();
}

// Lowers every group above 0 by one and leaves group 0 as it is, so groups 0 and 1 merge.
void TGlbReader::ShiftGroups() {
  for (auto& s : servers_.Items())
    if (s->group > 0) --s->group;
}

// Fits a value into a double-quoted attribute. NUL bytes are dropped, and tab, LF and CR become
// numeric references so attribute normalisation keeps them. Other control bytes become '?', and
// bytes above 127 become decimal references: byte 233 gives &#233;.
std::string EscapeGlbValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    uint8_t c = static_cast<uint8_t>(ch);
    switch (c) {
      case 0: break;
      case 9: out += "&#009;"; break;
      case 10: out += "&#010;"; break;
      case 13: out += "&#013;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (c < 32) {
          out += '?';  // XML 1.0 has no character for these, not even as a reference
        } else if (c > 127) {
          char ref[16];
          std::snprintf(ref, sizeof ref, "&#%03d;", c);
          out += ref;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// Keeps only names usable as attribute names: a letter or underscore first, no "xml" prefix in any
// case, then only letters, digits, '_', '-' and '.'. The fixed attribute names and later
// duplicates are dropped, case-sensitively: "name", "ip", "name", "9x" give just "name".
std::vector<std::string> GlbXmlNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> taken{"rid", "data1", "data2", "ip", "group"};
  for (const std::string& name : names) {
    bool valid = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                 !platform::SameText(name.substr(0, 3), "xml");
    for (char c : name)
      valid = valid && c > 0 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
    if (valid && taken.insert(name).second) out.push_back(name);
  }
  return out;
}

std::string TGlbReader::XmlText() const {
  const std::vector<std::string> names = GlbXmlNames(strings_);
  std::vector<std::string> lines;
  lines.push_back("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>");
  lines.push_back("<serverlist>");
  size_t total = 0;
  for (const auto& s : servers_.Items()) {
    std::string line = "<server rid=\"" + std::to_string(s->rid) + "\" data1=\"" + std::to_string(s->data1) +
                       "\" data2=\"" + std::to_string(s->data2) + "\" ip=\"" + EscapeGlbValue(s->ip) +
                       "\" group=\"" + std::to_string(s->group) + "\"";
    std::unordered_map<std::string_view, const std::string*> values;  // the first value of a name
    // emplace keeps the first entry when a name repeats.
    for (const auto& [n, v] : s->values) values.emplace(n, &v);
    for (const std::string& name : names) {
      auto it = values.find(name);
      // Every kept name appears on every server, empty where the server has no value for it, so
      // all server elements carry the same attributes.
      line += " " + name + "=\"" + (it == values.end() ? std::string() : EscapeGlbValue(*it->second)) + "\"";
    }
    line += ">";
    for (std::string player : s->players) {
      // Player names lose control bytes to '?' before escaping, so tabs and line breaks in them
      // are not kept as references.
      for (char& c : player)
        if (static_cast<uint8_t>(c) < 32) c = '?';
      line += "<p name=\"" + EscapeGlbValue(player) + "\"/>";
    }
    line += "</server>";
    // Counts each server line plus its CR LF, checked per server; the header and closing lines are
    // not counted.
    total += line.size() + 2;
    if (total > kMaxXmlBytes) throw EGlbError(kGlbParseError);
    lines.push_back(std::move(line));
  }
  lines.push_back("</serverlist>");
  return platform::JoinLinesCrLf(lines);
}

void TGlbReader::WriteXml(const std::string& path) const { platform::WriteFileAtomic(path, XmlText()); }

// --- Downloads --------------------------------------------------------------------------------

std::string DownloadServerList(const std::string& lobbyUrl, const std::string& glbPath) {
  // The page must contain gamelisturl="…", whose value is fetched as the GLB URL. The first @RID@
  // after it marks the join link, and the prefix is the text from the quote before @RID@ up to it:
  // href="join?r=@RID@" gives "join?r=".
  THttpResponse page = HttpGet(lobbyUrl);
  if (page.status != 200) throw EGlbError("Unable to download Gridmoor web page.", HttpFailureText(page, lobbyUrl));
  const std::string marker = "gamelisturl=\"";
  size_t m = page.body.find(marker);
  if (m == std::string::npos) throw EGlbError("The Gridmoor web page appears to be invalid.");
  size_t start = m + marker.size();
  size_t end = page.body.find('"', start);
  if (end == std::string::npos) throw EGlbError("The Gridmoor web page appears to be invalid.");
  std::string glbUrl = page.body.substr(start, end - start);
  size_t rid = page.body.find("@RID@", end + 1);
  std::string prefix;
  if (rid != std::string::npos) {
    size_t quote = page.body.rfind('"', rid);
    // quote > end keeps the prefix from reaching back to the closing quote of the list URL.
    if (quote != std::string::npos && quote > end) prefix = page.body.substr(quote + 1, rid - quote - 1);
  }
  if (prefix.empty()) throw EGlbError("The Gridmoor web page appears to be invalid.");
  THttpResponse glb = HttpGet(glbUrl);
  if (glb.status != 200) throw EGlbError("Unable to download the Gridmoor GLB file.", HttpFailureText(glb, glbUrl));
  // Written only after both downloads succeed; the file is saved without being parsed here.
  platform::WriteFileAtomic(glbPath, glb.body);
  return prefix;
}

std::string FindDownloadedServer(const std::string& nk, int32_t gameIndex, const std::string& directory,
                                 const std::string& joinUrlPrefix) {
  // Only the trimmed host before the colon is matched against the ip attributes; the port is
  // ignored.
  std::string address = DecodeGridmoorKey(nk, gameIndex);
  std::string host = platform::Trim(address.substr(0, address.find(':')));
  TXmlDocument doc;
  if (!doc.LoadFile(platform::IncludeTrailingDelimiter(directory) + kDownloadedServersFile))
    throw EGlbError("Unable to load the local server list.");
  // XPathLiteral quotes the host so no character in it can change the expression. The first
  // matching server element below the root is used.
  xmlNodePtr server = XPathSelectSingle(doc.Root(), "server[@ip=" + XPathLiteral(host) + "]");
  if (!server) throw EGlbError("Unable to locate server in downloaded server list, try refreshing.");
  // Appends the rid attribute's text to the prefix that DownloadServerList returned.
  return joinUrlPrefix + GetAttr(server, "rid");
}

}  // namespace rp
