// worldsim: the outside services of a local world, for tests and the demo.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <semaphore.h>
#include <string>

#include "platform/file_io.h"
#include "platform/text.h"
#include "testbed/worldsim/world_services.h"
#include "wardencfg/update_verify.h"
#include "wardencfg/warden_settings.h"

namespace {

// Printed verbatim by --help. main never reads it, so its option list and defaults match the
// parsing below only if both are edited together.
const char* kHelp =
    "Usage: worldsim [options]\n"
    "Serves a local stand-in of the game service and its receivers until stopped (SIGTERM/SIGINT).\n"
    "\n"
    "  --bind ADDRESS        address to bind (default 127.0.0.1)\n"
    "  --second-address A    the UDP receivers also listen on A (same ports), e.g. 127.0.0.2\n"
    "  --http-port N         web host port (default 8080; 0 = any free port)\n"
    "  --stats-port N        stats receiver (default 7113)\n"
    "  --cheatblocker-port N central cheat-blocker server (default 7120)\n"
    "  --usage-port N        usage server (default 2827)\n"
    "  --presence-port N     presence receiver (default 7114)\n"
    "  --dem-port N          outside lobby heartbeat receiver (default 5035)\n"
    "  --chatdir-port N      chat directory (default 7117)\n"
    "  --gamelist-port N     the service's game list, where hosting games send status (default 27910)\n"
    "  --any-ports           every port not given is chosen free by the system\n"
    "  --out DIR             where received datagrams (<name>.log) and ports.txt go (default .)\n"
    "  --servers FILE        lobby servers, one per line (see testbed/README.md), read again when it\n"
    "                        changes; default: a built-in set\n"
    "  --files DIR           files offered by /_zarnpad/cbversion.txt (netbeta.* only as the beta stub)\n"
    "  --cb-release V        the stub's release in cbversion.txt (default: linkwire.so's version in --files)\n"
    "  --cb-beta V           the beta's version (default: netbeta.so's version, else the release)\n"
    "  --sign-key FILE       sign cbversion.txt with this Ed25519 PEM key (cbversion.txt.sig)\n"
    "  --make-sign-key FILE KEYS  make a signing key FILE and its public key file KEYS (the format of\n"
    "                        wardencfg.keys), then end\n"
    "  --register-wardencfg KEYS  point wardencfg's settings (registry) at this world: its locator,\n"
    "                        the receivers' second address (else bind) as the server, the test port,\n"
    "                        KEYS as the extra update keys\n"
    "  --community-host H    host named by the locator document (default bind:http-port)\n"
    "  --chat-server H:P     chat server named by the locator document (default 127.0.0.1:7116)\n"
    "  --build N             latest client build in the version document (default 100)\n"
    "  --page-size N         servers per lobby page (default 10)\n"
    "  --damage MODE[,MODE]  damaged lobby pages (page 2 of each lobby unless said): truncated,\n"
    "                        short-rows (page 1 gains rows of 3 and 8 cells), garbage-players (page 1),\n"
    "                        error (500), slow (answers after --slow-ms), busy (429 with Retry-After: 1),\n"
    "                        busy-once (429 only the first time), oversized (3 MiB)\n"
    "  --slow-ms N           delay of the slow page (default 3000)\n"
    "  --override DIR        files under DIR answer in place of the built-in pages and documents\n"
    "                        (DIR/rallydesk_where.xml for /rallydesk_where.xml, ...)\n"
    "Every answer of the web host is logged in <out>/http.log: time (ms), path, status,\n"
    "If-None-Match, If-Modified-Since, User-Agent, tab-separated.\n"
    "  --help                this text\n";

// Posted from the signal handler and awaited by main. sem_post is async-signal-safe, unlike
// locking a mutex or signalling a condition variable.
sem_t gStop;
// Serves both SIGTERM and SIGINT. Each delivery adds one count, and main needs only one to leave
// its wait.
void OnSignal(int) { sem_post(&gStop); }

}  // namespace

