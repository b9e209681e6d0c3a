/*
 * Holds the engine's shared machinery: the published state block, start and shutdown of the
 * library and of the network, logging, the UDP socket, frame building and parsing, and the wait
 * used by the worker threads. Init allocates the browse list and reads the settings from the
 * environment. InitTCPIP opens the socket and loads an optional compression library, and
 * CloseTCPIP undoes both in reverse. Every thread receives through Receive, which filters, decodes
 * and batches datagrams, and sends through SendFrame or FlushOutgoing. WaitPass and
 * GameReadsSocket decide whether the game or a worker thread reads the socket.
 */
#include "corewire/engine.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "corewire/framing.h"
#include "corewire/low_memory.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text.h"

// The published state block (see shared/corewire_state_layout.h): exported by name from
// corewire.so; corewire.dll's link puts its section first, at its fixed offset from the load address.
extern "C" {
#ifdef _WIN32
// A separate section lets the Windows link place the block at its fixed offset from the load
// address.
__attribute__((section(".cwstate")))
#else
__attribute__((visibility("default")))
#endif
rp::corewire_layout::CorewireState corewire_state;
}

namespace {
// Marked at load, before any export can run.
[[maybe_unused]] const bool g_stateMarked = [] {
  // Runs during static initialisation, so the magic is present and the socket field reads -1
  // before any export is called.
  std::memcpy(corewire_state.magic, rp::corewire_layout::kStateMagic, sizeof corewire_state.magic);
  corewire_state.socket = -1;
  return true;
}();
}  // namespace

namespace rp::corewire {
namespace {

using rp::corewire_layout::kBrowseEntries;

// Returns fallback unless the variable holds a whole decimal number. For example "1200" gives
// 1200, while "12x" or an empty value gives fallback.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == 0) ? static_cast<int>(n) : fallback;
}

// Builds the date with English day and month names no matter what the locale is. The day of the
// month is padded to two characters.
std::string FixedDate() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const tm lt = rp::platform::LocalTimeNow();
  char b[64];
  std::snprintf(b, sizeof b, "%s %s %2d %02d:%02d:%02d %04d", days[lt.tm_wday % 7], months[lt.tm_mon % 12],
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, lt.tm_year + 1900);
  return b;
}

}  // namespace

// A steady clock, so intervals measured with it do not jump when the wall clock is set.
uint64_t RealMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void Engine::ThreadEnded(const char* thread, const std::exception* e) {
  // A thread that stops on an error leaves its job undone; the log says which and why.
  Log(std::string("***** ") + thread + " thread ended: " + (e ? e->what() : "unknown error") + " *****\n");
}

// Each queue reports its events through LogQueue.
Engine::Engine() {
  // The queues live as long as the engine; a session only empties them, so a game call that
  // races a session close never touches a freed queue.
  auto log = [this](const char* w, int c) { LogQueue(w, c); };
  hostIn_ = std::make_unique<MessageQueue>(log);
  hostOut_ = std::make_unique<MessageQueue>(log);
  clientIn_ = std::make_unique<MessageQueue>(log);
  clientOut_ = std::make_unique<MessageQueue>(log);
}

// Assigning an empty jthread requests stop and joins, so each thread has ended before the engine's
// members go away.
Engine::~Engine() {
  // The process is ending; stop the threads so none outlives the library.
  browseThread_ = {};
  joinThread_ = {};
  hostThread_ = {};
  clientThread_ = {};
}

// The role is mirrored into the published state so that readers of the block see it as well.
void Engine::SetRole(Role role) {
  role_ = role;
  corewire_state.role = static_cast<uint32_t>(role);
}

// Library milliseconds: real time scaled by secondMs_. With the default 1000 they match real
// milliseconds; with 500 library time runs twice as fast. The value is cut to 32 bits.
uint32_t Engine::LibNow() const { return static_cast<uint32_t>(RealMs() * 1000 / secondMs_); }

// CW_NOT_INITIALISED comes before CW_NETWORK_NOT_STARTED, so callers can tell which start call is
// missing.
int32_t Engine::CheckStarted() const {
  if (!initialised_) return CW_NOT_INITIALISED;
  if (!started_) return CW_NETWORK_NOT_STARTED;
  return CW_OK;
}

// ---------------------------------------------------------------- logging

