/*
 * Wraps Linux sockets for IPv4 UDP and dual-stack TCP, and adds address text and the waits the
 * rest of the program uses. IPv4 addresses are uint32_t in network byte order, as in
 * in_addr.s_addr, while ports are passed in host order and converted at the edges. UdpSocket and
 * TcpListener own their descriptors. Most transfer functions take a bare descriptor and return the
 * system call's result, leaving errno for the caller. ICMP errors on UDP are queued only after
 * ReportIcmpErrors, and ReceiveFromHost reads them back through TakeQueuedError.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace rp::platform {

// --- Addresses ----------------------------------------------------------------------------------

std::string DottedText(uint32_t address) {
  char b[INET_ADDRSTRLEN] = {};
  // The address is already in network byte order, as ParseIPv4 stores it, so it goes into in_addr
  // unchanged.
  in_addr x{address};
  ::inet_ntop(AF_INET, &x, b, sizeof b);
  return b;
}

std::string HostText(const sockaddr_in& endpoint) { return DottedText(endpoint.sin_addr.s_addr); }

std::string EndpointText(const sockaddr_in& endpoint) {
  return HostText(endpoint) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

std::string PeerText(const sockaddr_storage& peer) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, buf, sizeof buf);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    // An IPv4-mapped IPv6 peer is shown as plain dotted IPv4 taken from its last four bytes; any
    // other family leaves the text empty.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

bool ResolveIPv4(const std::string& host, uint32_t& address) {
  if (ParseIPv4(host, address)) return true;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  // Limiting the socket type keeps getaddrinfo from listing each address once per type; only the
  // first result is used.
  hints.ai_socktype = SOCK_DGRAM;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return true;
}

sockaddr_in IPv4Endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void CloseSocketHandle(int fd) { ::close(fd); }

// --- Wake-ups -----------------------------------------------------------------------------------

WakeEvent::WakeEvent() {
  // The eventfd is non-blocking so that Drain can read until the counter is empty without hanging.
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() { ::close(fd_); }

void WakeEvent::Signal() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::Drain() {
  uint64_t v;
  // A read takes the whole counter and resets it, so the next read fails with EAGAIN and ends the
  // loop.
  while (::read(fd_, &v, sizeof v) > 0) {
  }
}

Readiness WaitReadable(int fd, WakeEvent* wake, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
  // A negative timeout waits without limit; without a wake event only the socket is polled.
  int n = ::poll(p, wake ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
  // A poll error, EINTR included, is also reported as TimedOut.
  if (n <= 0) return Readiness::TimedOut;
  // A pending wake-up wins over pending data and is drained, so several Signals made before the
  // wait end only this one wait.
  if (wake && (p[1].revents & POLLIN)) {
    wake->Drain();
    return Readiness::Woken;
  }
  // Errors and hang-ups count as readable, so the caller's next receive reports them.
  return (p[0].revents & (POLLIN | POLLERR | POLLHUP)) ? Readiness::Readable : Readiness::TimedOut;
}

// --- UDP ----------------------------------------------------------------------------------------

UdpSocket UdpSocket::Open(bool nonBlocking) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  return UdpSocket(fd);
}

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.Release()) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

// Gives up ownership: the descriptor is returned and this object no longer closes it.
int UdpSocket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int UdpSocket::TryBind(uint32_t address, uint16_t port) {
  sockaddr_in a = IPv4Endpoint(address, port);
  return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

void UdpSocket::Bind(uint32_t address, int port) {
  // Cut to 16 bits, a value out of range would silently bind some other port.
  int err = port < 0 || port > 65535 ? EINVAL : TryBind(address, static_cast<uint16_t>(port));
  if (err != 0) throw std::system_error(err, std::generic_category(), "bind UDP port " + std::to_string(port));
}

uint16_t UdpSocket::LocalPort() const { return LocalPortOf(fd_); }

uint16_t LocalPortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void UdpSocket::Connect(const sockaddr_in& peer) {
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
    throw std::system_error(errno, std::generic_category(), "connect");
}

namespace {
// Errors from setsockopt are ignored, so the setters built on SetInt report nothing.
void SetInt(int fd, int level, int option, int value) { ::setsockopt(fd, level, option, &value, sizeof value); }
int GetInt(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  ::getsockopt(fd, SOL_SOCKET, option, &value, &len);
  return value;
}
void SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  // The time is split into whole seconds and the rest in microseconds: 2500 ms becomes 2 s and
  // 500000 µs, and zero or negative becomes 1 ms.
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  } else {
    tv.tv_usec = 1000;  // zero would mean "wait forever"
  }
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
    throw std::system_error(errno, std::system_category(), "setsockopt");
}
}  // namespace

void UdpSocket::SetBroadcast() { SetInt(fd_, SOL_SOCKET, SO_BROADCAST, 1); }
void UdpSocket::SetSendBuffer(int bytes) { SetInt(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }
void UdpSocket::SetReceiveBuffer(int bytes) { SetInt(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }
int UdpSocket::SendBufferSize() const { return GetInt(fd_, SO_SNDBUF); }
int UdpSocket::ReceiveBufferSize() const { return GetInt(fd_, SO_RCVBUF); }

void UdpSocket::SetTimeouts(int sendMs, int recvMs) {
  SetTimeout(fd_, SO_SNDTIMEO, sendMs);
  SetTimeout(fd_, SO_RCVTIMEO, recvMs);
}

// With IP_RECVERR the kernel queues each ICMP error with the address it concerns, and
// TakeQueuedError reads it back.
void UdpSocket::ReportIcmpErrors() { SetInt(fd_, IPPROTO_IP, IP_RECVERR, 1); }

ssize_t SendDatagram(int fd, const void* data, size_t size, const sockaddr_in& to) {
  return ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

ssize_t SendConnected(int fd, const void* data, size_t size) { return ::send(fd, data, size, 0); }

ssize_t ReceiveDatagram(int fd, void* buffer, size_t size, sockaddr_in& from, bool wait) {
  socklen_t len = sizeof from;
  // With wait false the call does not block, even on a blocking socket.
  return ::recvfrom(fd, buffer, size, wait ? 0 : MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
}

ssize_t ReceiveConnected(int fd, void* buffer, size_t size) { return ::recv(fd, buffer, size, 0); }

int SendDatagrams(int fd, mmsghdr* messages, unsigned count) { return ::sendmmsg(fd, messages, count, 0); }

int ReceiveDatagrams(int fd, mmsghdr* messages, unsigned count) {
  return ::recvmmsg(fd, messages, count, MSG_DONTWAIT, nullptr);
}

bool TakeQueuedError(int fd, sockaddr_in& target, int& err) {
  char control[512];
  char data[1];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_name = &target;
  msg.msg_namelen = sizeof target;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // When no error is queued, this returns false and leaves err unchanged.
  if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
  // ECONNREFUSED stays as the error when no IP_RECVERR record comes with the message; when several
  // come, the last one's errno is used.
  err = ECONNREFUSED;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
      sock_extended_err ee{};
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      err = static_cast<int>(ee.ee_errno);
    }
  }
  // Gives true only when the failed datagram's destination came back in target.
  return msg.msg_namelen >= sizeof(sockaddr_in);
}

long ReceiveFromHost(int fd, char* buffer, size_t length, uint32_t host, int timeoutMs) {
  // A zero or negative timeout counts as 1 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Out of time: returns -1 with errno EAGAIN, as a timed-out receive reports.
    if (left.count() <= 0) {
      errno = EAGAIN;
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A poll timeout loops back, so the deadline check above returns.
    if (ready == 0) continue;
    sockaddr_in from{};
    ssize_t n = ReceiveDatagram(fd, buffer, length, from);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      // Queued errors about other hosts are dropped and the wait goes on. Otherwise the call fails
      // with the queued error (ECONNREFUSED when no record names one) or with the receive's own
      // errno.
      sockaddr_in target{};
      int err = errno;
      // An unreachable port of the queried host is its answer; errors about others are not.
      if (TakeQueuedError(fd, target, err) && target.sin_addr.s_addr != host) continue;
      errno = err;
      return -1;
    }
    // Datagrams from any other address are dropped, and the wait continues with the time left.
    if (from.sin_addr.s_addr == host) return static_cast<long>(n);
  }
}

// --- TCP ----------------------------------------------------------------------------------------

TcpListener::~TcpListener() { Close(); }

void TcpListener::Listen(const std::string& address, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With an empty address, AI_PASSIVE gives the wildcard addresses, possibly both IPv6 and IPv4;
  // the first one that binds and listens is kept.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string portText = std::to_string(port);
  int rc = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), portText.c_str(), &hints, &res);
  if (rc != 0) throw std::runtime_error("Unable to resolve listen address " + address + ": " + gai_strerror(rc));
  std::string error = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // TIME_WAIT.
    SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
      fd_ = fd;
      break;
    }
    // Keeps the last failure's text for the exception when no address works.
    error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  if (fd_ < 0) throw std::runtime_error("Unable to listen on " + address + ":" + portText + ": " + error);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  // The port is read back from the socket, so port 0 reports the port the system picked.
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

int TcpListener::Accept(std::string& peer) {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  // Returns -1 when no connection could be taken, with errno left from accept4.
  if (fd < 0) return -1;
  // TCP_NODELAY disables Nagle's algorithm so small writes go out at once.
  SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  peer = PeerText(from);
  return fd;
}

int ConnectTcp(const std::string& host, uint16_t port, int timeoutMs, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  error = "no address";
  int connected = -1;
  for (addrinfo* ai = res; ai && connected < 0; ai = ai->ai_next) {
    // The socket is non-blocking so that timeoutMs can bound the connect; blocking mode is
    // restored after success.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A negative timeoutMs waits without limit.
      r = ::poll(&p, 1, timeoutMs);
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr == 0) {
        r = 0;
      } else {
        // errno becomes ETIMEDOUT when poll timed out, else the socket's pending error, else
        // poll's own errno.
        errno = r == 0 ? ETIMEDOUT : (soErr ? soErr : errno);
        r = -1;
      }
    }
    // Success ends the loop at this address; on failure the next address is tried.
    if (r == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
      connected = fd;
    } else {
      error = std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(res);
  // Returns -1 when every address failed, with error holding the last failure's text; error is not
  // cleared on success, so check the return value.
  return connected;
}

// MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT makes
// this one call non-blocking whatever the socket's mode.
ssize_t SendSome(int fd, const void* data, size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }

// Non-blocking for this call only; a return of 0 means the peer closed its side.
ssize_t ReceiveSome(int fd, void* buffer, size_t size) { return ::recv(fd, buffer, size, MSG_DONTWAIT); }

bool WaitReady(int fd, bool forWrite, int timeoutMs) {
  for (;;) {
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // After EINTR the wait restarts with the full timeoutMs.
    int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the transfer call report the error
  }
}

void ShutdownConnection(int fd) { ::shutdown(fd, SHUT_RDWR); }

// Half close: the peer reads end of stream while this side can still receive.
void ShutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

void CloseConnectionNow(int fd) {
  // Lingering with zero time makes close reset the connection and drop unsent data instead of
  // closing gracefully.
  linger l{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

void TcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace rp::platform