int main(int argc, char** argv) {
  // Starts from WorldOptions' defaults, and options overwrite them in argument order. A repeated
  // option keeps its last value, except --damage, which adds modes to the set.
  rp::testbed::WorldOptions o;
  bool anyPorts = false;
  std::string serversFile;
  std::string wardencfgKeys;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Takes the next argument as this option's value by advancing i, so the loop skips it. It
      // throws when the option comes last: a final "--out" gives "Missing value after --out".
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("Missing value after " + a);
        return argv[++i];
      };
      // Accepts only integers in 0..65535. The same limit also applies to --build, --page-size and
      // --slow-ms, so "--slow-ms 70000" is rejected.
      auto number = [&]() {
        std::string v = value();
        int32_t n = 0;
        if (!rp::platform::TryStrToInt(v, n) || n < 0 || n > 65535) throw std::runtime_error("Not a port or number: " + v);
        return n;
      };
      if (a == "--help" || a == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (a == "--make-sign-key") {
        // The two value() calls are in separate statements so the key file is read before the
        // public key file; as arguments of one call their order would be unspecified. The program
        // ends here without parsing anything after them.
        std::string key = value();
        rp::wardencfg::MakeSigningKey(key, value());
        return 0;
      } else if (a == "--bind") o.bindAddress = value();
      else if (a == "--second-address") o.secondAddress = value();
      else if (a == "--http-port") o.httpPort = number();
      else if (a == "--any-ports") anyPorts = true;
      else if (a == "--out") o.outDir = value();
      else if (a == "--servers") serversFile = value();
      else if (a == "--files") o.filesDir = value();
      else if (a == "--cb-release") o.cbRelease = value();
      else if (a == "--cb-beta") o.cbBeta = value();
      else if (a == "--sign-key") o.signKeyFile = value();
      else if (a == "--register-wardencfg") wardencfgKeys = value();
      else if (a == "--community-host") o.communityHost = value();
      else if (a == "--chat-server") o.chatServer = value();
      else if (a == "--build") o.latestBuild = number();
      else if (a == "--page-size") o.pageSize = std::max(1, number());
      else if (a == "--damage") {
        // Splits the list on commas and checks each piece against DamageModes(). An empty piece,
        // from "slow,,error" or a trailing comma, is rejected as an unknown mode.
        std::string list = value();
        size_t start = 0;
        for (;;) {
          size_t comma = list.find(',', start);
          std::string mode = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          const auto& known = rp::testbed::DamageModes();
          if (std::find(known.begin(), known.end(), mode) == known.end())
            throw std::runtime_error("Unknown damage mode: " + mode + " (see --help)");
          o.damage.insert(mode);
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      } else if (a == "--slow-ms") o.slowMs = number();
      else if (a == "--override") o.overrideDir = value();
      else if (a.rfind("--", 0) == 0 && a.size() > 7 && a.substr(a.size() - 5) == "-port") {
        std::string name = a.substr(2, a.size() - 7);
        bool known = false;
        for (const auto& r : rp::testbed::Receivers()) known = known || r.name == name;
        if (!known) throw std::runtime_error("Unknown option: " + a);
        o.udpPorts[name] = number();
      } else {
        throw std::runtime_error("Unknown option: " + a + " (see --help)");
      }
    }
    // Runs after all arguments, so it fills only ports not given, whatever the order. http becomes
    // 0 unless --http-port appears anywhere, and each receiver missing from udpPorts gets 0.
    if (anyPorts) {
      bool httpGiven = false;
      for (int i = 1; i < argc; ++i) httpGiven = httpGiven || std::string(argv[i]) == "--http-port";
      if (!httpGiven) o.httpPort = 0;
      for (const auto& r : rp::testbed::Receivers())
        if (!o.udpPorts.count(r.name)) o.udpPorts[r.name] = 0;
    }
    // A servers file that exists must be valid at start; later changes are picked up as they come.
    o.serversFile = serversFile;
    // The list is parsed here, before any socket is bound. A parse failure reaches the catch below
    // and exits with 1.
    o.servers = serversFile.empty() ? rp::testbed::DefaultServers()
                                    : rp::testbed::ParseServerList(rp::platform::ReadFileBytes(serversFile));
    // The semaphore and handlers are set up before Start, so a signal during start-up is counted
    // and ends the wait below at once.
    sem_init(&gStop, 0, 0);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    rp::testbed::WorldServices world(o);
    world.Start();
    // The settings are written only after Start, because the http and cheatblocker ports may have
    // been chosen by the system and are known only now.
    if (!wardencfgKeys.empty()) {
      rp::wardencfg::TWardenSettings w;
      // Uses the second address when one is given, since the receivers listen there too.
      const std::string server = o.secondAddress.empty() ? o.bindAddress : o.secondAddress;
      const std::string web = "http://" + o.bindAddress + ":" + std::to_string(world.Port("http"));
      w.defaultServer = server;
      w.defaultDemServer = server;
      w.locatorHost = o.bindAddress + ":" + std::to_string(world.Port("http"));
      w.webSite = web + "/_zarnpad/default.htm";
      w.demPage = web + "/_zarnpad/default.htm";
      w.updateKeysFile = wardencfgKeys;
      w.testPort = world.Port("cheatblocker");
      rp::wardencfg::WriteWardenSettings(w);
    }
    std::cout << "worldsim: web host on http://" << o.bindAddress << ":" << world.Port("http") << std::endl;
    // sem_wait fails with EINTR when interrupted, so the loop keeps waiting until a post actually
    // arrives.
    while (sem_wait(&gStop) != 0) {
    }
    world.Stop();
    return 0;
  } catch (const std::exception& e) {
    // Every failure ends here with exit 1: a bad option, an unreadable server list, a failed bind
    // or a failed settings write.
    std::cerr << "worldsim: " << e.what() << "\n";
    return 1;
  }
}
