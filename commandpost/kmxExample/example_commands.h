#pragma once
// The extended commands of kmxExample (cmdExtended numbers and data layouts), for the module and
// for clients. Every answer is a 32-bit little-endian byte count followed by that many bytes of
// Windows-1252 text.
#include <cstdint>

namespace rp::example {

inline constexpr const char* ModuleId = "Rallypoint.Example";

enum ExampleCommand : int32_t {
  // data: any bytes. Answer: "<module id>\n<user name>\n<level>\n<remote address>\n<data reversed>".
  cmdExampleEcho = 0x45580001,
  // data: game mode (int32), process id (int32), player name. Answer: one line per game server
  // window of the mode, "window <handle> slot <n>", then "base <load address in hex>".
  cmdExampleGameWalk = 0x45580002,
  // data: game mode (int32), text. Says the text to all in the mode's first game server.
  // Answer: "said in window <handle>" or "no game server".
  cmdExampleSay = 0x45580003,
  // data: none. Answer: "connected:<names>\nall:<names>", names each followed by ",".
  cmdExampleUserWalk = 0x45580004,
  // Raises "Example failure on request." (to show how a module's error reaches the client).
  cmdExampleFail = 0x45580005,
};

}  // namespace rp::example