void Engine::Log(const std::string& line) {
  // Without an open log file the line is dropped. Each line is flushed, so the log stays current.
  std::lock_guard<std::mutex> g(log_);
  if (!logFile_) return;
  std::fwrite(line.data(), 1, line.size(), logFile_);
  std::fflush(logFile_);
}

void Engine::LogQueue(const char* what, int count) {
  char b[128];
  std::snprintf(b, sizeof b, "\n***** %s [num msgs = %d] *****\n\n", what, count);
  Log(b);
}

void Engine::LogPlayer(const char* verb, const TNetPlayerSlot& slot) {
  if (!logFile_) return;
  char name[129] = {};
  // 128 name bytes go into a 129-byte zeroed buffer, so the name always ends within it.
  std::memcpy(name, slot.record.data, 128);
  auto* c = FromLow32<TNetConnection>(slot.connection);
  std::string line = std::string(name) + " " + verb + " [" + platform::DottedText(c ? c->address : 0) + "] [id=";
  char b[64];
  std::snprintf(b, sizeof b, "%x]- ", slot.playerId);
  // The date text carries its own line end (the 24-character form plus "\n"), then the format's " \n".
  Log(line + b + FixedDate() + "\n \n");
}

// Any open log is closed first, so a call with on zero simply stops logging. "wb" empties an
// existing file.
int32_t Engine::EnableLogFile(const char* fileName, int32_t on) {
  std::lock_guard<std::mutex> g(log_);
  if (logFile_) {
    std::fclose(logFile_);
    logFile_ = nullptr;
  }
  if (!on) return CW_OK;
  if (!fileName || !*fileName) return CW_LOG_FILE;
  logFile_ = std::fopen(fileName, "wb");
  return logFile_ ? CW_OK : CW_LOG_FILE;
}

// ---------------------------------------------------------------- life cycle

int32_t Engine::Init() {
  std::lock_guard<std::recursive_mutex> g(api_);
  // Calling Init again first closes the network and frees the previous browse list.
  if (started_) CloseTCPIP();
  if (corewire_state.browseList) LowFree(FromLow32<void>(corewire_state.browseList));
  // The library second and the default port can be set through the environment; a second shorter
  // than 1 ms becomes 1 ms.
  secondMs_ = static_cast<uint32_t>(std::max(1, EnvInt("RALLYPOINT_COREWIRE_SECOND_MS", 1000)));
  int port = EnvInt("RALLYPOINT_COREWIRE_PORT", 3874);
  recvPort_ = sendPort_ = port;
  dynamicPorts_ = false;
  hostKnown_ = false;
  role_ = Role::None;
  sessionOpen_ = false;
  messageBuffers_.assign(2 * kMessageBuffer, 0);
  // The list is allocated with LowAlloc and stored through Low32, the form the published state
  // block keeps.
  void* browse = LowAlloc(sizeof(TBrowseEntry) * kBrowseEntries);
  if (!browse) return CW_OUT_OF_MEMORY;
  corewire_state.browseList = Low32(browse);
  corewire_state.socket = -1;
  corewire_state.joinedHostAddress = 0;
  initialised_ = true;
  return CW_OK;
}

int32_t Engine::Close() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (!initialised_) return CW_NOT_INITIALISED;
  int32_t r = CloseTCPIP();
  messageBuffers_.clear();
  messageBuffers_.shrink_to_fit();
  // The list is freed after CloseTCPIP has stopped the browse and join threads that use it.
  LowFree(FromLow32<void>(corewire_state.browseList));
  corewire_state.browseList = 0;
  initialised_ = false;
  return r;
}

int32_t Engine::SetPorts(int32_t recvPort, int32_t sendPort) {
  std::lock_guard<std::recursive_mutex> g(api_);
  // Ports may be set before InitTCPIP: only a missing Init is refused. Values keep their low 16
  // bits (70000 becomes 4464) and take effect when the socket is next opened.
  if (int32_t r = CheckStarted(); r == CW_NOT_INITIALISED) return r;
  recvPort_ = recvPort & 0xFFFF;
  sendPort_ = sendPort & 0xFFFF;
  return CW_OK;
}

int32_t Engine::SetDynamicPortUsage(int32_t on) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (!initialised_) return CW_NOT_INITIALISED;
  dynamicPorts_ = on != 0;
  return CW_OK;
}

int32_t Engine::GetRecvPort(int32_t* port) {
  if (int32_t r = CheckStarted()) return r;
  if (!port) return CW_MISSING_ARGUMENT;
  *port = recvPort_;
  return CW_OK;
}

