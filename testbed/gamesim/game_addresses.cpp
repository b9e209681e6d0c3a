/*
 * Looks up a game mode's row of memory addresses and its window title. Rows of kTable are indexed
 * by mode, and build 37 of mode 1 has a row of its own; a zero field means that game has no such
 * field.
 */
#include "testbed/gamesim/game_addresses.h"

namespace rp::testbed {

namespace {
// console, players, name1, name2, address, second, type, stats table, stats pointer, +offset, slot
constexpr GameAddresses kTable[] = {
    {0xAB045C, 0x515800, 0x67CC00, 0xA67A24, 0x4F48E8, 0x4F4908, 0x67CD48, 0xC720E0, 0, 0, 276},
    {0x11038DC, 0x633220, 0x647840, 0x647840, 0x5D1090, 0x5D10B0, 0x6479FC, 0, 0x6A3788, 28, 740},
    {0x1102CFC, 0x6314C0, 0x6314E0, 0xFC1064, 0x5CFB48, 0x5CFB68, 0x645F3C, 0, 0x6A1E28, 112, 744},
    {0x874CCC, 0xAD38C7C, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr GameAddresses kIronveil37 = {0x10FB73C, 0x62A760, 0x63FD80, 0xFB9D24, 0x5C9610,
                                       0x5C9620, 0x389980, 0x12AD9FC, 0, 0, 740};
}  // namespace

const GameAddresses& AddressesFor(int mode, bool build37) {
  // Checked before the range clamp, so build37 matters only for mode 1; any mode outside 0..3
  // falls back to row 0.
  if (mode == 1 && build37) return kIronveil37;
  if (mode < 0 || mode > 3) mode = 0;
  return kTable[mode];
}

const char* WindowTitleFor(int mode, bool build37) {
  switch (mode) {
    case 1: return build37 ? "Stormline Ironveil,  V1.00.37" : "Stormline Ironveil";
    case 2: return "Stormline: Redknife";
    case 3: return "Stormline, Duskrotor";
    default: return "Stormline 2";
  }
}

}  // namespace rp::testbed
