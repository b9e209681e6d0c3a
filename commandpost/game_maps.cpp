/*
 * Builds the mission list of one map type from a mission archive and the loose missions beside it,
 * and writes changed type words back into those missions. ReadMissions walks both sources through
 * one TPFFFileTool2 and keeps only ".bms" entries whose summary header reads without throwing.
 * ReadMapList filters those by the type bit in the upper half of a type word, prefers the briefing
 * title for archive missions and sorts the records by file name. UpdateMapRecords rebuilds the
 * same set of names and offsets, keyed without case, so only a record that names a listed mission
 * gets its words written.
 */
#include "commandpost/game_maps.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "commandpost/game_control.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitPFFFileObject.h"

namespace rp {

namespace {
// Indexed by map type 0 to kMapTypeCount-1 and tested against a type word shifted right by 16, so
// an entry of 0x0100 matches bit 24 of the stored word.
constexpr uint32_t kMapTypeBits[kMapTypeCount] = {0x0100, 0x0200, 0x2000, 0x0400, 0x4000,
                                                  0x1000, 0x8000, 0x0080, 0x0800};

// Suffix test without case; the size check keeps substr in range, so "a.b" (3 characters) returns
// false before any comparison.
bool IsMissionName(const std::string& name) {
  return name.size() >= 4 && platform::SameText(name.substr(name.size() - 4), ".bms");
}

// Strips only the last extension: "m1.old.bms" becomes "m1.old", and a name without a dot comes
// back unchanged.
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// One mission found by ReadMissions; loose is set for missions from beside the archive and for
// archive entries at offset 0.
struct Mission {
  std::string name;
  uint32_t offset = 0;
  bool loose = false;
  TMissionSummary summary;
};

// Every mission of the archive and beside it, headers read; unreadable ones are reported.
std::vector<Mission> ReadMissions(TPFFFileTool2& tool, int32_t mode, const std::function<void(const std::string&)>& log) {
  std::vector<Mission> out;
  // Each call returns a visitor with its own copy of loose; out, mode and log are captured by
  // reference, so the visitor is only valid while ReadMissions runs.
  auto take = [&](bool loose) {
    return [&, loose](TPFFFileTool2& t, const TPFFEntry& entry) {
      std::string name = PFFEntryName(entry);
      if (!IsMissionName(name)) return;
      // An archive entry at offset 0 also counts as loose, which keeps ReadMapList from replacing
      // its title with the briefing one.
      Mission m{name, entry.Offset, loose || entry.Offset == 0, {}};
      // A header that fails to read drops the mission instead of adding it with an empty summary;
      // an empty log function just loses the message.
      try {
        m.summary = t.ReadMissionSummary(entry, mode);
      } catch (const std::exception& e) {
        if (log) log("ERROR: " + name + ": " + e.what());
        return;
      }
      out.push_back(m);
    };
  };
  // Archive entries land in out before loose ones; the order does not matter later because
  // ReadMapList sorts by file name.
  tool.ForEachEntry(take(false));
  tool.ForEachLooseMission(take(true));
  return out;
}
}  // namespace

// Any type outside 0 to kMapTypeCount-1, negatives included, gives 0, so MissionHasMapType then
// reports false for every mission.
uint32_t MapTypeBit(int32_t mapType) {
  return mapType >= 0 && mapType < kMapTypeCount ? kMapTypeBits[mapType] : 0;
}

bool MissionHasMapType(uint32_t typeWordA, uint32_t typeWordB, int32_t mapType) {
  // A has priority only when it has a bit above 0xFFFF; A = 0x0000FFFF carries no type bits, so B
  // is tested instead.
  uint32_t word = typeWordA > 0xFFFFu ? typeWordA : typeWordB;
  // Example: word 0x01000000 with type bit 0x0100 gives (0x01000000 >> 16) & 0x0100 = 0x0100, so
  // the mission has that type.
  return ((word >> 16) & MapTypeBit(mapType)) != 0;
}

std::string MissionArchivePath(int32_t mode, const std::string& executable) {
  std::string dir = platform::IncludeTrailingDelimiter(platform::DirectoryOf(executable));
  switch (mode) {
    case 0:
    case 1: {
      // The extension is replaced only when the last dot follows the last '/': "/opt/g.d/game"
      // becomes "/opt/g.d/game.pff", "/opt/g/game.exe" becomes "/opt/g/game.pff".
      size_t dot = executable.rfind('.');
      size_t slash = executable.rfind('/');
      std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                             ? executable.substr(0, dot)
                             : executable;
      return base + ".pff";
    }
    case 2: return dir + "small.pff";
    case 3: return dir + "localres.pff";
    default: throw EGameControl(msgInvalidGameMode);
  }
}

std::vector<TMapRecord> ReadMapList(const std::string& archive, int32_t mode, int32_t mapType,
                                    const std::function<void(const std::string&)>& log) {
  TPFFFileTool2 tool(archive);
  auto missions = ReadMissions(tool, mode, log);
  // The briefing dictionary is optional; when loading it throws, the error is logged and every
  // mission keeps the title from its own header.
  std::unique_ptr<TResourceTextDictionary> briefing;
  try {
    briefing = tool.LoadTextDictionary(mode);
  } catch (const std::exception& e) {
    if (log) log("ERROR: " + std::string(e.what()));
  }
  std::vector<TMapRecord> out;
  for (const auto& m : missions) {
    if (!MissionHasMapType(m.summary.TypeWordA, m.summary.TypeWordB, mapType)) continue;
    std::string title = m.summary.Title;
    // For archive missions the key uses the name without extension, so "m1.bms" looks up
    // "TITLE:m1".
    if (!m.loose && briefing) {
      std::string text = briefing->Lookup("TITLE:" + WithoutExtension(m.name));
      // Each CR LF pair becomes one space; searching from the start again ends because each
      // replacement shortens the text by one character.
      for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " ");
      // An empty lookup keeps the header title; a briefing title is cut to its first 31
      // characters.
      if (!text.empty()) title = text.substr(0, 31);
    }
    TMapRecord r;
    // Zeroes the whole record so any field SetField does not fill starts out empty.
    std::memset(&r, 0, sizeof r);
    SetField(r.FileName, m.name);
    SetField(r.Mission, title);
    SetField(r.Creator, m.summary.SecondText);
    r.Offset = static_cast<int32_t>(m.offset);
    r.Attributes = static_cast<int32_t>(m.summary.TypeWordA);
    r.SavedAttributes = static_cast<int32_t>(m.summary.TypeWordB);
    // Enabled depends only on the first type word being nonzero, whatever B holds.
    r.Enabled = m.summary.TypeWordA != 0 ? 1 : 0;
    out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const TMapRecord& a, const TMapRecord& b) {
    // strncmp is bounded by the FileName array, so the comparison stays inside the field even when
    // a name fills it; the order is bytewise and with case.
    return std::strncmp(a.FileName, b.FileName, sizeof a.FileName) < 0;
  });
  return out;
}