int32_t Engine::LoadIPFilterFile(const char* fileName) {
  if (!fileName) return CW_FILTER_FILE;
  // The file is loaded into a local filter first, so a failed load leaves the current filter in
  // place. The swap takes filterLock_, which Receive holds while it checks addresses.
  IpFilter f;
  if (!f.Load(fileName)) return CW_FILTER_FILE;
  std::lock_guard<std::mutex> g(filterLock_);
  filter_ = std::move(f);
  return CW_OK;
}

int Engine::OpenSocket() {
  platform::UdpSocket sock;
  try {
    sock = platform::UdpSocket::Open(true);
  } catch (const std::system_error&) {
    return -1;
  }
  sock.SetBroadcast();
  int port = recvPort_;
  // With dynamic ports every 16-bit step of 4096 is tried once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int err = sock.TryBind(htonl(INADDR_ANY), static_cast<uint16_t>(port));
    if (err == 0) {
      // With port 0 the system picks the port, and recvPort_ records the one it chose.
      recvPort_ = sock.LocalPort();
      sock.SetSendBuffer(65536);
      int snd = sock.SendBufferSize(), rcv = 0;
      // The receive buffer is enlarged only on a fixed port.
      if (port != 0) {
        sock.SetReceiveBuffer(65536);
        rcv = sock.ReceiveBufferSize();
      }
      // Frames may be as large as the biggest socket buffer, and never smaller than 65536, plus 10
      // bytes.
      frameBufferSize_ = static_cast<size_t>(std::max({snd, rcv, 65536})) + 10;
      corewire_state.socket = sock.Release();
      return corewire_state.socket;
    }
    // Only an address already in use, with dynamic ports on, moves to the next port. For example
    // 3874 goes to 7970, then 12066, wrapping within 16 bits.
    if (!dynamicPorts_ || !platform::IsAddressInUse(err)) break;
    port = (port + 4096) & 0xFFFF;
  }
  return -1;
}

void Engine::CloseSocket() {
  // The published field is cleared before the handle is closed, so Receive and SendRaw stop using
  // it.
  int fd = corewire_state.socket;
  corewire_state.socket = -1;
  if (fd >= 0) platform::CloseSocketHandle(fd);
}

void Engine::LoadCompression() {
  if (compressLib_.Loaded()) return;
  // "CMPRSS??.DLL", under the platform's library name.
  const std::string pattern = platform::LibraryFileName("CMPRSS??.DLL");
  DIR* d = opendir(".");
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (platform::MatchesFileMask(n, pattern)) names.push_back(n);
  }
  closedir(d);
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  platform::Library lib;
  try {
    lib = platform::Library("./" + names.front());
  } catch (const platform::LibraryError&) {
    return;  // no compression, as without the file
  }
  auto init = lib.Find<int (*)(void*)>("init_compression");
  auto comp = lib.Find<int (*)(const void*, int, void*, int)>("compress_buffer");
  auto exp = lib.Find<int (*)(const void*, void*, int)>("expand_buffer");
  // All three entry points must exist; otherwise the library is released and compression stays
  // off.
  if (!init || !comp || !exp) return;
  // init_compression is handed the compress entry point before any use.
  init(reinterpret_cast<void*>(comp));
  compressLib_ = std::move(lib);
  compress_ = comp;
  expand_ = exp;
}

void Engine::UnloadCompression() {
  compressLib_ = platform::Library();
  compress_ = nullptr;
  expand_ = nullptr;
}

int32_t Engine::InitTCPIP(const char* hostName) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (!initialised_) return CW_NOT_INITIALISED;
  // Browsing is stopped on every call, even when the network is already running.
  StopBrowse();
  // A given host name is looked up again each time; a failed lookup clears hostKnown_, and a
  // missing name leaves it as it was.
  if (hostName && *hostName) hostKnown_ = platform::ResolveIPv4(hostName, hostAddress_);
  // A second call while running only updates the host; the socket and compression stay as they
  // are.
  if (started_) return CW_OK;
  if (OpenSocket() < 0) return CW_NETWORK_FAILED;
  started_ = true;
  LoadCompression();
  return CW_OK;
}

