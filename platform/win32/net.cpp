// Winsock 2 behind platform/net.h. Errors are reported as the Linux side reports them (errno with
// the POSIX number), so SocketErrorNumber and SendErrorNumber give the same Windows Sockets numbers
// for both builds.
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace rp::platform {

namespace {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int PosixError(int wsa) {
  switch (wsa) {
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEINTR: return EINTR;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAECONNRESET: return ECONNREFUSED;  // an unreachable port of an earlier datagram
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEACCES: return EACCES;
    case WSAEFAULT: return EFAULT;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAENOBUFS: return ENOBUFS;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEINVAL: return EINVAL;
    default: return wsa;
  }
}

int LastError() { return PosixError(WSAGetLastError()); }

SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

bool ReadableNow(int fd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(S(fd), &set);
  timeval zero{0, 0};
  return ::select(0, &set, nullptr, nullptr, &zero) > 0;
}

}  // namespace

// --- Addresses ----------------------------------------------------------------------------------

std::string DottedText(uint32_t address) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string HostText(const sockaddr_in& endpoint) { return DottedText(endpoint.sin_addr.s_addr); }

std::string EndpointText(const sockaddr_in& endpoint) {
  return HostText(endpoint) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

std::string PeerText(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) return HostText(*reinterpret_cast<const sockaddr_in*>(&peer));
  return {};
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
  // Four decimal numbers 0-255, as inet_pton takes them.
  uint8_t bytes[4];
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) value = value * 10 + unsigned(text[at++] - '0');
    if (at == start || value > 255 || (at - start > 1 && text[start] == '0')) return false;
    bytes[part] = static_cast<uint8_t>(value);
  }
  if (at != text.size()) return false;
  std::memcpy(&address, bytes, 4);
  return true;
}

bool ResolveIPv4(const std::string& host, uint32_t& address) {
  if (ParseIPv4(host, address)) return true;
  StartWinsock();
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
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

void CloseSocketHandle(int fd) { ::closesocket(S(fd)); }

// --- Wake-ups: a manual-reset event beside the socket's own ---------------------------------------

WakeEvent::WakeEvent() {
  HANDLE h = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!h) throw std::system_error(int(GetLastError()), std::system_category(), "CreateEvent");
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
}

WakeEvent::~WakeEvent() { ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_))); }

void WakeEvent::Signal() { ::SetEvent(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_))); }

void WakeEvent::Drain() { ::ResetEvent(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_))); }

Readiness WaitReadable(int fd, WakeEvent* wake, int timeoutMs) {
  if (fd >= 0 && ReadableNow(fd)) return Readiness::Readable;
  // The socket's readiness as an event (one per waiting thread), waited on with the wake event.
  thread_local WSAEVENT readable = ::WSACreateEvent();
  HANDLE handles[2];
  DWORD count = 0;
  if (fd >= 0) {
    ::WSAResetEvent(readable);
    if (::WSAEventSelect(S(fd), readable, FD_READ) == 0) handles[count++] = readable;
  }
  const DWORD wakeIndex = count;
  if (wake) handles[count++] = reinterpret_cast<HANDLE>(static_cast<intptr_t>(wake->Fd()));
  DWORD r = count == 0 ? (::Sleep(timeoutMs < 0 ? INFINITE : DWORD(timeoutMs)), WAIT_TIMEOUT)
                       : ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
  if (fd >= 0 && wakeIndex > 0) ::WSAEventSelect(S(fd), nullptr, 0);  // the socket stays non-blocking
  if (wake && r == WAIT_OBJECT_0 + wakeIndex) {
    wake->Drain();
    return Readiness::Woken;
  }
  if (wakeIndex > 0 && r == WAIT_OBJECT_0) return Readiness::Readable;
  return Readiness::TimedOut;
}

// --- UDP ----------------------------------------------------------------------------------------

UdpSocket UdpSocket::Open(bool nonBlocking) {
  StartWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::system_error(LastError(), std::generic_category(), "socket");
  // An unreachable port of an earlier datagram must not fail later receives.
  BOOL off = FALSE;
  DWORD bytes = 0;
  ::WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12), &off, sizeof off, nullptr, 0, &bytes, nullptr, nullptr);
  if (nonBlocking) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
  }
  return UdpSocket(static_cast<int>(s));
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

int UdpSocket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UdpSocket::Close() {
  if (fd_ >= 0) ::closesocket(S(fd_));
  fd_ = -1;
}

