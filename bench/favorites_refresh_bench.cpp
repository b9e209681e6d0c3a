// Refreshing a favorites list of many servers: one responder process holds a UDP socket per
// server and answers every query after a fixed delay; the client's bulk query settles them all.
// quakestat, when installed, queries the same servers in a protocol it speaks, as the anchor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "platform/file_io.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/unitZarn2Tools.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int servers = 2000;
  int delayMs = 50;
  int runs = 3;
  bool quakestat = true;
};

// The responder process: every silentEvery-th socket (when > 0) never answers.
[[noreturn]] void Responder(int servers, int delayMs, int silentEvery, int portPipe) {
  // The epoll data carries the socket's index rather than its fd, so each readiness event maps
  // back both to fds[index] and to the server number used in the reply's name.
  int ep = ::epoll_create1(0);
  std::vector<int> fds;
  for (int i = 0; i < servers; ++i) {
    int fd = rp::testing::BindLoopbackUdp();
    if (fd < 0) {
      std::perror("responder socket");
      ::_exit(1);
    }
    // Each socket gets a 1 MiB send buffer, because replies that fall due at the same moment are
    // sent back to back from the same loop pass.
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
    uint16_t port = rp::testing::PortOf(fd);
    // Ports go to the parent in creation order, one uint16_t each, so ports[i] in the parent is
    // server i here; a short write ends the child, which the parent then sees as a short read.
    if (::write(portPipe, &port, sizeof port) != sizeof port) ::_exit(1);
  }
  ::close(portPipe);

  // One reply still owed: when it falls due, which socket sends it and to whom, whether the query
  // began with the four 0xff bytes (that picks the reply format), and the server index for its
  // name.
  struct Pending {
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    bool quake;
    int index;
  };
  std::deque<Pending> pending;  // the delay is fixed, so arrival order is due order
  std::vector<epoll_event> events(256);
  for (;;) {
    // With nothing owed, epoll waits without limit; otherwise it waits only until the oldest reply
    // falls due, clamped at 0 when that time has already passed, so a front due in 12 ms gives a
    // 12 ms timeout.
    int timeout = -1;
    if (!pending.empty()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, wait));
    }
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    for (int k = 0; k < n; ++k) {
      int index = static_cast<int>(events[k].data.u32);
      int fd = fds[static_cast<size_t>(index)];
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got;
      // Each ready socket is drained with non-blocking reads until recvfrom fails, so one wakeup
      // takes every query that is waiting; len is reset after each read because recvfrom
      // overwrites it.
      while ((got = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) >= 0) {
        // Silent sockets are still read, so their queues do not fill, but nothing is queued for
        // them; with silentEvery 10 the indexes 0, 10, 20 … stay quiet, which is 200 of 2000
        // servers.
        if (!(silentEvery > 0 && index % silentEvery == 0))
          pending.push_back({Clock::now() + std::chrono::milliseconds(delayMs), fd, from,
                             got >= 4 && std::memcmp(buf, "\xff\xff\xff\xff", 4) == 0, index});
        len = sizeof from;
      }
    }
    // Every reply whose time has come is sent, oldest first; the deque's order is due order, so
    // the loop can stop at the first reply that is not yet due.
    while (!pending.empty() && pending.front().due <= Clock::now()) {
      const Pending& p = pending.front();
      std::string name = "Bench " + std::to_string(p.index);
      std::string reply;
      if (p.quake) {
        reply = "\xff\xff\xff\xffstatusResponse\n\\sv_hostname\\" + name +
                "\\mapname\\q3dm1\\sv_maxclients\\16\\g_gametype\\0\\protocol\\68\n";
      } else {
        rp::testing::ServerInfo info;
        info.name = name;
        // Queries without the 0xff prefix get ShortReply built from a ServerInfo that carries only
        // the name.
        reply = rp::testing::ShortReply(info);
      }
      ::sendto(p.fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
      pending.pop_front();
    }
  }
}

// Forks the responder, and the constructor blocks until every port has come through the pipe; the
// destructor sends SIGTERM and reaps the child, so each scenario's sockets are gone before the
// next scenario starts.
struct ResponderProcess {
  pid_t pid = -1;
  std::vector<uint16_t> ports;
  ResponderProcess(int servers, int delayMs, int silentEvery) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      Responder(servers, delayMs, silentEvery, fds[1]);
    }
    ::close(fds[1]);
    ports.resize(static_cast<size_t>(servers));
    size_t want = ports.size() * sizeof(uint16_t), got = 0;
    char* out = reinterpret_cast<char*>(ports.data());
    while (got < want) {
      ssize_t n = ::read(fds[0], out + got, want - got);
      if (n <= 0) {
        std::fprintf(stderr, "responder failed to start\n");
        std::exit(1);
      }
      got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
  }
  ~ResponderProcess() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Sums user and system time; RUSAGE_SELF covers this process's own query work, and RUSAGE_CHILDREN
// covers only children that have already been waited for.
double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  double wall = 0, cpu = 0;
  int answered = 0;
};

