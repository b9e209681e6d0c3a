// Chat fan-out load driver: N users in one channel, one of them speaks. Measures
//  - latency: lines sent one at a time, the time until a line has reached every other user;
//  - throughput: lines sent with a window of lines in flight, lines per second completed at all
//    users (and deliveries per second).
// Runs the parley program in host mode and, as the anchor, ngIRCd on loopback with a local
// configuration, through the same pattern. A third system is the physical limit: a relay process
// with plain UDP sockets that sends each line to every user with sendmmsg (one datagram per
// recipient, as parley does), nothing else. Usage: parley_fanout_bench [--users 10,100,500]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_summary.h"
#include "parley/chat_datagram.h"
#include "platform/paths.h"

// Passed to posix_spawn, so children inherit this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Redirects the child's stdout and stderr to /dev/null; argv[0] must be a path because posix_spawn
// does no PATH search; returns -1 if the spawn fails.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Sends SIGTERM and polls up to 300 × 10 ms, which is 3 s, then sends SIGKILL and does a blocking
// wait; a pid of 0 or less is ignored.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Binds port 0 on loopback so the kernel picks a port, reads the port back, and closes the socket
// before returning the number.
uint16_t FreePort(int type) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One system under test: connects users, lets user 0 speak, and reports which line index a
// receiver saw in the bytes it read.
class System {
 public:
  virtual ~System() = default;
  virtual std::string Name() const = 0;
  // Connect must run before Speak, Read or ReceiverFds; the fd index is the user index, and user 0
  // is the speaker.
  virtual void Connect(int users) = 0;
  virtual void Speak(int index) = 0;
  virtual const std::vector<int>& ReceiverFds() const = 0;
  // Reads what is waiting on a receiver and calls seen(index) per chat line found.
  virtual void Read(int receiver, const std::function<void(int)>& seen) = 0;
  // Measure calls this at most once per 20 s; the default does nothing.
  virtual void KeepAlive() {}
  // The server process, whose CPU time is read around the throughput phase.
  virtual pid_t ServerPid() const = 0;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int ParseLineIndex(const std::string& text) {
  // Lines are "line <index> ..."
  if (text.rfind("line ", 0) != 0) return -1;
  return std::atoi(text.c_str() + 5);
}

// Relays every datagram that reaches fd to all users: one recvmmsg for the lines waiting, one
// sendmmsg per line for its recipients.
[[noreturn]] void RelayLoop(int fd, const std::vector<sockaddr_in>& users) {
  // Uses 64 receive slots of 2048 bytes each; the headers are rebuilt every pass because recvmmsg
  // writes msg_len and the flags back into them.
  constexpr int kLines = 64;
  static std::vector<char> bufs(kLines * 2048);
  std::vector<mmsghdr> out(users.size());
  std::vector<iovec> outIov(users.size());
  mmsghdr in[kLines];
  iovec inIov[kLines];
  for (;;) {
    for (int i = 0; i < kLines; ++i) {
      inIov[i] = {bufs.data() + i * 2048, 2048};
      in[i] = {};
      in[i].msg_hdr.msg_iov = &inIov[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE blocks for the first datagram, then takes up to 64 that are already waiting
    // without blocking.
    int n = ::recvmmsg(fd, in, kLines, MSG_WAITFORONE, nullptr);
    for (int k = 0; k < n; ++k) {
      for (size_t u = 0; u < users.size(); ++u) {
        // Every recipient's iovec points at the same received bytes, so nothing is copied per
        // recipient.
        outIov[u] = {inIov[k].iov_base, in[k].msg_len};
        out[u] = {};
        out[u].msg_hdr.msg_name = const_cast<sockaddr_in*>(&users[u]);
        out[u].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        out[u].msg_hdr.msg_iov = &outIov[u];
        out[u].msg_hdr.msg_iovlen = 1;
      }
      for (size_t done = 0; done < users.size();) {
        // Sends in chunks of at most 1024 recipients; a positive r advances by the number sent,
        // and a failed call skips one recipient so the loop always ends.
        int r = ::sendmmsg(fd, out.data() + done, static_cast<unsigned>(std::min<size_t>(users.size() - done, 1024)), 0);
        done += r > 0 ? static_cast<size_t>(r) : 1;
      }
    }
  }
}

class ParleySystem : public System {
 public:
  // limit: instead of parley, the plain relay above (the physical limit of the fan-out).
  explicit ParleySystem(std::string dir, bool limit = false) : dir_(std::move(dir)), limit_(limit) {}
  // The user sockets are closed before the server or relay process is stopped.
  ~ParleySystem() override {
    for (int fd : fds_) ::close(fd);
    Stop(pid_);
  }
  std::string Name() const override { return limit_ ? "udp-limit" : "parley"; }

  void Connect(int users) override {
    if (limit_) return ConnectRelay(users);
    port_ = FreePort(SOCK_DGRAM);
    std::filesystem::create_directories(dir_);
    std::string program = dir_ + "/parley";
    // The parley binary is copied into dir_, and the parley.ini written next is placed beside that
    // copy.
    std::filesystem::copy_file(rp::platform::ExecutableDir() + "parley", program,
                               std::filesystem::copy_options::overwrite_existing);
    // Every bench user logs in from this one address, faster than strangers may.
    std::ofstream(dir_ + "/parley.ini") << "[Chat]\r\nListenPort=" << port_
                                        << "\r\nChannelCount=1\r\nChannel1=Bench\r\nLoginsPerSecond=1000000\r\n"
                                           "MaxUsersPerAddress=1000000\r\n";
    pid_ = Spawn({program, "/host"});
    if (pid_ <= 0) throw std::runtime_error("cannot start parley");
    server_ = Loopback(port_);
    for (int i = 0; i < users; ++i) {
      int fd = OpenUser();
      fds_.push_back(fd);
      // The id from the login reply is used in every later datagram of this user; the ping that
      // follows joins the channel.
      ids_.push_back(Login(fd, "u" + std::to_string(i)));
      Send(fd, rp::ckPing, ids_.back(), "u" + std::to_string(i), "");  // enters the channel, as the client does
    }
  }

  // Only user 0 speaks, with text of the form "line <index> hello everyone" that ParseLineIndex
  // reads.
  void Speak(int index) override { Send(fds_[0], rp::ckSay, ids_[0], "u0", "line " + std::to_string(index) + " hello everyone"); }
  const std::vector<int>& ReceiverFds() const override { return fds_; }

  void Read(int receiver, const std::function<void(int)>& seen) override {
    // Drains many datagrams per call, as the IRC side gets many lines per read.
    constexpr int kBatch = 64;
    // thread_local keeps one 128 KiB buffer per thread across calls instead of a fresh one per
    // read.
    static thread_local std::vector<char> bufs(kBatch * 2048);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    while (true) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {bufs.data() + i * 2048, 2048};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      int n = ::recvmmsg(fds_[receiver], msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return;
      for (int i = 0; i < n; ++i) {
        auto d = rp::DecodeChatDatagram(std::string_view(bufs.data() + i * 2048, msgs[i].msg_len));
        // Only ckSay datagrams from u0 count; everything else is dropped.
        if (d && d->kind == rp::ckSay && d->userName == "u0") {
          int idx = ParseLineIndex(d->text);
          if (idx >= 0) seen(idx);
        }
      }
      // A short batch means the queue is empty; a full batch of 64 loops to read more.
      if (n < kBatch) return;
    }
  }

  void KeepAlive() override {
    for (size_t i = 0; i < fds_.size(); ++i) Send(fds_[i], rp::ckPing, ids_[i], "u" + std::to_string(i), "");
  }

 private:
  // Opens a non-blocking loopback socket with a 4 MiB receive buffer; SO_RCVBUFFORCE needs
  // privilege, and when it fails the plain SO_RCVBUF request is capped by the system.
  int OpenUser() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // The driver's own sockets should not be where lines get lost; beyond rmem_max needs root.
    int size = 4 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in any = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    return fd;
  }

  // The relay has no login: users get ids 1..N, and their addresses come from getsockname so the
  // relay knows where to send.
  void ConnectRelay(int users) {
    std::vector<sockaddr_in> addresses;
    for (int i = 0; i < users; ++i) {
      fds_.push_back(OpenUser());
      ids_.push_back(i + 1);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(fds_.back(), reinterpret_cast<sockaddr*>(&a), &len);
      addresses.push_back(a);
    }
    int relay = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(relay, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(relay, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    server_ = Loopback(port_);
    // The relay socket is bound before the fork, so the child inherits it and loops forever; the
    // parent closes its copy, and server_ points Send at the relay's port.
    pid_ = ::fork();
    if (pid_ == 0) RelayLoop(relay, addresses);
    ::close(relay);
  }

  // Encodes one datagram and sends it to server_; the send result is not checked.
  void Send(int fd, int32_t kind, int32_t id, const std::string& name, const std::string& text) {
    rp::ChatDatagram d;
    d.kind = kind;
    d.userId = id;
    d.userName = name;
    d.text = text;
    std::string b = rp::EncodeChatDatagram(d);
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
  }

  // Makes up to 10 attempts, each waiting 3 s for a ckLogin reply, so 30 s in all; the socket is
  // non-blocking, so an empty queue leads to a 1 ms sleep, and other datagrams are skipped.
  int32_t Login(int fd, const std::string& name) {
    // A retry would log the same socket in twice (and double its deliveries): wait long.
    for (int attempt = 0; attempt < 10; ++attempt) {
      Send(fd, rp::ckLogin, -1, name, "\tBench\t");
      auto until = Clock::now() + 3s;
      char buf[20000];
      while (Clock::now() < until) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        auto d = rp::DecodeChatDatagram(std::string_view(buf, static_cast<size_t>(n)));
        if (d && d->kind == rp::ckLogin) return d->userId;
      }
    }
    throw std::runtime_error("parley login failed");
  }

  std::string dir_;
  bool limit_ = false;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  pid_t ServerPid() const override { return pid_; }
  sockaddr_in server_{};
  std::vector<int> fds_;
  std::vector<int32_t> ids_;
};

class IrcSystem : public System {
 public:
  IrcSystem(std::string binary, std::string dir) : binary_(std::move(binary)), dir_(std::move(dir)) {}
  ~IrcSystem() override {
    for (int fd : fds_) ::close(fd);
    Stop(pid_);
  }
  std::string Name() const override { return "ngIRCd"; }

  void Connect(int users) override {
    // The configuration makes ngIRCd listen on loopback at a free port; when running as root it
    // also sets a server uid and gid of 65534.
    port_ = FreePort(SOCK_STREAM);
    std::filesystem::create_directories(dir_);
    std::string conf = dir_ + "/ngircd.conf";
    std::ofstream out(conf);
    out << "[Global]\nName = bench.localhost\nInfo = fan-out anchor\nListen = 127.0.0.1\nPorts = " << port_
        << "\nMotdPhrase = bench\nPidFile = " << dir_ << "/ngircd.pid\n";
    if (::geteuid() == 0) out << "ServerUID = 65534\nServerGID = 65534\n";
    out << "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nMaxPenaltyTime = 0\n"
           "PingTimeout = 600\nPongTimeout = 600\nMaxNickLength = 16\n"
           "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
    out.close();
    pid_ = Spawn({binary_, "-n", "-f", conf});
    if (pid_ <= 0) throw std::runtime_error("cannot start ngircd");
    // buffers_ gets one buffer per user to carry partial lines between reads.
    for (int i = 0; i < users; ++i) fds_.push_back(ConnectOne("u" + std::to_string(i)));
    buffers_.assign(fds_.size(), "");
    // Everyone joins; wait until the speaker has seen every join.
    for (int fd : fds_) SendAll(fd, "JOIN #bench\r\n");
    // Counts the JOIN lines that user 0 sees, for up to 60 s, and throws if fewer than the number
    // of users arrive.
    int joined = 0;
    auto until = Clock::now() + 60s;
    std::string acc;
    while (joined < users && Clock::now() < until) {
      char buf[65536];
      ssize_t n = ::recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      acc.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = acc.find('\n')) != std::string::npos) {
        if (acc.compare(0, nl, "") != 0 && acc.substr(0, nl).find(" JOIN ") != std::string::npos) ++joined;
        acc.erase(0, nl + 1);
      }
    }
    if (joined < users) throw std::runtime_error("not every IRC user joined");
    // Drain what the joins produced.
    std::this_thread::sleep_for(500ms);
    // Every buffer is drained so that join traffic does not count as chat lines.
    for (size_t i = 0; i < fds_.size(); ++i) Read(static_cast<int>(i), [](int) {});
  }

  void Speak(int index) override {
    SendAll(fds_[0], "PRIVMSG #bench :line " + std::to_string(index) + " hello everyone\r\n");
  }
  const std::vector<int>& ReceiverFds() const override { return fds_; }

  // Appends everything available to the receiver's buffer, handles complete lines, and keeps a
  // partial tail for the next call; PING lines get a PONG, so long rounds do not drop connections.
  void Read(int receiver, const std::function<void(int)>& seen) override {
    std::string& acc = buffers_[receiver];
    char buf[65536];
    while (true) {
      ssize_t n = ::recv(fds_[receiver], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      acc.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0, nl;
    while ((nl = acc.find('\n', start)) != std::string::npos) {
      std::string line = acc.substr(start, nl - start);
      start = nl + 1;
      if (line.rfind("PING ", 0) == 0) {
        SendAll(fds_[receiver], "PONG " + line.substr(5) + "\n");
        continue;
      }
      size_t p = line.find(" PRIVMSG #bench :");
      if (p != std::string::npos) {
        // 17 is the length of " PRIVMSG #bench :", so the text starts at "line".
        int idx = ParseLineIndex(line.substr(p + 17));
        if (idx >= 0) seen(idx);
      }
    }
    acc.erase(0, start);
  }

 private:
  // Loops until every byte is written; EAGAIN and EINTR are retried after 100 us, and MSG_NOSIGNAL
  // turns a closed peer into an error instead of a signal.
  static void SendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          std::this_thread::sleep_for(100us);
          continue;
        }
        throw std::runtime_error("IRC send failed");
      }
      off += static_cast<size_t>(n);
    }
  }

  // Tries up to 200 connects 20 ms apart, about 4 s in all, while ngIRCd starts; it then waits up
  // to 10 s for a " 001 " reply and makes the socket non-blocking only after registration.
  int ConnectOne(const std::string& nick) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = Loopback(port_);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        std::this_thread::sleep_for(20ms);
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      SendAll(fd, "NICK " + nick + "\r\nUSER " + nick + " 0 * :bench\r\n");
      std::string acc;
      auto until = Clock::now() + 10s;
      while (Clock::now() < until) {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        acc.append(buf, static_cast<size_t>(n));
        if (acc.find(" 001 ") != std::string::npos) {
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
          return fd;
        }
      }
      // A registration time-out throws at once; only failed connects are retried.
      throw std::runtime_error("IRC registration failed: " + acc.substr(0, 200));
    }
    throw std::runtime_error("cannot connect to ngircd");
  }

  std::string binary_, dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  pid_t ServerPid() const override { return pid_; }
  std::vector<int> fds_;
  std::vector<std::string> buffers_;
};

