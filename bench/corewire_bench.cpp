// Game-data messages between one host and N clients on loopback, corewire.so against ENet's
// unreliable channel: 32-byte messages echoed by the host, with a window of messages in flight
// (message rate) and with one in flight (round-trip latency). Every host and client is a
// process of its own, as in a game. A third line does the same with plain UDP sockets and
// sendmmsg/recvmmsg (no library): the most this machine's kernel allows for the workload.
#include <arpa/inet.h>
#include <poll.h>
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_summary.h"
#include "shared/corewire_state_layout.h"

#ifdef RP_HAVE_ENET
#include <enet/enet.h>
#endif

using rp::corewire_layout::TNetPlayerRecord;
using rp::corewire_layout::TSessionDesc;

namespace {

using Clock = std::chrono::steady_clock;
// Message size on the wire for every library. Bytes 0-7 hold the sequence number, bytes 8-15 the
// send time in nanoseconds, and the rest is zero.
constexpr int kPayload = 32;

// Monotonic nanoseconds. Send times are compared only within one client process, so a common epoch
// between processes is not needed.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Written raw through a pipe from the client process to the parent, so it must stay trivially
// copyable.
struct ClientResult {
  int64_t echoes = 0, stalls = 0;
  double meanUs = 0, p50Us = 0;
};

// What a client does once connected: keeps up to window messages in flight for the given time.
// send() sends one message, poll(buf) fetches one echo (false when none), idle() waits a little.
template <class Send, class Poll, class Idle>
ClientResult RunClient(int window, double seconds, Send send, Poll poll, Idle idle) {
  // The round-trip time of each echo comes from the send timestamp it carries back. The host
  // copies the payload unchanged, so no per-message state is kept.
  ClientResult r;
  std::vector<double> rtts;
  uint8_t msg[kPayload] = {}, in[65536];
  uint64_t seq = 0;
  int inflight = 0;
  int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9), lastProgress = NowNs();
  while (NowNs() < end) {
    // The window is refilled before each poll. With window 1 this is a strict send, wait, echo
    // cycle: the latency run.
    while (inflight < window) {
      int64_t t = NowNs();
      std::memcpy(msg, &seq, 8);
      std::memcpy(msg + 8, &t, 8);
      ++seq;
      send(msg);
      ++inflight;
    }
    bool got = false;
    while (poll(in)) {
      int64_t t;
      std::memcpy(&t, in + 8, 8);
      rtts.push_back((NowNs() - t) / 1000.0);
      ++r.echoes;
      // Clamped at zero because echoes of messages written off by a stall can still arrive after
      // the window was reset.
      if (inflight > 0) --inflight;
      got = true;
    }
    if (got) {
      lastProgress = NowNs();
    } else if (NowNs() - lastProgress > 100'000'000) {
      inflight = 0;  // lost on the way: start the window again
      ++r.stalls;
      lastProgress = NowNs();
    } else {
      idle();
    }
  }
  if (!rtts.empty()) {
    double sum = 0;
    for (double v : rtts) sum += v;
    r.meanUs = sum / rtts.size();
    // The median is the element at index size/2 after nth_element; for 4 samples that is the third
    // smallest.
    std::nth_element(rtts.begin(), rtts.begin() + rtts.size() / 2, rtts.end());
    r.p50Us = rtts[rtts.size() / 2];
  }
  return r;
}

// ------------------------------------------------------------------ corewire

struct Corewire {
  // Entry points resolved by name from the library at run time; they stay unset until Load binds
  // them.
  int32_t (*Init)();
  int32_t (*SetPorts)(int32_t, int32_t);
  int32_t (*InitTCPIP)(const char*);
  int32_t (*GetRecvPort)(int32_t*);
  int32_t (*HostSession)(TSessionDesc*);
  int32_t (*EnumSessions)(TSessionDesc*, void*, void (*)(TSessionDesc*, void*), void*, void*);
  int32_t (*StopEnumSessions)();
  int32_t (*JoinSession)(TSessionDesc*);
  int32_t (*CreatePlayer)(uint32_t*, TNetPlayerRecord*, int32_t);
  int32_t (*SendToClient)(const void*, int32_t, uint32_t);
  int32_t (*SendToServer)(const void*, int32_t);
  int32_t (*GetMessage)(void*, int32_t*, uint32_t*);
  // If the library does not export corewire_state this stays null, and CorewireIdle falls back to
  // Idle.
  const rp::corewire_layout::CorewireState* state = nullptr;  // the published state block

