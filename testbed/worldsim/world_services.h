#pragma once
// The outside services of a local world: the service's web host (lobbies, join pages, server
// lists, locator, version, branding and cheat-blocker update documents) and the UDP receivers.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "testbed/worldsim/world_model.h"

namespace rp::testbed {

// The UDP receivers by name, with their usual ports.
struct ReceiverSpec {
  std::string name;
  int defaultPort;
};
const std::vector<ReceiverSpec>& Receivers();  // stats, cheatblocker, usage, presence, dem, chatdir, gamelist

struct WorldOptions {
  std::string bindAddress = "127.0.0.1";
  // The UDP receivers also listen here, on the same ports (empty: not). The cheat-blocker stub
  // sends nothing to 127.0.0.1, so a world points its stubs at a second loopback address.
  std::string secondAddress;
  int httpPort = 8080;                 // 0: any free port
  std::map<std::string, int> udpPorts; // receiver name -> port (0: any free port); missing: default
  std::string outDir = ".";            // received datagrams and ports.txt go here
  std::string filesDir;                // files listed by cbversion.txt (may be empty)
  // [check] versions of cbversion.txt; empty: the version block of linkwire.so (netbeta.so) in filesDir.
  std::string cbRelease, cbBeta;
  std::string signKeyFile;             // PEM private key that signs cbversion.txt.sig (empty: no signature)
  std::string communityHost;           // empty: bindAddress:httpPort
  std::string chatServer = "127.0.0.1:7116";
  int32_t latestBuild = 100;
  int32_t pageSize = 10;
  std::vector<LobbyServer> servers;
  // When set, the lobby servers come from this file and are read again whenever it changes
  // (a world script can start the game servers after the services and list them then).
  std::string serversFile;
  // Damaged lobby pages (page 2 of a lobby unless said): truncated, short-rows (page 1 gains rows of
  // 3 and 8 cells), garbage-players (page 1's first players cell), error (500), slow (answers after
  // slowMs), busy (429 with Retry-After: 1, always), busy-once (only the first time), oversized (3 MiB).
  std::set<std::string> damage;
  int32_t slowMs = 3000;
  // Files here are served in place of the built-in answers (path under the folder = request path).
  std::string overrideDir;
};
// The damage modes worldsim knows.
const std::vector<std::string>& DamageModes();

// Escapes a datagram for the receiver logs: printable ASCII kept, '\\' and others as \xHH.
std::string EscapeDatagram(const std::string& bytes);
// The check word framing of the game network library (CRC-32, MSB first, no reflection).
uint32_t FrameCrc(const std::string& payload);
std::string MakePlainFrame(std::string payload);
// Unwraps a plain frame; false when the check fails.
bool OpenPlainFrame(const std::string& frame, std::string& payload);

class WorldServices {
 public:
  explicit WorldServices(WorldOptions options);
  ~WorldServices();
  // Binds every socket (throws std::runtime_error naming the one that failed), writes
  // outDir/ports.txt ("name=port" lines) and starts serving.
  void Start();
  void Stop();
  int Port(const std::string& name) const;  // "http" or a receiver name

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rp::testbed
