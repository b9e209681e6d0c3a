// rallydesk --players: the game's player file as the player editor shows it.
#include <cstdio>
#include <string>

#include "favorites/terminal_mode.h"
#include "platform/text.h"
#include "shared/unitZarnPlayerFile.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

namespace {

// Names come from a file anyone may have written: no control characters reach the terminal.
std::string Printable(const std::string& cp1252) {
  // The copy leaves the caller's text unchanged. Each byte below 0x20, and DEL (0x7F), becomes
  // '?'. Bytes from 0x80 up are kept for the Windows-1252 to UTF-8 conversion.
  std::string s = cp1252;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return platform::Cp1252ToUtf8(s);
}

}  // namespace

int RunPlayersCommand(int32_t game) {
  const TPlayerFileLayout* layout = PlayerFileLayoutOf(game);
  // A game without a player file layout stops here with exit code 1, before any path is built or
  // file read.
  if (!layout) {
    std::fprintf(stderr, "%s\n", kNoPlayerEditor);
    return 1;
  }
  try {
    std::string path = GamePlayerFilePath(game);
    TZarnPlayerFile file(*layout);
    file.Load(path);
    std::printf("%s players (%s)\n", Printable(GameTitle(game)).c_str(), path.c_str());
    auto entries = file.ListEntries();
    // Each row is numbered from 1. A player whose name is empty gets only this list line, without
    // K/D/R, kit or messages.
    for (int p = 0; p < kPlayerCount; ++p) {
      std::printf("%d. %s\n", p + 1, Printable(entries[static_cast<size_t>(p)]).c_str());
      if (file.Name(p).empty()) continue;
      if (std::string kdr = file.KillsDeathsRatio(p); !kdr.empty()) std::printf("   K/D/R: %s\n", kdr.c_str());
      for (const auto& slot : layout->kit) {
        int index = file.ItemIndex(p, slot);
        // A negative index means the stored code matches none of the slot's items, so the raw code
        // is printed instead, as in "(code 7)".
        std::string item = index >= 0 ? slot.items[static_cast<size_t>(index)].name : "(code " + std::to_string(file.Code(p, slot)) + ")";
        std::printf("   %-21s %s\n", slot.label, item.c_str());
      }
      for (int m = 0; m < kPlayerMessageCount; ++m)
        if (std::string text = file.Message(p, m); !text.empty())
          std::printf("   F%-3d%s\n", m + 1, Printable(text).c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rallydesk: %s\n", Printable(e.what()).c_str());
    return 1;
  }
}

}  // namespace rp
