// The stub's cost per call: linkwire_GetMessage, linkwire_SendToClient and linkwire_SendPacket
// through linkwire.so, against the same calls straight into corewire.so in the same process; and
// DecodeMessage of junk on one core (a flood must not starve the 7122 receiver).
//
// The stub only loads into a game, so the benchmark copies itself, linkwire.so and corewire.so into
// a scratch folder as "zarn2.exe" and runs that copy.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "shared/corewire_state_layout.h"
#include "shared/unitCBOSPacketIntf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rp::corewire_layout::TSessionDesc;

// Function pointers for the linkwire_* exports; Bind fills them from either library by the same
// names, so the two tables are interchangeable in Compare.
struct Calls {
  int32_t (*Init)();
  int32_t (*SetPorts)(int32_t, int32_t);
  int32_t (*InitTCPIP)(const char*);
  int32_t (*HostSession)(TSessionDesc*);
  int32_t (*GetMessage)(void*, int32_t*, uint32_t*);
  int32_t (*SendToClient)(const void*, int32_t, uint32_t);
  int32_t (*SendPacket)(const void*, int32_t, uint32_t, int32_t);
  int32_t (*Close)();
};

// Looks up each export by its symbol name in the given dlopen handle.
Calls Bind(void* library) {
  Calls c{};
  c.Init = reinterpret_cast<decltype(c.Init)>(dlsym(library, "linkwire_Init"));
  c.SetPorts = reinterpret_cast<decltype(c.SetPorts)>(dlsym(library, "linkwire_SetPorts"));
  c.InitTCPIP = reinterpret_cast<decltype(c.InitTCPIP)>(dlsym(library, "linkwire_InitTCPIP"));
  c.HostSession = reinterpret_cast<decltype(c.HostSession)>(dlsym(library, "linkwire_HostSession"));
  c.GetMessage = reinterpret_cast<decltype(c.GetMessage)>(dlsym(library, "linkwire_GetMessage"));
  c.SendToClient = reinterpret_cast<decltype(c.SendToClient)>(dlsym(library, "linkwire_SendToClient"));
  c.SendPacket = reinterpret_cast<decltype(c.SendPacket)>(dlsym(library, "linkwire_SendPacket"));
  c.Close = reinterpret_cast<decltype(c.Close)>(dlsym(library, "linkwire_Close"));
  return c;
}

// Makes count/10 untimed warm-up calls, then returns the mean nanoseconds over count timed calls;
// for count 200000 that is 20000 warm-ups.
template <class F>
double NanosPerCall(F call, int count) {
  for (int i = 0; i < count / 10; ++i) call();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) call();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

void Row(const char* name, double direct, double stub);

// The machine is shared: each side is measured in five alternating rounds and the best kept.
template <class D, class S>
void Compare(const char* name, D direct, S stub, int count) {
  // Starting at 1e18 lets the first round set both bests.
  double bestDirect = 1e18, bestStub = 1e18;
  for (int round = 0; round < 5; ++round) {
    bestDirect = std::min(bestDirect, NanosPerCall(direct, count));
    bestStub = std::min(bestStub, NanosPerCall(stub, count));
  }
  Row(name, bestDirect, bestStub);
}

void Row(const char* name, double direct, double stub) {
  // The goal is met when the stub adds under 100 ns or under 5% of the direct cost; for example,
  // direct 400 ns and stub 450 ns add 50 ns, so the goal is met.
  const double added = stub - direct;
  std::printf("%-24s corewire %8.1f ns   linkwire %8.1f ns   added %7.1f ns (%5.1f %%)  %s\n", name, direct, stub,
              added, 100.0 * added / direct, added < 100.0 || added < direct * 0.05 ? "goal met" : "GOAL MISSED");
  rp::bench::Summary(std::string(name) + " through linkwire (anchor: corewire)", "ns/call", stub, direct,
                     rp::bench::Better::Lower);
}

