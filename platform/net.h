#pragma once
// The network seam: IPv4 UDP sockets, a TCP listener, wake-ups for threads that wait on a socket,
// and address text. Protocol code keeps only its protocol; every socket call of the suite is here.
#ifdef _WIN32
// Winsock 2 (platform/win32/net.cpp). The batch calls keep the Linux message headers, so the
// protocol code that fills them compiles for both; on Windows they are plain records of ours.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <sys/types.h>
struct iovec {
  void* iov_base;
  size_t iov_len;
};
struct msghdr {
  void* msg_name;
  int msg_namelen;
  iovec* msg_iov;
  size_t msg_iovlen;
  void* msg_control;
  size_t msg_controllen;
  int msg_flags;
};
struct mmsghdr {
  msghdr msg_hdr;
  unsigned msg_len;
};
#ifndef MSG_TRUNC
#define MSG_TRUNC 0x0100
#endif
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace rp::platform {

// --- Addresses (IPv4 addresses in network byte order, as they travel) -----------------------------

// "a.b.c.d".
std::string DottedText(uint32_t address);
// "a.b.c.d" of an endpoint, without the port.
std::string HostText(const sockaddr_in& endpoint);
// "a.b.c.d:port".
std::string EndpointText(const sockaddr_in& endpoint);
// The peer of an accepted connection: dotted IPv4 (also for IPv4-mapped IPv6), else IPv6 text.
std::string PeerText(const sockaddr_storage& peer);
// A dotted IPv4 address in its plain four-number form; false for anything else (also empty).
bool ParseIPv4(const std::string& text, uint32_t& address);
// A dotted address or a host name looked up by the system; false when it has no IPv4 address.
bool ResolveIPv4(const std::string& host, uint32_t& address);
sockaddr_in IPv4Endpoint(uint32_t address, uint16_t port);
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);
// The Windows Sockets number a status query reports for a failed send or receive (10060 for a
// time-out, 10054 for a port that refused, ...); numbers without one pass unchanged.
int SocketErrorNumber(int err);
// The Windows Sockets number of a failed send on a non-blocking socket (10035 for "would block",
// 10061 for a refused port, ...); numbers without one give 10022.
int SendErrorNumber(int err);

// True for the error number of a bind to a port in use (as TryBind returns it).
bool IsAddressInUse(int err);
// Closes a socket handed over by UdpSocket::Release (Winsock sockets are not file descriptors).
void CloseSocketHandle(int fd);

// --- Wake-ups -----------------------------------------------------------------------------------

// A descriptor another thread makes readable to end a wait early.
class WakeEvent {
 public:
  WakeEvent();  // throws std::system_error
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  int Fd() const { return fd_; }
  void Signal();
  // Takes back every signal given so far.
  void Drain();

 private:
  int fd_ = -1;
};

enum class Readiness { Readable, Woken, TimedOut };
// Waits until fd is readable (or has an error to report), the wake event is signalled (it is then
// drained) or timeoutMs passes (negative: no limit). wake may be null. An interrupted wait counts
// as a time-out.
Readiness WaitReadable(int fd, WakeEvent* wake, int timeoutMs);

// --- UDP ------------------------------------------------------------------------------------------

// An IPv4 datagram socket that closes its descriptor.
class UdpSocket {
 public:
  UdpSocket() = default;
  // Opens the socket; throws std::system_error "socket".
  static UdpSocket Open(bool nonBlocking = false);
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it then.
  int Release();
  void Close();

  // Binds to address:port (port 0: one the system picks); returns 0 or the system's error number.
  int TryBind(uint32_t address, uint16_t port);
  // As TryBind, but a port outside 0..65535 or a failure throws std::system_error "bind UDP port N".
  void Bind(uint32_t address, int port);
  uint16_t LocalPort() const;
  // Takes datagrams from this peer alone and reports its unreachable port on the next call.
  void Connect(const sockaddr_in& peer);  // throws std::system_error "connect"

  void SetBroadcast();
  void SetSendBuffer(int bytes);
  void SetReceiveBuffer(int bytes);
  int SendBufferSize() const;
  int ReceiveBufferSize() const;
  // Blocking send and receive give up after these (0: at once, as good as it gets).
  void SetTimeouts(int sendMs, int recvMs);  // throws std::system_error "setsockopt"
  // Unreachable ports come back as errors naming their destination (see TakeQueuedError).
  void ReportIcmpErrors();

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The local port a socket is bound to (0 when it is not).
uint16_t LocalPortOf(int fd);

// The datagram calls work on any datagram descriptor (corewire publishes its own). They return as
// the system does: the byte or message count, or -1 with errno set.
ssize_t SendDatagram(int fd, const void* data, size_t size, const sockaddr_in& to);
ssize_t SendConnected(int fd, const void* data, size_t size);
// wait false: returns -1 with EAGAIN at once when nothing is waiting.
ssize_t ReceiveDatagram(int fd, void* buffer, size_t size, sockaddr_in& from, bool wait = false);
ssize_t ReceiveConnected(int fd, void* buffer, size_t size);
// Batches: one system call for many datagrams (the receive never waits).
int SendDatagrams(int fd, mmsghdr* messages, unsigned count);
int ReceiveDatagrams(int fd, mmsghdr* messages, unsigned count);
// The oldest error ICMP reported for a datagram of ours, with the address it went to; false when
// none is queued (needs ReportIcmpErrors).
bool TakeQueuedError(int fd, sockaddr_in& target, int& err);

// Receives one datagram sent from the given host (any port) within timeoutMs; datagrams of other
// hosts are dropped, and so are queued errors about them. Returns its length, or -1 with errno set
// (EAGAIN after the time-out).
long ReceiveFromHost(int fd, char* buffer, size_t length, uint32_t host, int timeoutMs);

// --- TCP ------------------------------------------------------------------------------------------

// A listening TCP socket on every address the listen text resolves to (first that binds).
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // address empty: every address. Throws std::runtime_error
  // "Unable to resolve listen address <a>: <reason>" or "Unable to listen on <a>:<port>: <reason>".
  void Listen(const std::string& address, uint16_t port);
  int Fd() const { return fd_; }
  uint16_t Port() const { return port_; }
  // The connection's descriptor (no delay on small writes), or -1 with errno set; peer receives
  // the peer's address text.
  int Accept(std::string& peer);
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Connects to host:port (any address family), waiting up to timeoutMs for each address tried; the
// connection blocks and sends small writes at once. Returns the descriptor, or -1 with the reason
// (the resolver's or the system's text) in error.
int ConnectTcp(const std::string& host, uint16_t port, int timeoutMs, std::string& error);
// One try of a stream transfer that never waits (and never raises SIGPIPE); as send/recv.
ssize_t SendSome(int fd, const void* data, size_t size);
ssize_t ReceiveSome(int fd, void* buffer, size_t size);
// Waits until the socket can be written (forWrite) or read; false when timeoutMs passed idle. An
// error counts as ready, so the next transfer reports it.
bool WaitReady(int fd, bool forWrite, int timeoutMs);

// Ends both directions of a connection, waking a thread blocked on it; the descriptor stays open.
void ShutdownConnection(int fd);
// Ends the sending direction (the peer reads end of input); receiving goes on.
void ShutdownSending(int fd);
// Closes a connection at once, dropping unsent data (no lingering close).
void CloseConnectionNow(int fd);

}  // namespace rp::platform
