/*
 * Holds a fixed table of stub field addresses for each game mode; mode 3 and any mode outside 0..3
 * get the row of zeros. StubFieldRanges turns a mode's row into (address, size) pairs. It adds the
 * alternate build marker only for mode 0 with the alternate build.
 */
#include "testbed/gamesim/stub_fields.h"

namespace rp::testbed {

const StubFieldAddresses& StubFieldsFor(int mode) {
  static const StubFieldAddresses fields[] = {
      {0x4B4574, 0x67CD60, {0x67CE00, 0x67CE04, 0x67CE08}, 0x67CE20},
      {0x56B764, 0, {0, 0, 0}, 0},
      {0x56A7E4, 0, {0, 0, 0}, 0},
      {0, 0, {0, 0, 0}, 0},
  };
  return fields[mode >= 0 && mode <= 3 ? mode : 3];
}

const GameAddresses& Zarn2AlternateAddresses() {
  // console, players, name1, name2, address, second, type, stats table, stats pointer, +offset, slot
  static const GameAddresses alternate = {0xAB045C, 0x515800, 0x67CAE0, 0x67CAE0, 0x4F47D8, 0x4F47E8,
                                          0x67CC28, 0xC720E0, 0, 0, 276};
  return alternate;
}

std::vector<std::pair<uint64_t, uint64_t>> StubFieldRanges(int mode, bool alternate) {
  const StubFieldAddresses& f = StubFieldsFor(mode);
  // The sizes follow the field widths. The three 4-byte settings form one 12-byte range that
  // starts at the first. Modes whose addresses are zero still produce these four entries.
  std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {f.commandPatch, 1}, {f.advertisedGameType, 32}, {f.heldSettings[0], 12}, {f.resetField, 4}};
  if (mode == 0 && alternate) ranges.push_back({kAlternateBuildMarker, 8});
  return ranges;
}

}  // namespace rp::testbed
