// Status replies of both layouts (the first byte picks the game row) and the cheat-blocker
// query and reply.
#include "fuzz/fuzz_support.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/unitZarn2Tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    rp::GameTable() = rp::BuiltInGameTable();
    return true;
  }();
  (void)once;
  rp::fuzz::Input in(data, size);
  const int32_t game = in.Byte() % static_cast<int32_t>(rp::GameTable().size());
  const rp::TGameDefinition& row = rp::GameRow(game);
  std::string reply(in.Rest());
  rp::TRallypointStats entry;
  entry.gameIndex = game;
  rp::DecodeStatusReply(reply, entry);  // as received, any length
  reply.resize(static_cast<size_t>(row.replyLength), '\0');  // as the query loop hands it over
  if (row.unpackLowBits != 0) rp::UnpackLowBits(reply);
  rp::DecodeStatusReply(reply, entry);
  if (entry.playerCount < 0 || entry.playerMaximum < 0) __builtin_trap();

  rp::ApplyCheatBlockerReply(std::string(in.Rest()), entry);
  rp::BuildCheatBlockerQuery(static_cast<int32_t>(size), game, entry.serverName);
  return 0;
}