  bool Load(const std::string& name) {
    void* lib = dlopen(name.c_str(), RTLD_NOW);
    if (!lib) return false;
    state = static_cast<const rp::corewire_layout::CorewireState*>(dlsym(lib, "corewire_state"));
    auto bind = [&](const char* n, auto& fn) {
      // Each dlsym result is cast to the exact pointer type of the member it fills.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, n));
      return fn != nullptr;
    };
    // Load fails if any one entry point is missing; the chain stops at the first missing name.
    return bind("linkwire_Init", Init) && bind("linkwire_SetPorts", SetPorts) &&
           bind("linkwire_InitTCPIP", InitTCPIP) && bind("linkwire_GetRecvPort", GetRecvPort) &&
           bind("linkwire_HostSession", HostSession) && bind("linkwire_EnumSessions", EnumSessions) &&
           bind("linkwire_StopEnumSessions", StopEnumSessions) && bind("linkwire_JoinSession", JoinSession) &&
           bind("linkwire_CreatePlayer", CreatePlayer) && bind("linkwire_SendToClient", SendToClient) &&
           bind("linkwire_SendToServer", SendToServer) && bind("linkwire_GetMessage", GetMessage);
  }
};

// Set from the command line before any fork, so every host and client process inherits the same
// values.
std::string g_library = "corewire.so";
bool g_rateOnly = false;  // --rate-only: skip the latency runs
std::string g_only;  // --only: one of corewire, enet, udp-limit (for profiling one of them)
// Filled by the EnumSessions callback. The callback is a captureless lambda passed as a plain
// function pointer, so it can reach only globals. Each client is its own process, so these are not
// shared.
TSessionDesc g_found{};
bool g_seen = false;

// The game loops, the same for both libraries (--loop):
//  - wait (default): when a poll brings nothing, wait on the library's socket for up to 1 ms, as
//    ENet's loop does with enet_socket_wait; a corewire game finds the socket in the state block
//    the library publishes (linkwire reads it there too). While the game polls, its own calls
//    read that socket, so the wait ends when a datagram arrives.
//  - sleep: a game that does not wait on anything: it yields the processor a few times, then
//    sleeps for a time that grows while nothing arrives (up to 500 us), and starts over after a
//    message.
std::string g_loop = "wait";
// Back-off state of the sleeping loop, per thread. Busy resets it after a message arrives.
thread_local int g_idleUs = 5, g_spins = 0;
// The first 32 idle calls yield. After that each call sleeps 5, 10, 20 ... us, doubling up to the
// cap of 500 us.
void Idle() {
  if (g_spins < 32) {
    ++g_spins;
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(g_idleUs));
  g_idleUs = std::min(g_idleUs * 2, 500);
}
void Busy() { g_idleUs = 5, g_spins = 0; }
void CorewireIdle(const Corewire& cw) {
  // poll on the library's socket for at most 1 ms; readiness only wakes the loop, and the next
  // GetMessage reads the datagram.
  if (g_loop != "wait" || !cw.state) return Idle();
  pollfd p{cw.state->socket, POLLIN, 0};
  poll(&p, 1, 1);
}