int UdpSocket::TryBind(uint32_t address, uint16_t port) {
  sockaddr_in a = IPv4Endpoint(address, port);
  return ::bind(S(fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : LastError();
}

void UdpSocket::Bind(uint32_t address, int port) {
  int err = port < 0 || port > 65535 ? EINVAL : TryBind(address, static_cast<uint16_t>(port));
  if (err != 0) throw std::system_error(err, std::generic_category(), "bind UDP port " + std::to_string(port));
}

uint16_t UdpSocket::LocalPort() const { return LocalPortOf(fd_); }

uint16_t LocalPortOf(int fd) {
  sockaddr_in a{};
  int len = sizeof a;
  if (::getsockname(S(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void UdpSocket::Connect(const sockaddr_in& peer) {
  if (::connect(S(fd_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
    throw std::system_error(LastError(), std::generic_category(), "connect");
}

namespace {
void SetInt(int fd, int level, int option, int value) {
  ::setsockopt(S(fd), level, option, reinterpret_cast<const char*>(&value), sizeof value);
}
int GetInt(int fd, int option) {
  int value = 0;
  int len = sizeof value;
  ::getsockopt(S(fd), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &len);
  return value;
}
}  // namespace

void UdpSocket::SetBroadcast() { SetInt(fd_, SOL_SOCKET, SO_BROADCAST, 1); }
void UdpSocket::SetSendBuffer(int bytes) { SetInt(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }
void UdpSocket::SetReceiveBuffer(int bytes) { SetInt(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }
int UdpSocket::SendBufferSize() const { return GetInt(fd_, SO_SNDBUF); }
int UdpSocket::ReceiveBufferSize() const { return GetInt(fd_, SO_RCVBUF); }

void UdpSocket::SetTimeouts(int sendMs, int recvMs) {
  // Winsock takes milliseconds; 0 would mean "wait forever".
  DWORD s = DWORD(std::max(sendMs, 1)), r = DWORD(std::max(recvMs, 1));
  if (::setsockopt(S(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&s), sizeof s) != 0 ||
      ::setsockopt(S(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&r), sizeof r) != 0)
    throw std::system_error(LastError(), std::generic_category(), "setsockopt");
}

// Winsock reports an unreachable port on the next call of a connected socket by itself.
void UdpSocket::ReportIcmpErrors() {}

ssize_t SendDatagram(int fd, const void* data, size_t size, const sockaddr_in& to) {
  int n = ::sendto(S(fd), static_cast<const char*>(data), int(size), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
  if (n == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  return n;
}

ssize_t SendConnected(int fd, const void* data, size_t size) {
  int n = ::send(S(fd), static_cast<const char*>(data), int(size), 0);
  if (n == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  return n;
}

ssize_t ReceiveDatagram(int fd, void* buffer, size_t size, sockaddr_in& from, bool wait) {
  if (!wait && !ReadableNow(fd)) {
    errno = EAGAIN;
    return -1;
  }
  int len = sizeof from;
  int n = ::recvfrom(S(fd), static_cast<char*>(buffer), int(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  return n;
}

ssize_t ReceiveConnected(int fd, void* buffer, size_t size) {
  int n = ::recv(S(fd), static_cast<char*>(buffer), int(size), 0);
  if (n == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  return n;
}

int SendDatagrams(int fd, mmsghdr* messages, unsigned count) {
  unsigned sent = 0;
  for (; sent < count; ++sent) {
    msghdr& h = messages[sent].msg_hdr;
    int n = ::sendto(S(fd), static_cast<const char*>(h.msg_iov[0].iov_base), int(h.msg_iov[0].iov_len), 0,
                     static_cast<const sockaddr*>(h.msg_name), h.msg_namelen);
    if (n == SOCKET_ERROR) {
      if (sent > 0) break;
      errno = LastError();
      return -1;
    }
    messages[sent].msg_len = unsigned(n);
  }
  return int(sent);
}

int ReceiveDatagrams(int fd, mmsghdr* messages, unsigned count) {
  unsigned got = 0;
  while (got < count && ReadableNow(fd)) {
    msghdr& h = messages[got].msg_hdr;
    int len = h.msg_namelen;
    h.msg_flags = 0;
    int n = ::recvfrom(S(fd), static_cast<char*>(h.msg_iov[0].iov_base), int(h.msg_iov[0].iov_len), 0,
                       static_cast<sockaddr*>(h.msg_name), &len);
    if (n == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAEMSGSIZE) {
        // Cut to the buffer, as recvmmsg reports a datagram larger than its slot.
        h.msg_flags = MSG_TRUNC;
        messages[got++].msg_len = unsigned(h.msg_iov[0].iov_len);
        continue;
      }
      if (err == WSAECONNRESET) continue;  // an earlier datagram's unreachable port
      if (got > 0) break;
      errno = PosixError(err);
      return -1;
    }
    h.msg_namelen = len;
    messages[got++].msg_len = unsigned(n);
  }
  if (got == 0) {
    errno = EAGAIN;
    return -1;
  }
  return int(got);
}

// Winsock has no queue of earlier errors; an unreachable port shows on a connected socket's
// next receive instead.
bool TakeQueuedError(int, sockaddr_in&, int&) { return false; }

long ReceiveFromHost(int fd, char* buffer, size_t length, uint32_t host, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = EAGAIN;
      return -1;
    }
    if (WaitReadable(fd, nullptr, int(left.count())) != Readiness::Readable) continue;
    sockaddr_in from{};
    ssize_t n = ReceiveDatagram(fd, buffer, length, from);
    if (n < 0) {
      if (errno == EAGAIN || errno == ECONNREFUSED) continue;
      return -1;
    }
    if (from.sin_addr.s_addr == host) return long(n);
  }
}

}  // namespace rp::platform
