// The games' addresses as the stub uses them.
#include "linkwire/game_addresses.h"

namespace rp::linkwire {

const TGameAddressTable& GameAddresses() {
  static const TGameAddressTable table = {
      // primary name, secondary name, address text, second text, game type
      {0x67CC00, 0xA67A24, 0x4F48E8, 0x4F4908, 0x67CD48},
      {0x67CAE0, 0x67CAE0, 0x4F47D8, 0x4F47E8, 0x67CC28},
      {0x647840, 0x647840, 0x5D1090, 0x5D10B0, 0x6479FC},
      {0x63FD80, 0xFB9D24, 0x5C9610, 0x5C9620, 0x389980},
      {0x6314E0, 0xFC1064, 0x5CFB48, 0x5CFB68, 0x645F3C},
      // table, pointer, +offset, slot size, occupied word, name, team, number
      {0xC720E0, 0, 0, 276, 8, 84, 104, 124},
      {0x12AD9FC, 0, 0, 740, kNoOffset, 84, 108, kRunningCount},
      {0, 0x6A3788, 28, 740, kNoOffset, 84, 108, kRunningCount},
      {0, 0x6A1E28, 112, 744, kNoOffset, 0, 28, 136},
      0xA67A24,
      {0x4B4574, 0x56B764, 0x56A7E4},
      0x67CD60,
      {0x67CE00, 0x67CE04, 0x67CE08},
      0x67CE20,
  };
  return table;
}

}  // namespace rp::linkwire