// Host process: publishes its receive port to the parent through portPipe, then echoes messages
// forever. Run ends it with SIGKILL.
[[noreturn]] void CorewireHost(int clients, int portPipe) {
  Corewire cw{};
  if (!cw.Load(g_library)) _exit(3);
  cw.Init();
  // Port 0 for the host: GetRecvPort reports the port it ended up on.
  cw.SetPorts(0, 0);
  if (cw.InitTCPIP(nullptr) != 0) _exit(4);
  TSessionDesc d{};
  d.size = 256;
  // One slot more than the client count.
  d.maxPlayers = static_cast<uint32_t>(clients + 1);
  std::strcpy(d.name, "bench");
  std::memcpy(d.applicationId, "BENCH", 5);
  std::memcpy(d.instanceId, "BENCH-1", 7);
  if (cw.HostSession(&d) != 0) _exit(5);
  int32_t port = 0;
  cw.GetRecvPort(&port);
  // The parent blocks on this read, so no client is forked before the host has a port.
  if (write(portPipe, &port, sizeof port) != sizeof port) _exit(6);
  static uint8_t buf[65536];
  for (;;) {
    int32_t len = 0;
    uint32_t sender = 0;
    bool any = false;
    while (cw.GetMessage(buf, &len, &sender) == 0) {
      any = true;
      Busy();
      // Messages whose sender is 0 are not echoed.
      if (sender != 0) cw.SendToClient(buf, len, sender);
    }
    if (!any) CorewireIdle(cw);
  }
}

// Finds the host's session by enumeration for up to 1000 x 5 ms (5 s) and joins it. While
// JoinSession returns 9 the join is retried, up to 2000 x 5 ms (10 s). A player is then created.
bool CorewireConnect(Corewire& cw, int port) {
  if (!cw.Load(g_library)) return false;
  cw.Init();
  cw.SetPorts(0, port);
  if (cw.InitTCPIP("127.0.0.1") != 0) return false;
  TSessionDesc app{};
  app.size = 256;
  std::memcpy(app.applicationId, "BENCH", 5);
  // Only the first session reported is needed; g_seen stops the wait loop.
  cw.EnumSessions(&app, nullptr, [](TSessionDesc* s, void*) { g_found = *s, g_seen = true; }, nullptr, nullptr);
  for (int i = 0; i < 1000 && !g_seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cw.StopEnumSessions();
  if (!g_seen) return false;
  int r = cw.JoinSession(&g_found);
  for (int i = 0; i < 2000 && r == 9; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r = cw.JoinSession(&g_found);
  }
  if (r != 0) return false;
  TNetPlayerRecord rec{};
  std::strcpy(reinterpret_cast<char*>(rec.data), "bench");
  uint32_t id = 0;
  return cw.CreatePlayer(&id, &rec, 0) == 0;
}

ClientResult CorewireClient(Corewire& cw, int window, double seconds) {
  return RunClient(
      window, seconds, [&](const uint8_t* m) { cw.SendToServer(m, kPayload); },
      [&](uint8_t* in) {
        int32_t len = 0;
        uint32_t sender = 0;
        while (cw.GetMessage(in, &len, &sender) == 0)
          if (sender != 0) return Busy(), true;
        return false;
      },
      [&] { CorewireIdle(cw); });
}

// ------------------------------------------------------------------ ENet

#ifdef RP_HAVE_ENET
[[noreturn]] void EnetHost(int clients, int portPipe) {
  enet_initialize();
  ENetAddress a{};
  a.host = ENET_HOST_ANY;
  a.port = 0;
  // Room for one peer per client and one channel; the zero bandwidth limits leave ENet
  // unthrottled.
  ENetHost* host = enet_host_create(&a, static_cast<size_t>(clients), 1, 0, 0);
  if (!host) _exit(4);
  int32_t port = host->address.port;
  if (write(portPipe, &port, sizeof port) != sizeof port) _exit(6);
  for (;;) {
    ENetEvent ev;
    // In wait mode the service call blocks up to 1 ms for traffic. In sleep mode it never blocks,
    // and Idle backs off instead.
    int r = enet_host_service(host, &ev, g_loop == "wait" ? 1 : 0);
    if (r > 0) Busy();
    if (r == 0 && g_loop != "wait") Idle();
    // enet_host_check_events drains events already queued without touching the socket again, so
    // one pass echoes everything received.
    while (r > 0) {
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        // Flags 0: the echo goes as unreliable, like the request, on channel 0.
        ENetPacket* p = enet_packet_create(ev.packet->data, ev.packet->dataLength, 0);
        enet_peer_send(ev.peer, 0, p);
        enet_packet_destroy(ev.packet);
      }
      r = enet_host_check_events(host, &ev);
    }
    // One flush per pass sends every echo queued in that pass.
    enet_host_flush(host);
  }
}