// Builds one entry per port with gameIndex 0 and a key encoded from the loopback address, times
// one QueryServers call over all of them, and counts the entries left with current set as
// answered.
Figures RefreshOnce(const std::vector<uint16_t>& ports) {
  std::vector<rp::TRallypointStats> entries(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    entries[i].gameIndex = 0;
    entries[i].nk = rp::EncodeGridmoorKey("127.0.0.1:" + std::to_string(ports[i]), 0);
  }
  double cpu0 = CpuSeconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  rp::QueryServers(entries);
  Figures f;
  f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  for (const auto& e : entries) f.answered += e.current ? 1 : 0;
  return f;
}

// The server list file is named after the pid, and quakestat reads it with comma-separated raw
// output; cpu is read only after pclose, because a child's time shows up under RUSAGE_CHILDREN
// only once it has been reaped.
Figures QuakestatOnce(const std::string& quakestat, const std::vector<uint16_t>& ports) {
  std::string list = "/tmp/favorites_bench_servers_" + std::to_string(::getpid()) + ".txt";
  std::string text;
  for (uint16_t p : ports) text += "Q3S 127.0.0.1:" + std::to_string(p) + "\n";
  rp::platform::WriteFileAtomic(list, text);
  std::string cmd = quakestat + " -raw , -f " + list + " 2>/dev/null";
  double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  auto t0 = Clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  Figures f;
  char line[4096];
  while (p && std::fgets(line, sizeof line, p)) {
    // Answered servers carry their name in the third field; silent ones say TIMEOUT or DOWN.
    std::string l = line;
    // A line counts as answered only if it starts with "Q3S," and contains neither TIMEOUT nor
    // DOWN.
    if (l.rfind("Q3S,", 0) == 0 && l.find("TIMEOUT") == std::string::npos && l.find("DOWN") == std::string::npos)
      ++f.answered;
  }
  if (p) ::pclose(p);
  f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  std::remove(list.c_str());
  return f;
}

// Sorts by wall time and returns that whole run, so cpu and answered come from the same run; with
// 3 runs this is index 1, and with an even count it is the upper of the two middle runs.
Figures Median(std::vector<Figures> runs) {
  std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.wall < b.wall; });
  return runs[runs.size() / 2];
}

// The first executable quakestat found in the three folders wins; an empty string means none was
// found.
std::string FindQuakestat() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/quakestat";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "Usage: favorites_refresh_bench [--servers N] [--delay MS] [--runs N] [--no-quakestat]\n"
          "Refreshes a list of N servers (default 2000) whose responders answer after MS ms (default 50),\n"
          "with all answering and with every tenth silent; prints the median wall time, CPU time and\n"
          "answers of N runs (default 3), and the same for quakestat (Quake 3 status queries) when installed.\n");
      return 0;
    } else if (a == "--servers" && i + 1 < argc) {
      o.servers = std::atoi(argv[++i]);
    } else if (a == "--delay" && i + 1 < argc) {
      o.delayMs = std::atoi(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-quakestat") {
      o.quakestat = false;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  // The soft descriptor limit is raised to the hard limit before the fork, so the responder
  // inherits it; each server needs one socket, plus 64 spare, so 2000 servers need a limit of
  // 2064.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(o.servers) + 64) {
    std::fprintf(stderr, "need %d file descriptors, the limit is %llu\n", o.servers + 64,
                 static_cast<unsigned long long>(lim.rlim_cur));
    return 1;
  }

  // The receive time-out printed below comes from these settings, which are passed to
  // SetQuerySettings before any query runs.
  rp::TQuerySettings settings = rp::ReadQuerySettings();
  rp::SetQuerySettings(settings);
  std::printf("servers %d, reply delay %d ms, receive time-out %d ms, runs %d (median shown)\n", o.servers, o.delayMs,
              settings.recvTimeoutMs, o.runs);
  std::string quakestat = o.quakestat ? FindQuakestat() : "";
  if (o.quakestat && quakestat.empty()) std::printf("quakestat: not installed, anchor skipped\n");

  // Scenario 0 has every server answer, and scenario 10 has every tenth server silent; each
  // scenario gets its own responder process, destroyed at the end of its loop pass.
  for (int silentEvery : {0, 10}) {
    ResponderProcess responders(o.servers, o.delayMs, silentEvery);
    std::vector<Figures> runs;
    for (int r = 0; r < o.runs; ++r) runs.push_back(RefreshOnce(responders.ports));
    Figures f = Median(runs);
    const char* scenario = silentEvery ? "10% silent" : "all answer";
    std::printf("QueryServers  %-10s  wall %8.3f s  cpu %7.3f s  answered %d/%d\n", scenario, f.wall, f.cpu,
                f.answered, o.servers);
    // The anchor stays -1 when quakestat did not run, and that -1 is what Summary receives.
    double anchor = -1;
    if (!quakestat.empty()) {
      Figures q = QuakestatOnce(quakestat, responders.ports);
      std::printf("quakestat     %-10s  wall %8.3f s  cpu %7.3f s  answered %d/%d  (%.0fx the wall time)\n", scenario,
                  q.wall, q.cpu, q.answered, o.servers, q.wall / f.wall);
      anchor = q.wall;
    }
    rp::bench::Summary("status query of " + std::to_string(o.servers) + " servers, " + scenario, "s wall", f.wall,
                       anchor, rp::bench::Better::Lower);
    std::fflush(stdout);
  }
  return 0;
}