int32_t Engine::CloseTCPIP() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  // The open session is closed first, while the socket can still carry its messages, and only then
  // are the threads stopped and the socket closed.
  if (sessionOpen_) CloseSession();
  StopBrowse();
  StopJoin();
  StopClient();
  hostThread_ = {};
  FreeSession();
  CloseSocket();
  started_ = false;
  UnloadCompression();
  return CW_OK;
}

// ---------------------------------------------------------------- sockets

int Engine::SendRaw(const std::string& frame, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  int fd = corewire_state.socket;
  if (fd < 0) return 10038;
  ssize_t n = platform::SendDatagram(fd, frame.data(), frame.size(), to);
  // Returns 0 on success, else the platform's error number for the failed send.
  return n < 0 ? platform::SendErrorNumber(errno) : 0;
}

std::string Engine::BuildFrame(const std::string& payload, bool compress) {
  auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  if (compress && compress_) {
    thread_local std::vector<uint8_t> packed(65536);
    // compress_buffer reports its output length in bits.
    int bits = compress_(p, static_cast<int>(payload.size()), packed.data(), 65536);
    size_t bytes = bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0;
    // The compressed form is used only when it is smaller. For example a 100-byte payload packed
    // into 600 bits gives 75 bytes, and 85 < 104, so the compressed frame is sent.
    if (bits > 0 && bytes <= 65536 && bytes + 10 < payload.size() + 4)
      return EncodeCompressedFrame(packed.data(), bytes);
  }
  return EncodePlainFrame(p, payload.size());
}

int Engine::SendFrame(const std::string& payload, uint32_t address, uint16_t port, bool compress) {
  // A payload whose frame would not fit in frameBufferSize_ is not sent at all.
  if (payload.size() + 4 > frameBufferSize_) return kErrMessageTooLong;
  return SendRaw(BuildFrame(payload, compress), address, port);
}