struct EnetClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool Connect(int port) {
    enet_initialize();
    host = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = static_cast<uint16_t>(port);
    peer = enet_host_connect(host, &a, 1, 0);
    ENetEvent ev;
    // Succeeds only if the first event within 5 s is the connect.
    return enet_host_service(host, &ev, 5000) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT;
  }
  ClientResult Run(int window, double seconds) {
    return RunClient(
        window, seconds,
        [&](const uint8_t* m) {
          enet_peer_send(peer, 0, enet_packet_create(m, kPayload, 0));
          // Each message is flushed at once, so it leaves without waiting for the next service
          // call.
          enet_host_flush(host);
        },
        [&](uint8_t* in) {
          ENetEvent ev;
          // Non-receive events are skipped. At most one echo is returned per call; RunClient keeps
          // calling until none is left.
          while (enet_host_service(host, &ev, 0) > 0) {
            if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            // The copy is capped at RunClient's 65536-byte buffer.
            std::memcpy(in, ev.packet->data, std::min<size_t>(ev.packet->dataLength, 65536));
            enet_packet_destroy(ev.packet);
            Busy();
            return true;
          }
          return false;
        },
        [&] {
          if (g_loop != "wait") return Idle();
          // Waits on the socket for up to 1 ms; the next poll takes what arrived.
          enet_uint32 cond = ENET_SOCKET_WAIT_RECEIVE;
          enet_socket_wait(host->socket, &cond, 1);
        });
  }
};
#endif

// ------------------------------------------------------------------ UDP limit

// The host echoes every datagram to its sender: one recvmmsg for everything waiting (blocking
// for the first), one sendmmsg for all the echoes.
constexpr int kUdpBatch = 64;

