// gamesim.exe: the Windows stand-in game's program. Its image starts at 0x400000 (no dynamic base)
// and, as a real game's data section does, spans the addresses where the game keeps its console
// buffer, player table and the fields other programs read: a zeroed block that costs no file
// space. The program itself is small so that block begins right above it; the game lives in
// gamesim_game.dll.
extern "C" __declspec(dllimport) int GamesimMain(int argc, char** argv);

namespace {
// From just above the program (below the lowest game address, 0x4B4574) to past the highest one
// in the image's reach (0x12BA000).
constexpr unsigned long kImageDataSize = 0x12C0000 - 0x400000;
__attribute__((used)) char gGameData[kImageDataSize];
}  // namespace

int main(int argc, char** argv) {
  gGameData[0] = 0;
  return GamesimMain(argc, argv);
}