bool Engine::Receive(Datagram& d) {
  // Datagrams are fetched in batches (one system call for up to kBatch); every caller drains
  // until nothing is left, so a batch never outlives the pass that fetched it.
  constexpr int kBatch = 16;
  constexpr size_t kSlot = 65536;
  struct Batch {
    std::vector<uint8_t> data = std::vector<uint8_t>(kBatch * kSlot);
    mmsghdr msgs[kBatch] = {};
    iovec iov[kBatch] = {};
    sockaddr_in from[kBatch] = {};
    int count = 0, next = 0;
  };
  // Each thread has its own batch, so threads that receive at the same time never share buffers.
  thread_local Batch batch;
  thread_local std::vector<uint8_t> out(kMessageBuffer);
  for (;;) {
    if (batch.next >= batch.count) {
      batch.next = batch.count = 0;
      int fd = corewire_state.socket;
      if (fd < 0) return false;
      for (int i = 0; i < kBatch; ++i) {
        batch.iov[i] = {batch.data.data() + i * kSlot, kSlot};
        batch.msgs[i].msg_hdr = msghdr{};
        batch.msgs[i].msg_hdr.msg_name = &batch.from[i];
        batch.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        batch.msgs[i].msg_hdr.msg_iov = &batch.iov[i];
        batch.msgs[i].msg_hdr.msg_iovlen = 1;
      }
      int n = platform::ReceiveDatagrams(fd, batch.msgs, kBatch);
      // An interrupted receive is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      batch.count = n;
    }
    int i = batch.next++;
    const sockaddr_in& from = batch.from[i];
    // Datagrams cut short by the 65536-byte slot are skipped.
    if (batch.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;  // larger than any frame we accept
    {
      std::lock_guard<std::mutex> g(filterLock_);
      // Datagrams from addresses blocked by the loaded filter are dropped before decoding.
      if (filter_.Blocked(from.sin_addr.s_addr)) continue;
    }
    size_t len = 0;
    ExpandFn expand;
    // Compressed frames can only be expanded when the compression library is loaded.
    if (expand_) {
      auto fn = expand_;
      expand = [fn](const uint8_t* src, size_t, uint8_t* o, size_t cap) {
        return fn(src, o, static_cast<int>(cap));
      };
    }
    const uint8_t* frame = batch.data.data() + static_cast<size_t>(i) * kSlot;
    if (DecodeFrame(frame, batch.msgs[i].msg_len, out.data(), out.size(), len, expand) != 0) continue;
    // Payloads shorter than 4 bytes are skipped, so callers can always read a message type.
    if (len < 4) continue;
    d.payload.assign(out.begin(), out.begin() + static_cast<long>(len));
    d.address = from.sin_addr.s_addr;
    d.port = ntohs(from.sin_port);
    return true;
  }
}

bool Engine::GameReadsSocket() const {
  uint64_t polled = gamePolledMs_.load(std::memory_order_relaxed);
  // The game counts as the reader if it polled within the last kHandOverMs; zero means it never
  // did, or WaitFlag has handed the reading back.
  return polled != 0 && RealMs() - polled < kHandOverMs;
}

void Engine::WaitPass(int realMs) {
  uint64_t polled = gamePolledMs_.load(std::memory_order_relaxed);
  uint64_t now = RealMs();
  if (polled != 0 && now - polled < kHandOverMs) {
    // The game reads: wait for a wake-up or the end of the pass, at the latest until the game
    // has been quiet for the hand-over time.
    int left = static_cast<int>(polled + kHandOverMs - now);
    platform::WaitReadable(-1, &wake_, std::min(realMs, left));
    return;
  }
  // The thread wakes early when a datagram arrives or Wake is called.
  platform::WaitReadable(corewire_state.socket, &wake_, realMs);
}

void Engine::Wake() { wake_.Signal(); }

int32_t Engine::SendPacket(const void* data, int32_t length, uint32_t address, int32_t port) {
  if (int32_t r = CheckStarted()) return r;
  // A negative length, or a null buffer with data, is refused with code 10014.
  if (length < 0 || (!data && length > 0)) return 10014;
  std::string payload(static_cast<const char*>(data), static_cast<size_t>(length));
  // Raw packets go uncompressed to any address and port the caller gives.
  return SendFrame(payload, address, static_cast<uint16_t>(port), false);
}

int32_t Engine::EnableServerCompression(int32_t on) {
  serverCompression_ = on != 0;
  return CW_OK;
}
int32_t Engine::EnableClientCompression(int32_t on) {
  clientCompression_ = on != 0;
  return CW_OK;
}

void Engine::FlushOutgoing(MessageQueue& q, bool compress) {
  // One sender at a time. A caller that finds the pass taken leaves its message to the sender at
  // work, which looks at the queue again after letting go of the pass.
  std::unique_lock<std::mutex> l(sendPass_, std::try_to_lock);
  if (!l.owns_lock()) return;
  // Up to kBatch queued messages leave in one system call; send errors are ignored here, as the
  // threads ignore them.
  constexpr int kBatch = 32;
  std::string frames[kBatch];
  sockaddr_in to[kBatch];
  iovec iov[kBatch];
  mmsghdr msgs[kBatch];
  thread_local MessageQueue::Message out;
  for (;;) {
    int n = 0;
    while (n < kBatch && q.Take(out)) {
      // Oversized messages are dropped from the queue, not sent.
      if (out.data.size() + 4 > frameBufferSize_) continue;
      frames[n] = BuildFrame(out.data, compress);
      to[n] = sockaddr_in{};
      to[n].sin_family = AF_INET;
      // Each queued message carries its destination: peer is the address and value the port.
      to[n].sin_addr.s_addr = out.peer;
      to[n].sin_port = htons(static_cast<uint16_t>(out.value));
      iov[n] = {frames[n].data(), frames[n].size()};
      msgs[n] = mmsghdr{};
      msgs[n].msg_hdr.msg_name = &to[n];
      msgs[n].msg_hdr.msg_namelen = sizeof to[n];
      msgs[n].msg_hdr.msg_iov = &iov[n];
      msgs[n].msg_hdr.msg_iovlen = 1;
      ++n;
    }
    if (n == 0) {
      l.unlock();
      // After letting go of the pass the queue is checked again; a message queued meanwhile would
      // otherwise wait for the next flush.
      if (q.Count() == 0) return;
      // Queued while this pass held the lock, by a caller that left it to us.
      l = std::unique_lock<std::mutex>(sendPass_, std::try_to_lock);
      if (!l.owns_lock()) return;
      continue;
    }
    int fd = corewire_state.socket;
    // Sending stops when the socket is closed; the messages already taken are then lost.
    for (int done = 0; done < n && fd >= 0;) {
      int r = platform::SendDatagrams(fd, msgs + done, static_cast<unsigned>(n - done));
      if (r < 0 && errno == EINTR) continue;
      done += r > 0 ? r : 1;  // a datagram the socket refuses is skipped
    }
  }
}

}  // namespace rp::corewire
