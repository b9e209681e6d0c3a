// Prints the game table and works the address helpers from the command line:
//   rpgames                     the table
//   rpgames ADDRESS...          each address normalised, scrambled and unscrambled for every game
//   rpgames --decode GAME NK    an nk (as hex) unscrambled for a game word
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common_options.h"
#include "shared/unitGameWords.h"
#include "shared/unitZarnToolsBasic.h"

namespace {

// Two lowercase digits per byte, high nibble first; for example, byte 0xA5 becomes "a5".
std::string Hex(const std::string& s) {
  static const char* h = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += h[c >> 4], out += h[c & 15];
  return out;
}

// Rejects odd lengths before parsing. Each pair is read with "%2x". out is cleared first, so on
// failure it may hold the bytes decoded so far.
bool FromHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v;
    if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
    out += static_cast<char>(v);
  }
  return true;
}

void Usage() {
  std::printf(
      "usage: rpgames [ADDRESS...]\n"
      "       rpgames --decode GAMEWORD NKHEX\n"
      "       rpgames --write-table FILE\n\n"
      "Without arguments, prints the built-in game table. With addresses (ip[:port]), prints each\n"
      "address normalised, its scrambled key (nk, as hex) for every game and the key decoded again.\n"
      "--write-table writes the built-in game table as a zarnpadcfg.bin file.\n");
}

}  // namespace

// The common options are handled before anything else. The argument forms are tried in order:
// help, --write-table FILE, --decode, no arguments (the table), then a list of addresses.
int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    Usage();
    return 0;
  }
  if (args.size() == 2 && args[0] == "--write-table") {
    try {
      rp::WriteGameTableFile(args[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rpgames: %s\n", e.what());
      // A failed table write exits with 1. Usage errors in --decode exit with 2 instead.
      return 1;
    }
    return 0;
  }
  if (!args.empty() && args[0] == "--decode") {
    if (args.size() != 3) {
      Usage();
      return 2;
    }
    // The game may be given as its word or, failing that, as the table key.
    int32_t game = rp::GameIndexOfWord(args[1]);
    if (game < 0) game = rp::GameIndexOfKey(args[1]);
    std::string nk;
    if (game < 0 || !FromHex(args[2], nk)) {
      std::fprintf(stderr, "rpgames: unknown game word or malformed hex\n");
      return 2;
    }
    std::printf("[%s]\n", rp::DecodeGridmoorKey(nk, game).c_str());
    return 0;
  }
  if (args.empty()) {
    std::printf("%-3s %-11s %-22s %-13s %-6s %-12s %-5s %-4s %s\n", "#", "word", "title", "executable", "port",
                "switches", "query", "stub", "lobby");
    for (int32_t i = 0; i < rp::GameCount(); ++i) {
      const auto& r = rp::GameRow(i);
      // The word users type (rallydesk zarn2104); the table's own key may differ from it.
      std::string word = rp::GameWord(i).empty() ? r.key.str() : rp::GameWord(i);
      std::printf("%-3d %-11s %-22s %-13s %-6d %-12s %-5d %-4s %s\n", i, word.c_str(), r.title.str().c_str(),
                  r.exeName.str().c_str(), r.port, r.switches.str().c_str(), r.queryLength, r.usesStub ? "yes" : "no",
                  r.lobbyPublic.str().c_str());
    }
    return 0;
  }
  // A bad address is reported and the loop moves on to the next, but the exit code becomes 1.
  int rc = 0;
  for (const auto& a : args) {
    try {
      std::string n = rp::NormalizeAddress(a);
      std::printf("%s -> [%s]\n", a.c_str(), n.c_str());
      for (int32_t i = 0; i < rp::GameCount(); ++i) {
        std::string nk = rp::EncodeGridmoorKey(a, i);
        // Rows without a word are labelled with their table key.
        std::printf("  %-11s nk %s  decoded [%s]\n", rp::GameWord(i).empty() ? rp::GameKey(i).c_str() : rp::GameWord(i).c_str(), Hex(nk).c_str(),
                    rp::DecodeGridmoorKey(nk, i).c_str());
      }
    } catch (const std::exception& e) {
      std::printf("%s -> error: %s\n", a.c_str(), e.what());
      rc = 1;
    }
  }
  return rc;
}