// Bound to a loopback port of the kernel's choosing; getsockname reads it back for the parent.
[[noreturn]] void UdpHost(int portPipe) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(4);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int32_t port = ntohs(a.sin_port);
  if (write(portPipe, &port, sizeof port) != sizeof port) _exit(6);
  static uint8_t bufs[kUdpBatch][kPayload];
  mmsghdr msgs[kUdpBatch];
  iovec iov[kUdpBatch];
  sockaddr_in from[kUdpBatch];
  for (;;) {
    // Headers are rebuilt on every pass, because recvmmsg overwrites the address lengths and the
    // send below shortens iov_len.
    for (int i = 0; i < kUdpBatch; ++i) {
      iov[i] = {bufs[i], kPayload};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE blocks for the first datagram only, then takes whatever else is already
    // queued, up to 64.
    int n = recvmmsg(fd, msgs, kUdpBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    // Each echo has the length received, and msg_name still holds the sender, so sendmmsg answers
    // each client.
    for (int i = 0; i < n; ++i) iov[i].iov_len = msgs[i].msg_len;
    for (int done = 0; done < n;) {
      int r = sendmmsg(fd, msgs + done, static_cast<unsigned>(n - done), 0);
      // sendmmsg may send only part of the batch; a failure skips one message so the loop always
      // ends.
      done += r > 0 ? r : 1;
    }
  }
}

struct UdpClient {
  int fd = -1;
  bool Connect(int port) {
    // Connected and non-blocking: sends need no address, and only the host's datagrams are
    // received.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The window's missing messages leave in one sendmmsg; echoes come in with one recvmmsg after
  // waiting in poll, so the process sleeps whenever nothing is on the way back.
  ClientResult Run(int window, double seconds) {
    ClientResult r;
    std::vector<double> rtts;
    static uint8_t out[kUdpBatch][kPayload], in[kUdpBatch][kPayload];
    mmsghdr msgs[kUdpBatch];
    iovec iov[kUdpBatch];
    uint64_t seq = 0;
    int inflight = 0;
    int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9), lastProgress = NowNs();
    while (NowNs() < end) {
      int n = 0;
      // Sends at most what the window lacks and at most 64 per pass. With window 32 and 5 in
      // flight, 27 are sent.
      for (; inflight + n < window && n < kUdpBatch; ++n) {
        int64_t t = NowNs();
        std::memcpy(out[n], &seq, 8);
        std::memcpy(out[n] + 8, &t, 8);
        ++seq;
        iov[n] = {out[n], kPayload};
        msgs[n] = {};
        msgs[n].msg_hdr.msg_iov = &iov[n];
        msgs[n].msg_hdr.msg_iovlen = 1;
      }
      for (int done = 0; done < n;) {
        int s = sendmmsg(fd, msgs + done, static_cast<unsigned>(n - done), 0);
        done += s > 0 ? s : 1;
      }
      inflight += n;
      pollfd p{fd, POLLIN, 0};
      // Sleeps up to 10 ms for an echo, so an idle client does not spin.
      poll(&p, 1, 10);
      for (int i = 0; i < kUdpBatch; ++i) {
        iov[i] = {in[i], kPayload};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      // The receive time is read once for the whole batch, so every echo in it gets the same
      // arrival time.
      int got = recvmmsg(fd, msgs, kUdpBatch, MSG_DONTWAIT, nullptr);
      int64_t now = NowNs();
      for (int i = 0; i < got; ++i) {
        int64_t t;
        std::memcpy(&t, in[i] + 8, 8);
        rtts.push_back((now - t) / 1000.0);
        ++r.echoes;
        if (inflight > 0) --inflight;
      }
      if (got > 0) {
        lastProgress = now;
      } else if (now - lastProgress > 100'000'000) {
        inflight = 0;
        ++r.stalls;
        lastProgress = now;
      }
    }
    if (!rtts.empty()) {
      double sum = 0;
      for (double v : rtts) sum += v;
      r.meanUs = sum / rtts.size();
      std::nth_element(rtts.begin(), rtts.begin() + rtts.size() / 2, rtts.end());
      r.p50Us = rtts[rtts.size() / 2];
    }
    return r;
  }
};

// ------------------------------------------------------------------ runs

struct RunResult {
  bool ok = false;
  // Total echoes of all clients divided by the requested seconds, not by measured time.
  double rate = 0;  // round trips per second, all clients
  double meanUs = 0, p50Us = 0;
  int64_t stalls = 0;
};

// The enumerator values index the rate, lat and have arrays in main.
enum class Lib { Corewire, Enet, Udp };
const char* LibName(Lib l) { return l == Lib::Corewire ? "corewire" : l == Lib::Enet ? "enet" : "udp-limit"; }

// Forks a host, then one process per client. portPipe carries the host's port up; readyPipe
// carries one connect result per client; goPipe releases all clients together; resultPipe carries
// each ClientResult back. Any pipe or port failure gives a default result, with ok false.
RunResult Run(Lib lib, int clients, int window, double seconds) {
  [[maybe_unused]] bool enet = lib == Lib::Enet;
  int portPipe[2], readyPipe[2], goPipe[2], resultPipe[2];
  if (pipe(portPipe) || pipe(readyPipe) || pipe(goPipe) || pipe(resultPipe)) return {};
  pid_t host = fork();
  if (host == 0) {
    // Each host function never returns, so the child reaches CorewireHost only for corewire.
    if (lib == Lib::Udp) UdpHost(portPipe[1]);
#ifdef RP_HAVE_ENET
    if (enet) EnetHost(clients, portPipe[1]);
#endif
    CorewireHost(clients, portPipe[1]);
  }
  int32_t port = 0;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) return {};
  std::vector<pid_t> kids;
  for (int i = 0; i < clients; ++i) {
    pid_t k = fork();
    if (k == 0) {
      // A client that failed to connect still reports ready and sends a zeroed result. The
      // parent's reads therefore never wait on a missing client.
      char ok = 1, go;
      ClientResult r;
      UdpClient uc;
      Corewire cw{};
#ifdef RP_HAVE_ENET
      EnetClient ec;
      if (enet) ok = ec.Connect(port);
#endif
      if (lib == Lib::Udp) ok = uc.Connect(port);
      if (lib == Lib::Corewire) ok = CorewireConnect(cw, port);
      // Every client blocks on goPipe until all have connected, so timed phases start together and
      // connection setup is not measured.
      if (write(readyPipe[1], &ok, 1) != 1 || read(goPipe[0], &go, 1) != 1) _exit(1);
      if (ok) {
#ifdef RP_HAVE_ENET
        if (enet) r = ec.Run(window, seconds);
#endif
        if (lib == Lib::Udp) r = uc.Run(window, seconds);
        if (lib == Lib::Corewire) r = CorewireClient(cw, window, seconds);
      }
      if (write(resultPipe[1], &r, sizeof r) != sizeof r) _exit(1);
      _exit(0);
    }
    kids.push_back(k);
  }
  bool allOk = true;
  for (int i = 0; i < clients; ++i) {
    char ok = 0;
    if (read(readyPipe[0], &ok, 1) != 1 || !ok) allOk = false;
  }
  // One byte per client; each client reads exactly one.
  std::string go(static_cast<size_t>(clients), 'g');
  if (write(goPipe[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) allOk = false;
  RunResult out;
  std::vector<double> p50s;
  double meanSum = 0;
  int64_t echoes = 0;
  for (int i = 0; i < clients; ++i) {
    ClientResult r;
    if (read(resultPipe[0], &r, sizeof r) != sizeof r) allOk = false;
    echoes += r.echoes;
    out.stalls += r.stalls;
    meanSum += r.meanUs;
    p50s.push_back(r.p50Us);
  }
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  // The host loops forever, so it is killed once all clients have exited.
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  for (int* p : {portPipe, readyPipe, goPipe, resultPipe}) close(p[0]), close(p[1]);
  std::sort(p50s.begin(), p50s.end());
  out.ok = allOk && echoes > 0;
  out.rate = echoes / seconds;
  // Average of the per-client means, not of all samples. The reported p50 is the median of the
  // per-client medians.
  out.meanUs = meanSum / clients;
  out.p50Us = p50s.empty() ? 0 : p50s[p50s.size() / 2];
  return out;
}

}  // namespace

// Runs each client count for each library: a rate run with the full window, then a latency run
// with one in flight. Each prints one line, then one @summary line per figure, with corewire as
// ours, ENet as the anchor and udp-limit as the limit.
int main(int argc, char** argv) {
  std::vector<int> counts = {1, 8, 32};
  double seconds = 3;
  int window = 32;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts(
          "Usage: corewire_bench [--clients 1,8,32] [--seconds S] [--window W] [--library corewire.so]\n"
          "                      [--only corewire|enet|udp-limit] [--rate-only] [--loop wait|sleep]\n"
          "One host and N clients on loopback, each a process; 32-byte messages echoed by the host.\n"
          "Rate: round trips per second with W messages in flight per client (each is two messages).\n"
          "Latency: round-trip time with one message in flight. corewire.so against ENet's\n"
          "unreliable channel when ENet was found at build time, and the physical limit: plain UDP\n"
          "sockets with sendmmsg/recvmmsg, same message size and window (udp-limit).\n"
          "Game loops (--loop): wait (default) waits on the library's socket for up to 1 ms when a poll\n"
          "brings nothing, for both libraries; sleep yields, then sleeps 5..500 us, for both.\n"
          "Lines starting with @summary feed the table of `make bench`.");
      return 0;
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--window" && i + 1 < argc) {
      window = std::atoi(argv[++i]);
    } else if (a == "--loop" && i + 1 < argc) {
      g_loop = argv[++i];
      if (g_loop != "wait" && g_loop != "sleep") {
        std::fprintf(stderr, "corewire_bench: --loop is wait or sleep\n");
        return 1;
      }
    } else if (a == "--rate-only") {
      g_rateOnly = true;
    } else if (a == "--only" && i + 1 < argc) {
      g_only = argv[++i];
    } else if (a == "--library" && i + 1 < argc) {
      g_library = argv[++i];
    } else if (a == "--clients" && i + 1 < argc) {
      // Replaces the defaults. Pieces go through atoi, as in --sessions of the load driver.
      counts.clear();
      std::string list = argv[++i];
      for (size_t p = 0; p < list.size();) {
        size_t c = list.find(',', p);
        counts.push_back(std::atoi(list.substr(p, c - p).c_str()));
        p = c == std::string::npos ? list.size() : c + 1;
      }
    } else {
      std::fprintf(stderr, "corewire_bench: unknown argument %s (see --help)\n", a.c_str());
      return 1;
    }
  }
  // Short sleeps in the polling game loops should last what they ask for (inherited by children).
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#ifndef RP_HAVE_ENET
  // Without ENet, the anchor column of every summary shows "-".
  std::puts("ENet was not found at build time: corewire only.");
#endif
  std::printf("%-9s %7s %14s %14s %10s %10s %8s\n", "library", "clients", "rate (rt/s)", "msgs/s", "p50 (us)",
              "mean (us)", "stalls");
  for (int n : counts) {
    // Indexed by Lib value; entries for libraries not run stay default, with ok false.
    RunResult rate[3], lat[3];
    bool have[3] = {};
    for (Lib lib : {Lib::Udp, Lib::Corewire, Lib::Enet}) {
#ifndef RP_HAVE_ENET
      if (lib == Lib::Enet) continue;
#endif
      if (!g_only.empty() && g_only != LibName(lib)) continue;
      int k = static_cast<int>(lib);
      rate[k] = Run(lib, n, window, seconds);
      if (!g_rateOnly) lat[k] = Run(lib, n, 1, seconds);
      // With --rate-only no latency run takes place, so its result is marked ok and have depends
      // on the rate run alone.
      if (g_rateOnly) lat[k].ok = true;
      have[k] = rate[k].ok && lat[k].ok;
      // msgs/s is twice the rate: each round trip is one message out and one echo back.
      std::printf("%-9s %7d %14.0f %14.0f %10.1f %10.1f %8lld%s\n", LibName(lib), n, rate[k].rate,
                  rate[k].rate * 2, lat[k].p50Us, lat[k].meanUs, static_cast<long long>(rate[k].stalls + lat[k].stalls),
                  have[k] ? "" : "  (a client failed)");
      std::fflush(stdout);
    }
    // f is a pointer to a RunResult field. A library that was not run, or whose run failed, gives
    // -1, which Summary prints as "-".
    auto pick = [&](Lib l, double RunResult::*f, RunResult* r) {
      int k = static_cast<int>(l);
      return have[k] ? r[k].*f : -1.0;
    };
    using rp::bench::Better;
    std::string label = "corewire " + std::to_string(n) + (n == 1 ? " client" : " clients") +
                        (g_loop == "sleep" ? " (sleeping game loop)" : "");
    rp::bench::Summary(label + ", rate (" + std::to_string(window) + " in flight)", "rt/s",
                       pick(Lib::Corewire, &RunResult::rate, rate), pick(Lib::Enet, &RunResult::rate, rate),
                       Better::Higher, pick(Lib::Udp, &RunResult::rate, rate));
    if (!g_rateOnly)
      rp::bench::Summary(label + ", latency p50 (1 in flight)", "us", pick(Lib::Corewire, &RunResult::p50Us, lat),
                       pick(Lib::Enet, &RunResult::p50Us, lat), Better::Lower, pick(Lib::Udp, &RunResult::p50Us, lat));
  }
  return 0;
}