int RunCalls(int count) {
  const std::string dir = fs::path("/proc/self/exe").parent_path().string();
  // Both libraries are loaded from the folder of the running executable; RTLD_LOCAL keeps the
  // symbols of one from resolving the other's lookups.
  void* corewire = dlopen((fs::read_symlink("/proc/self/exe").parent_path() / "corewire.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* linkwire = dlopen((fs::read_symlink("/proc/self/exe").parent_path() / "linkwire.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!corewire || !linkwire) {
    std::fprintf(stderr, "linkwire_bench: %s\n", dlerror());
    return 1;
  }
  const Calls direct = Bind(corewire), stub = Bind(linkwire);
  // One host session (corewire keeps one per process); both tables call into it.
  direct.Init();
  direct.SetPorts(0, 0);
  direct.InitTCPIP(nullptr);
  TSessionDesc session{};
  session.size = 256;
  session.maxPlayers = 8;
  std::snprintf(session.name, sizeof session.name, "bench");
  direct.HostSession(&session);
  // The 64 KiB receive buffer is static, which keeps it off the stack.
  static char buffer[65536];
  int32_t length = 0;
  uint32_t sender = 0;
  const char data[64] = "zarnstatus name=bench Players = 1";
  const uint32_t discard = inet_addr("127.0.0.1");
  std::printf("calls per measurement: %d\n", count);
  // GetMessage runs count/5 calls and SendPacket count/20, fewer than SendToClient's count.
  Compare("linkwire_GetMessage", [&] { direct.GetMessage(buffer, &length, &sender); },
          [&] { stub.GetMessage(buffer, &length, &sender); }, count / 5);
  Compare("linkwire_SendToClient", [&] { direct.SendToClient(data, 32, 0x10005); },
          [&] { stub.SendToClient(data, 32, 0x10005); }, count);
  Compare("linkwire_SendPacket", [&] { direct.SendPacket(data, 48, discard, 9); },
          [&] { stub.SendPacket(data, 48, discard, 9); }, count / 20);
  direct.Close();
  return 0;
}

void RunDecode(int seconds) {
  // The fixed seed 7 gives the same junk on every run.
  std::mt19937 random(7);
  std::vector<std::string> junk;
  for (int i = 0; i < 1024; ++i) {
    // Random payloads are 48 to 111 bytes long.
    std::string bytes(48 + random() % 64, '\0');
    for (char& c : bytes) c = char(random());
    // Half of it looks like a message (head, version, Base64), so every key is tried.
    junk.push_back(i % 2 ? "\x03\x03" "3.1.6.0!" + rp::Base64Encode(bytes.substr(0, bytes.size() / 8 * 8)) : bytes);
  }
  const rp::TCBOSClock clock = rp::TCBOSClock::System();
  long decoded = 0;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  const auto start = Clock::now();
  while (Clock::now() < until) {
    // The loop checks the clock once per 256 decodes and cycles through the 1024 entries; decoded
    // counts every call.
    for (int i = 0; i < 256; ++i) rp::DecodeMessage(junk[size_t(decoded++) % junk.size()], clock);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("DecodeMessage of junk: %.0f datagrams/s on one core (goal 50000)  %s\n", decoded / elapsed,
              decoded / elapsed >= 50000 ? "goal met" : "GOAL MISSED");
  rp::bench::Summary("linkwire DecodeMessage of junk (anchor: goal)", "datagrams/s", decoded / elapsed, 50000,
                     rp::bench::Better::Higher);
  const rp::TCBOSKey key = rp::CBOSMessageKey("2026-12-13 02", "3.1.6.0");
  // The key schedule without the S-box phase is timed over 20000 constructions, and with it over
  // 2000.
  std::printf("key schedule: P only %.2f us, with the S-box phase %.2f us\n",
              NanosPerCall([&] { rp::TCBOSCipher c(key); (void)c; }, 20000) / 1000,
              NanosPerCall([&] { rp::TCBOSCipher c(key, true); (void)c; }, 2000) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200000, seconds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts("Usage: linkwire_bench [--calls N] [--seconds S]\n"
                "Per-call cost of three exports through linkwire.so against corewire.so, and DecodeMessage of junk.");
      return 0;
    }
    if (a == "--calls" && i + 1 < argc) count = std::atoi(argv[++i]);
    if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
  }
  // The process picks its role from its own file name: under any other name it runs the decode
  // benchmark, then copies itself as zarn2.exe and launches that copy, which runs only RunCalls.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (self.filename() != "zarn2.exe") {
    RunDecode(seconds);
    // The scratch folder name includes the pid, so concurrent runs do not share a folder.
    const fs::path dir = fs::temp_directory_path() / ("linkwire_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char* f : {"linkwire.so", "corewire.so"}) fs::copy_file(self.parent_path() / f, dir / f);
    fs::copy_file(self, dir / "zarn2.exe");
    // The stub's posting thread stays quiet: no ini, so nothing is posted.
    const std::string command = (dir / "zarn2.exe").string() + " --calls " + std::to_string(count);
    // Any non-zero status from the copy makes this process exit with 1.
    const int rc = std::system(command.c_str());
    fs::remove_all(dir);
    return rc == 0 ? 0 : 1;
  }
  return RunCalls(count);
}