int UpdateMapRecords(const std::string& archive, int32_t mode, const std::vector<TMapUpdateRecord>& records,
                     const std::function<void(const std::string&)>& log, const std::string& errorPrefix) {
  TPFFFileTool2 tool(archive);
  // What the map list would show: (upper-cased name, offset) of the archive's missions and the loose ones.
  std::map<std::pair<std::string, uint32_t>, std::string> shown;
  auto note = [&](TPFFFileTool2&, const TPFFEntry& entry) {
    std::string name = PFFEntryName(entry);
    if (IsMissionName(name)) shown[{platform::UpperCase(name), entry.Offset}] = name;
  };
  tool.ForEachEntry(note);
  tool.ForEachLooseMission([&](TPFFFileTool2&, const TPFFEntry& entry) {
    std::string name = PFFEntryName(entry);
    // Loose missions are keyed at offset 0 whatever their entry offset, so a record for one must
    // carry 0; a loose mission replaces an archive entry with the same name at offset 0.
    if (IsMissionName(name)) shown[{platform::UpperCase(name), 0}] = name;
  });
  int errors = 0;
  for (const auto& r : records) {
    std::string name = GetField(r.FileName);
    try {
      // The record must match both upper-cased name and offset exactly; a miss throws into the
      // same catch as a failed write.
      auto it = shown.find({platform::UpperCase(name), static_cast<uint32_t>(r.Offset)});
      if (it == shown.end())
        throw std::runtime_error("\"" + name + "\" at offset " + std::to_string(static_cast<uint32_t>(r.Offset)) +
                                 " is no mission of the map list.");
      // Writes under the archive's spelling of the name; SavedAttributes is passed before
      // Attributes, and the casts keep a negative record value as its unsigned bit pattern.
      tool.WriteMissionSummary(it->second, mode, static_cast<uint32_t>(r.SavedAttributes),
                               static_cast<uint32_t>(r.Attributes), static_cast<uint32_t>(r.Offset));
    } catch (const std::exception& e) {
      // A failing record is counted and logged and the loop goes on with the rest.
      ++errors;
      if (log) log(errorPrefix + e.what());
    }
  }
  return errors;
}

}  // namespace rp