struct Result {
  double latencyMedianMs = 0, latencyP95Ms = 0;
  double linesPerSecond = 0, deliveriesPerSecond = 0;
  double deliveredFraction = 0;
  double serverCpuUsPerLine = 0;  // user + system time of the server process per line
};

// User + system time of a process (all its threads), in microseconds; -1 when unknown.
double CpuMicros(pid_t pid) {
  // Parses after the last ')' because the command name may hold spaces or parentheses;
  // substr(paren + 2) starts at field 3, and fields 14 and 15 are utime and stime in clock ticks,
  // so 250 ticks at 100 per second give 2.5e6 us.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atof(f.c_str());
    if (i == 15) stime = std::atof(f.c_str());
  }
  return (utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Receivers are users 1..N-1 (the speaker's own echo is not counted).
// Line indices start at base, so lines of an earlier round that arrive late are not counted.
Result Measure(System& sys, int users, int latencyLines, int throughputLines, int window, int base) {
  // Only users 1..N-1 are registered, and the epoll data is the user index handed to Read.
  int epfd = ::epoll_create1(0);
  const auto& fds = sys.ReceiverFds();
  for (int i = 1; i < users; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(epfd, EPOLL_CTL_ADD, fds[i], &ev);
  }
  int total = latencyLines + throughputLines;
  // counts holds, per line of this round, how many receivers saw it; done holds the time the last
  // receiver saw it.
  std::vector<int> counts(total, 0);
  std::vector<Clock::time_point> done(total);
  int receivers = users - 1;
  long delivered = 0;
  int highestDone = -1;
  // Waits up to wait for ready receivers and reads each one; indices outside this round are
  // ignored.
  auto pump = [&](std::chrono::milliseconds wait) {
    epoll_event evs[256];
    int n = ::epoll_wait(epfd, evs, 256, static_cast<int>(wait.count()));
    for (int k = 0; k < n; ++k)
      sys.Read(static_cast<int>(evs[k].data.u32), [&](int idx) {
        idx -= base;
        if (idx < 0 || idx >= total) return;
        ++delivered;
        // done is stamped only when the count reaches receivers exactly, and highestDone tracks
        // the newest completed line.
        if (++counts[idx] == receivers) done[idx] = Clock::now(), highestDone = std::max(highestDone, idx);
      });
  };
  auto lastKeepAlive = Clock::now();
  auto keepAlive = [&] {
    if (Clock::now() - lastKeepAlive > 20s) sys.KeepAlive(), lastKeepAlive = Clock::now();
  };

  Result r;
  std::vector<double> lat;
  // Latency lines go out one at a time, each waiting up to 2 s; a line that did not reach every
  // receiver is left out of the percentiles.
  for (int i = 0; i < latencyLines; ++i) {
    auto t0 = Clock::now();
    sys.Speak(base + i);
    while (counts[i] < receivers && Clock::now() - t0 < 2s) pump(5ms);
    if (counts[i] == receivers) lat.push_back(Ms(done[i] - t0));
    keepAlive();
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    r.latencyMedianMs = lat[lat.size() / 2];
    // With 50 samples the p95 index is 50*95/100 = 47; min keeps it within the last sample.
    r.latencyP95Ms = lat[std::min(lat.size() - 1, lat.size() * 95 / 100)];
  }

  // The throughput phase uses lines latencyLines..total-1, and its deliveries are measured as the
  // difference from before.
  long before = delivered;
  double cpuBefore = CpuMicros(sys.ServerPid());
  int first = latencyLines;
  auto t0 = Clock::now();
  int next = first, completed = first;
  Clock::time_point lastProgress = Clock::now();
  while (completed < total) {
    while (next < total && next - completed < window) sys.Speak(base + next++);
    pump(1ms);
    int was = completed;
    while (completed < total && counts[completed] >= receivers) ++completed;
    // Loopback keeps order: a line older than one that reached everyone will not come any more.
    if (highestDone >= completed) completed = highestDone + 1;
    if (completed != was) lastProgress = Clock::now();
    // A line lost on the way: move on after a pause without progress.
    if (Clock::now() - lastProgress > 500ms) ++completed, lastProgress = Clock::now();
    keepAlive();
  }
  auto elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  long got = delivered - before;
  // Lines per second divides every throughput line, including skipped ones, by the elapsed time;
  // deliveredFraction shows how much arrived, for example 98010 of 1000 × 99 gives 0.99.
  r.linesPerSecond = throughputLines / elapsed;
  r.serverCpuUsPerLine = (CpuMicros(sys.ServerPid()) - cpuBefore) / throughputLines;
  r.deliveriesPerSecond = got / elapsed;
  r.deliveredFraction = static_cast<double>(got) / (static_cast<double>(throughputLines) * receivers);
  ::close(epfd);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10, 100, 500};
  int repeat = 3;
  std::string only;  // --only: one system (parley, ngIRCd or udp-limit), for profiling
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("Usage: parley_fanout_bench [--users 10,100,500] [--repeat 3] [--only parley|ngIRCd|udp-limit]\n"
                  "Chat fan-out of parley (host mode) and, when installed, ngIRCd on loopback, beside\n"
                  "the physical limit (udp-limit: a plain relay sending each line with sendmmsg).\n"
                  "Lines starting with @summary feed the table of `make bench`.\n"
                  "Each figure is the median of the repeated rounds.\n");
      return 0;
    }
    if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    if (a == "--users" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      // Splits a comma list, so "10,100" gives 10 and 100.
      for (size_t p = 0; p < list.size();) {
        sizes.push_back(std::atoi(list.c_str() + p));
        size_t c = list.find(',', p);
        p = c == std::string::npos ? list.size() : c + 1;
      }
    }
  }
  // A limit of 65536 descriptors covers a socket per user for several hundred users, in this
  // process and in the servers it starts.
  rlimit lim{65536, 65536};
  ::setrlimit(RLIMIT_NOFILE, &lim);
  // With SIGPIPE ignored, a closed IRC connection gives an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  std::string base = std::filesystem::temp_directory_path() / ("parley-fanout-" + std::to_string(::getpid()));

  std::printf("| system | users | line to every user, median (ms) | p95 (ms) | lines/s | deliveries/s | delivered | server CPU per line (us) |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (int users : sizes) {
    int latencyLines = 50;
    // Throughput lines shrink as users grow: up to 10 users send 5000 lines, up to 100 send 1000,
    // and more send 300.
    int throughputLines = users <= 10 ? 5000 : users <= 100 ? 1000 : 300;
    std::vector<std::unique_ptr<System>> systems;
    // Systems are measured in the order relay, parley, ngIRCd; each is reset after its rows, which
    // closes its sockets and stops its process before the next one starts.
    systems.push_back(std::make_unique<ParleySystem>(base + "/relay", true));
    systems.push_back(std::make_unique<ParleySystem>(base + "/parley"));
#ifdef RP_NGIRCD_PATH
    if (std::filesystem::exists(RP_NGIRCD_PATH)) systems.push_back(std::make_unique<IrcSystem>(RP_NGIRCD_PATH, base + "/ngircd"));
#endif
    std::map<std::string, Result> results;
    for (auto& sys : systems) {
      if (!only.empty() && sys->Name() != only) continue;
      try {
        sys->Connect(users);
        std::vector<Result> rounds;
        for (int k = 0; k < repeat; ++k)
          rounds.push_back(Measure(*sys, users, latencyLines, throughputLines, 32, k * (latencyLines + throughputLines)));
        // Each field's median is taken independently, so one row may mix figures from different
        // rounds.
        auto median = [&](double Result::*field) {
          std::vector<double> v;
          for (const auto& x : rounds) v.push_back(x.*field);
          std::sort(v.begin(), v.end());
          return v[v.size() / 2];
        };
        Result r;
        r.latencyMedianMs = median(&Result::latencyMedianMs);
        r.latencyP95Ms = median(&Result::latencyP95Ms);
        r.linesPerSecond = median(&Result::linesPerSecond);
        r.deliveriesPerSecond = median(&Result::deliveriesPerSecond);
        r.deliveredFraction = median(&Result::deliveredFraction);
        r.serverCpuUsPerLine = median(&Result::serverCpuUsPerLine);
        results[sys->Name()] = r;
        std::printf("| %s | %d | %.2f | %.2f | %.0f | %.0f | %.1f%% | %.0f |\n", sys->Name().c_str(), users,
                    r.latencyMedianMs, r.latencyP95Ms, r.linesPerSecond, r.deliveriesPerSecond,
                    100.0 * r.deliveredFraction, r.serverCpuUsPerLine);
      } catch (const std::exception& e) {
        // A failed system gets a row here, but no entry in results.
        std::printf("| %s | %d | failed: %s |\n", sys->Name().c_str(), users, e.what());
      }
      std::fflush(stdout);
      sys.reset();
    }
    // Returns -1 for any system with no result.
    auto figure = [&](const char* name, double Result::*field) {
      auto it = results.find(name);
      return it == results.end() ? -1.0 : it->second.*field;
    };
    std::string label = "parley " + std::to_string(users) + " users";
    rp::bench::Summary(label + ", lines/s (32 in flight)", "lines/s", figure("parley", &Result::linesPerSecond),
                       figure("ngIRCd", &Result::linesPerSecond), rp::bench::Better::Higher,
                       figure("udp-limit", &Result::linesPerSecond));
    rp::bench::Summary(label + ", server CPU per line", "us", figure("parley", &Result::serverCpuUsPerLine),
                       figure("ngIRCd", &Result::serverCpuUsPerLine), rp::bench::Better::Lower,
                       figure("udp-limit", &Result::serverCpuUsPerLine));
    rp::bench::Summary(label + ", line to every user, median", "ms", figure("parley", &Result::latencyMedianMs),
                       figure("ngIRCd", &Result::latencyMedianMs), rp::bench::Better::Lower,
                       figure("udp-limit", &Result::latencyMedianMs));
  }
#ifndef RP_NGIRCD_PATH
  std::printf("\nngIRCd was not found when this benchmark was built; install Debian's ngircd for the anchor.\n");
#endif
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
