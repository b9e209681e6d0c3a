#include "corewire/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include "corewire/framing.h"
#include "corewire/low_memory.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/net.h"

// The published state block (see shared/corewire_state_layout.h).
extern "C" {
__attribute__((visibility("default"))) rp::corewire_layout::CorewireState corewire_state = {
    {'C', 'W', 'S', 'T', 'A', 'T', 'E', '1'}, -1, 0, 0, 0, 0, 0, {0, 0}, {}};
}

namespace rp::corewire {
namespace {

using rp::corewire_layout::kBrowseEntries;
using rp::corewire_layout::kSessionFlagPassword;

constexpr uint16_t kBrowseRequest = 0x1010, kBrowseReply = 0x1011;
constexpr uint16_t kJoinRequest = 0x1020, kJoinReply = 0x1021;
constexpr uint16_t kCreatePlayer = 0x1030, kCreateReply = 0x1031;
constexpr uint16_t kDestroyPlayer = 0x1032, kDestroyReply = 0x1033;
constexpr uint16_t kLeave = 0x1040, kLeaveReply = 0x1041;
constexpr uint16_t kSessionClosed = 0x1052, kUsageMessage = 0x1060, kGameData = 0x1080;
constexpr uint16_t kPlayerJoined = 0x1050, kPlayerLeft = 0x1051, kSilence = 0x1053;
constexpr uint32_t kFirstPlayerId = 0x10000;
constexpr uint32_t kNoPlayer = 0xFFFFFFFFu;
constexpr size_t kMessageBuffer = 65536;
// Largest game payload that still fits one IPv4 UDP datagram with its 12-byte message header and
// the 4-byte frame header.
constexpr int32_t kMaxGamePayload = 65507 - 4 - 12;

const char* kDefaultUsageServer = "127.0.0.1";  // the service's usage server (override: env)
constexpr int kDefaultUsagePort = 2827;

std::string NewMessage(uint16_t type, size_t length) {
  std::string m(length, '\0');
  std::memcpy(m.data(), &type, 2);
  uint16_t l = static_cast<uint16_t>(length);
  std::memcpy(m.data() + 2, &l, 2);
  return m;
}
template <class T>
void PutAt(std::string& s, size_t at, T v) { std::memcpy(s.data() + at, &v, sizeof v); }
template <class T>
T GetAt(const std::vector<uint8_t>& b, size_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}


int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == 0) ? static_cast<int>(n) : fallback;
}

std::string FixedDate() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = time(nullptr);
  tm lt{};
  localtime_r(&t, &lt);
  char b[64];
  std::snprintf(b, sizeof b, "%s %s %2d %02d:%02d:%02d %04d", days[lt.tm_wday % 7], months[lt.tm_mon % 12],
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, lt.tm_year + 1900);
  return b;
}

uint64_t RealMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string CustomerId() {
  std::ifstream in("CUST_ID.DAT", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.size() > 15) line.resize(15);
  return line;
}

}  // namespace

Engine::Engine() {
  // The queues live as long as the engine; a session only empties them, so a game call that
  // races a session close never touches a freed queue.
  auto log = [this](const char* w, int c) { LogQueue(w, c); };
  hostIn_ = std::make_unique<MessageQueue>(log);
  hostOut_ = std::make_unique<MessageQueue>(log);
  clientIn_ = std::make_unique<MessageQueue>(log);
  clientOut_ = std::make_unique<MessageQueue>(log);
}

Engine::~Engine() {
  // The process is ending; stop the threads so none outlives the library.
  browseThread_ = {};
  joinThread_ = {};
  hostThread_ = {};
  clientThread_ = {};
}

uint32_t Engine::LibNow() const { return static_cast<uint32_t>(RealMs() * 1000 / secondMs_); }

int32_t Engine::CheckStarted() const {
  if (!initialised_) return CW_NOT_INITIALISED;
  if (!started_) return CW_NETWORK_NOT_STARTED;
  return CW_OK;
}

// ---------------------------------------------------------------- logging

void Engine::Log(const std::string& line) {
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
  std::memcpy(name, slot.record.data, 128);
  auto* c = FromLow32<TNetConnection>(slot.connection);
  std::string line = std::string(name) + " " + verb + " [" + platform::DottedText(c ? c->address : 0) + "] [id=";
  char b[64];
  std::snprintf(b, sizeof b, "%x]- ", slot.playerId);
  // The date text carries its own line end (the 24-character form plus "\n"), then the format's " \n".
  Log(line + b + FixedDate() + "\n \n");
}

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
  if (started_) CloseTCPIP();
  if (corewire_state.browseList) LowFree(FromLow32<void>(corewire_state.browseList));
  secondMs_ = static_cast<uint32_t>(std::max(1, EnvInt("RALLYPOINT_COREWIRE_SECOND_MS", 1000)));
  int port = EnvInt("RALLYPOINT_COREWIRE_PORT", 3874);
  recvPort_ = sendPort_ = port;
  dynamicPorts_ = false;
  hostKnown_ = false;
  role_ = 0;
  sessionOpen_ = false;
  messageBuffers_.assign(2 * kMessageBuffer, 0);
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
  LowFree(FromLow32<void>(corewire_state.browseList));
  corewire_state.browseList = 0;
  initialised_ = false;
  return r;
}

int32_t Engine::SetPorts(int32_t recvPort, int32_t sendPort) {
  std::lock_guard<std::recursive_mutex> g(api_);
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
      recvPort_ = sock.LocalPort();
      sock.SetSendBuffer(65536);
      int snd = sock.SendBufferSize(), rcv = 0;
      if (port != 0) {
        sock.SetReceiveBuffer(65536);
        rcv = sock.ReceiveBufferSize();
      }
      frameBufferSize_ = static_cast<size_t>(std::max({snd, rcv, 65536})) + 10;
      corewire_state.socket = sock.Release();
      return corewire_state.socket;
    }
    if (!dynamicPorts_ || err != EADDRINUSE) break;
    port = (port + 4096) & 0xFFFF;
  }
  return -1;
}

void Engine::CloseSocket() {
  int fd = corewire_state.socket;
  corewire_state.socket = -1;
  if (fd >= 0) close(fd);
}

void Engine::LoadCompression() {
  if (compressLib_.Loaded()) return;
  DIR* d = opendir(".");
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() == 11 && strncasecmp(n.c_str(), "CMPRSS", 6) == 0 && strcasecmp(n.c_str() + 8, ".so") == 0)
      names.push_back(n);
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
  if (!init || !comp || !exp) return;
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
  StopBrowse();
  if (hostName && *hostName) hostKnown_ = platform::ResolveIPv4(hostName, hostAddress_);
  if (started_) return CW_OK;
  if (OpenSocket() < 0) return CW_NETWORK_FAILED;
  started_ = true;
  LoadCompression();
  return CW_OK;
}

int32_t Engine::CloseTCPIP() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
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
  return n < 0 ? platform::SendErrorNumber(errno) : 0;
}

std::string Engine::BuildFrame(const std::string& payload, bool compress) {
  auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  if (compress && compress_) {
    thread_local std::vector<uint8_t> packed(65536);
    int bits = compress_(p, static_cast<int>(payload.size()), packed.data(), 65536);
    size_t bytes = bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0;
    if (bits > 0 && bytes <= 65536 && bytes + 10 < payload.size() + 4)
      return EncodeCompressedFrame(packed.data(), bytes);
  }
  return EncodePlainFrame(p, payload.size());
}

int Engine::SendFrame(const std::string& payload, uint32_t address, uint16_t port, bool compress) {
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
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      batch.count = n;
    }
    int i = batch.next++;
    const sockaddr_in& from = batch.from[i];
    if (batch.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;  // larger than any frame we accept
    {
      std::lock_guard<std::mutex> g(filterLock_);
      if (filter_.Blocked(from.sin_addr.s_addr)) continue;
    }
    size_t len = 0;
    ExpandFn expand;
    if (expand_) {
      auto fn = expand_;
      expand = [fn](const uint8_t* src, size_t, uint8_t* o, size_t cap) {
        return fn(src, o, static_cast<int>(cap));
      };
    }
    const uint8_t* frame = batch.data.data() + static_cast<size_t>(i) * kSlot;
    if (DecodeFrame(frame, batch.msgs[i].msg_len, out.data(), out.size(), len, expand) != 0) continue;
    if (len < 4) continue;
    d.payload.assign(out.begin(), out.begin() + static_cast<long>(len));
    d.address = from.sin_addr.s_addr;
    d.port = ntohs(from.sin_port);
    return true;
  }
}

void Engine::WaitPass(int realMs) { platform::WaitReadable(corewire_state.socket, &wake_, realMs); }

void Engine::Wake() { wake_.Signal(); }

int32_t Engine::SendPacket(const void* data, int32_t length, uint32_t address, int32_t port) {
  if (int32_t r = CheckStarted()) return r;
  if (length < 0 || (!data && length > 0)) return 10014;
  std::string payload(static_cast<const char*>(data), static_cast<size_t>(length));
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

// ---------------------------------------------------------------- browsing

int32_t Engine::EnumSessions(TSessionDesc* application, TEnumSessionsCallback callback, void* userValue) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!application || !callback) return CW_MISSING_ARGUMENT;
  if (sessionOpen_) return CW_SESSION_OPEN;
  if (browsing_) {
    auto* list = FromLow32<TBrowseEntry>(corewire_state.browseList);
    std::lock_guard<std::mutex> b(browseLock_);
    for (int i = 0; i < kBrowseEntries; ++i)
      if (list[i].inUse) callback(&list[i].session, userValue);
    return CW_BROWSING;
  }
  StopJoin();
  std::memcpy(browseAppId_, application->applicationId, 16);
  browseCallback_ = callback;
  browseUser_ = userValue;
  std::memset(FromLow32<void>(corewire_state.browseList), 0, sizeof(TBrowseEntry) * kBrowseEntries);
  browsing_ = true;
  browseThread_ = std::jthread([this](std::stop_token st) { BrowseThread(st); });
  return CW_OK;
}

int32_t Engine::StopEnumSessions() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!browsing_) return CW_NOT_BROWSING;
  StopBrowse();
  return CW_OK;
}

void Engine::StopBrowse() {
  browseThread_ = {};  // requests stop and joins
  browsing_ = false;
}

void Engine::BrowseThread(std::stop_token st) {
  try {
    auto* list = FromLow32<TBrowseEntry>(corewire_state.browseList);
    std::string request = NewMessage(kBrowseRequest, 20);
    std::memcpy(request.data() + 4, browseAppId_, 16);
    uint32_t target = hostKnown_ ? hostAddress_ : htonl(INADDR_BROADCAST);
    uint64_t lastTick = RealMs() / 20;
    uint64_t sinceSend = 51;
    while (!st.stop_requested()) {
      uint64_t tick = RealMs() / 20;
      sinceSend += tick - lastTick;
      lastTick = tick;
      if (sinceSend >= 51) {
        SendFrame(request, target, static_cast<uint16_t>(sendPort_), false);
        sinceSend = 0;
      }
      Datagram d;
      while (Receive(d)) {
        if (d.payload.size() != 260 || GetAt<uint16_t>(d.payload, 0) != kBrowseReply) continue;
        TSessionDesc desc;
        std::memcpy(&desc, d.payload.data() + 4, sizeof desc);
        if (std::memcmp(desc.applicationId, browseAppId_, 16) != 0) continue;
        std::lock_guard<std::mutex> b(browseLock_);
        int slot = -1;
        for (int i = 0; i < kBrowseEntries && slot < 0; ++i)
          if (list[i].inUse && list[i].address == d.address) slot = i;
        for (int i = 0; i < kBrowseEntries && slot < 0; ++i)
          if (!list[i].inUse) slot = i;
        if (slot < 0) continue;
        list[slot].address = d.address;
        list[slot].session = desc;
        list[slot].inUse = 1;
      }
      {
        std::lock_guard<std::mutex> b(browseLock_);
        for (int i = 0; i < kBrowseEntries; ++i)
          if (list[i].inUse && browseCallback_) browseCallback_(&list[i].session, browseUser_);
      }
      WaitPass(20);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------- hosting

TNetConnection* Engine::Connections() const { return FromLow32<TNetConnection>(corewire_state.connectionTable); }
TNetPlayerSlot* Engine::Slots() const { return FromLow32<TNetPlayerSlot>(corewire_state.playerSlotTable); }

void Engine::FreeSession() {
  std::lock_guard<std::mutex> r(recvPass_);
  std::lock_guard<std::mutex> g(tables_);
  if (auto* slots = Slots()) {
    for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i)
      LowFree(FromLow32<void>(slots[i].record.extraData));
    LowFree(slots);
  }
  LowFree(Connections());
  corewire_state.playerSlotTable = 0;
  corewire_state.connectionTable = 0;
  corewire_state.role = 0;
  role_ = 0;
  sessionOpen_ = false;
  usage_.reset();
  for (auto* q : {hostIn_.get(), hostOut_.get(), clientIn_.get(), clientOut_.get()}) q->Clear();
}

void Engine::ReadUsageSettings() {
  std::string server = kDefaultUsageServer;
  int port = kDefaultUsagePort;
  if (const char* env = std::getenv("RALLYPOINT_COREWIRE_USAGE_SERVER"); env && *env) {
    std::string e = env;
    size_t colon = e.rfind(':');
    server = e.substr(0, colon);
    if (colon != std::string::npos) port = std::atoi(e.c_str() + colon + 1);
  }
  std::ifstream in("GRIDMOORUSAGE.CFG", std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UsageSettings s = ParseUsageSettings(text);
    if (s.port >= 0) port = s.port;
    if (!s.address.empty()) server = s.address;
    if (s.hasMask) appId_.SetMask(s.mask);
  }
  uint32_t addr = 0;
  usageKnown_ = platform::ResolveIPv4(server, addr);
  usageServer_ = sockaddr_in{};
  usageServer_.sin_family = AF_INET;
  usageServer_.sin_addr.s_addr = addr;
  usageServer_.sin_port = htons(static_cast<uint16_t>(port));
}

void Engine::UsageSend(const std::string& payload) {
  if (!usageKnown_) return;
  SendFrame(payload, usageServer_.sin_addr.s_addr, ntohs(usageServer_.sin_port), false);
}

int32_t Engine::HostSession(TSessionDesc* session) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!session) return CW_MISSING_ARGUMENT;
  if (session->size != 256) return CW_BAD_DESCRIPTION;
  if (sessionOpen_) return CW_SESSION_OPEN;
  StopBrowse();
  StopJoin();
  FreeSession();
  TSessionDesc& desc = corewire_state.session;
  desc = *session;
  desc.curPlayers = 0;
  if (desc.password[0]) desc.flags |= kSessionFlagPassword;
  uint32_t max = desc.maxPlayers;
  void* slots = max ? LowAlloc(sizeof(TNetPlayerSlot) * max) : nullptr;
  void* conns = max ? LowAlloc(sizeof(TNetConnection) * max) : nullptr;
  if (!slots || !conns) {
    LowFree(slots);
    LowFree(conns);
    desc = TSessionDesc{};
    return CW_OUT_OF_MEMORY;
  }
  corewire_state.playerSlotTable = Low32(slots);
  corewire_state.connectionTable = Low32(conns);
  TNetConnection& own = Connections()[0];
  own.inUse = 1;
  own.address = 0xFFFFFFFFu;
  own.port = -1;
  ReadUsageSettings();
  usage_ = std::make_unique<UsageTable>([this](const std::string& p) { UsageSend(p); });
  sessionCycles_ = 0;
  lastSessionRecord_ = LibNow();
  sessionRecordMade_ = false;
  serverPlayerId_ = kNoPlayer;
  role_ = 1;
  corewire_state.role = 1;
  sessionOpen_ = true;
  hostThread_ = std::jthread([this](std::stop_token st) { HostThread(st); });
  return CW_OK;
}

int Engine::FindConnection(uint32_t address, uint16_t port) const {
  auto* c = Connections();
  for (uint32_t i = 1; c && i < corewire_state.session.maxPlayers; ++i)
    if (c[i].inUse && c[i].address == address && c[i].port == port) return static_cast<int>(i);
  return -1;
}

int Engine::FindPlayer(uint32_t playerId) const {
  auto* s = Slots();
  if (!s || playerId < kFirstPlayerId) return -1;
  uint32_t i = playerId - kFirstPlayerId;
  if (i >= corewire_state.session.maxPlayers || !s[i].inUse) return -1;
  return static_cast<int>(i);
}

int Engine::PlayerOfConnection(int connection) const {
  auto* s = Slots();
  uint32_t want = Low32(&Connections()[connection]);
  for (uint32_t i = 0; s && i < corewire_state.session.maxPlayers; ++i)
    if (s[i].inUse && s[i].connection == want) return static_cast<int>(i);
  return -1;
}

void Engine::RemovePlayer(int slot) {
  TNetPlayerSlot& s = Slots()[slot];
  std::string notice = NewMessage(kPlayerLeft, 8);
  PutAt(notice, 4, s.playerId);
  if (hostIn_) hostIn_->Put(notice.data(), notice.size(), 0, 0, true);
  LogPlayer("removed", s);
  if (auto* c = FromLow32<TNetConnection>(s.connection)) c->hasPlayer = 0;
  if (s.playerId == serverPlayerId_) serverPlayerId_ = kNoPlayer;
  LowFree(FromLow32<void>(s.record.extraData));
  s = TNetPlayerSlot{};
  if (corewire_state.session.curPlayers > 0) --corewire_state.session.curPlayers;
}

void Engine::UsagePlayerRecord(TNetPlayerSlot& s, uint16_t kind) {
  if (!usage_) return;
  auto* c = FromLow32<TNetConnection>(s.connection);
  usage_->Record(s.record.identity, kind, s.seconds, s.messages, s.cycles, c ? c->address : 0, appId_.Bytes(),
                 static_cast<uint16_t>(recvPort_), LibNow());
  s.seconds = s.messages = s.cycles = 0;
}

void Engine::RemoveConnection(int connection, bool silenceDrop) {
  TNetConnection& c = Connections()[connection];
  for (int p; (p = PlayerOfConnection(connection)) >= 0;) {
    TNetPlayerSlot& s = Slots()[p];
    if (silenceDrop) s.seconds = s.seconds > c.silentSeconds ? s.seconds - c.silentSeconds : 0;
    UsagePlayerRecord(s, kKindLeft);
    RemovePlayer(p);
  }
  c = TNetConnection{};
}

void Engine::HostDispatch(const Datagram& d) {
  const auto& m = d.payload;
  uint16_t type = GetAt<uint16_t>(m, 0);
  TSessionDesc& desc = corewire_state.session;
  auto reply = [&](const std::string& msg) { SendFrame(msg, d.address, d.port, false); };
  std::lock_guard<std::mutex> g(tables_);
  int conn = FindConnection(d.address, d.port);
  if (conn >= 0) Connections()[conn].silentSeconds = 0;
  switch (type) {
    case kBrowseRequest: {
      if (m.size() < 20 || std::memcmp(m.data() + 4, desc.applicationId, 16) != 0) return;
      if (conn >= 0 && Connections()[conn].hasPlayer) RemoveConnection(conn, false);
      std::string r = NewMessage(kBrowseReply, 260);
      TSessionDesc copy = desc;
      if (copy.flags & kSessionFlagPassword) std::memset(copy.password, 0, sizeof copy.password);
      std::memcpy(r.data() + 4, &copy, sizeof copy);
      reply(r);
      return;
    }
    case kJoinRequest: {
      if (m.size() < 20) return;
      std::string r = NewMessage(kJoinReply, 12);
      uint16_t result = 2, reason = 0;
      char password[65] = {};
      if (m.size() > 20) std::memcpy(password, m.data() + 20, std::min<size_t>(64, m.size() - 20));
      if (std::memcmp(m.data() + 4, desc.applicationId, 16) != 0) {
        reason = 2;
      } else if ((desc.flags & kSessionFlagPassword) &&
                 strncmp(password, desc.password, sizeof desc.password) != 0) {
        reason = 1;
      } else {
        int c = conn;
        for (uint32_t i = 1; c < 0 && i < desc.maxPlayers; ++i)
          if (!Connections()[i].inUse) c = static_cast<int>(i);
        if (c < 0) {
          reason = 3;
        } else {
          TNetConnection& nc = Connections()[c];
          if (!nc.inUse) nc = TNetConnection{1, d.address, 0, 0, 1, d.port};
          result = 1;
        }
      }
      PutAt(r, 4, result);
      PutAt(r, 6, reason);
      PutAt(r, 8, serverPlayerId_);
      reply(r);
      return;
    }
    case kCreatePlayer: {
      std::string r = NewMessage(kCreateReply, 12);
      PutAt(r, 4, uint32_t{1});
      PutAt(r, 8, kNoPlayer);
      if (conn < 0 || m.size() < 160) return reply(r);
      if (int p = PlayerOfConnection(conn); p >= 0) {
        PutAt(r, 4, uint32_t{0});
        PutAt(r, 8, Slots()[p].playerId);
        return reply(r);
      }
      TNetPlayerRecord rec;
      std::memcpy(&rec, m.data() + 8, sizeof rec);
      size_t extra = std::min<size_t>(rec.extraLength, m.size() - 160);
      int free = -1;
      for (uint32_t i = 0; free < 0 && i < desc.maxPlayers; ++i)
        if (!Slots()[i].inUse) free = static_cast<int>(i);
      void* copy = extra ? LowAlloc(extra) : nullptr;
      if (free < 0 || (extra && !copy)) {
        LowFree(copy);
        return reply(r);
      }
      if (extra) std::memcpy(copy, m.data() + 160, extra);
      TNetConnection& c = Connections()[conn];
      TNetPlayerSlot& s = Slots()[free];
      s = TNetPlayerSlot{};
      s.record = rec;
      s.record.extraData = Low32(copy);
      s.record.extraLength = static_cast<uint32_t>(extra);
      if (s.record.identity[0] == 0) {
        std::string id = AddressIdentity(c.address, static_cast<uint16_t>(c.port));
        std::memcpy(s.record.identity, id.data(), 16);
      }
      s.record.identity[15] = 0;
      s.remote = 1;
      s.inUse = 1;
      s.playerId = kFirstPlayerId + static_cast<uint32_t>(free);
      s.connection = Low32(&c);
      c.hasPlayer = 1;
      ++desc.curPlayers;
      PutAt(r, 4, uint32_t{0});
      PutAt(r, 8, s.playerId);
      reply(r);
      std::string notice = NewMessage(kPlayerJoined, 8);
      PutAt(notice, 4, s.playerId);
      hostIn_->Put(notice.data(), notice.size(), 0, 0, false);
      LogPlayer("joined", s);
      UsagePlayerRecord(s, kKindJoined);
      return;
    }
    case kDestroyPlayer: {
      std::string r = NewMessage(kDestroyReply, 8);
      uint32_t result = 1;
      int p = conn >= 0 ? PlayerOfConnection(conn) : -1;
      if (p >= 0 && Slots()[p].playerId == GetAt<uint32_t>(m, 4)) {
        UsagePlayerRecord(Slots()[p], kKindLeft);
        RemovePlayer(p);
        result = 0;
      }
      PutAt(r, 4, result);
      return reply(r);
    }
    case kLeave: {
      std::string r = NewMessage(kLeaveReply, 8);
      PutAt(r, 4, uint32_t{conn >= 0 ? 0u : 1u});
      if (conn >= 0) RemoveConnection(conn, false);
      return reply(r);
    }
    case kUsageMessage: {
      // Only the configured usage server may acknowledge records or ask about players.
      if (!usageKnown_ || d.address != usageServer_.sin_addr.s_addr || m.size() < 30 || !usage_) return;
      char identity[16];
      std::memcpy(identity, m.data() + 4, 16);
      uint32_t serverValue = GetAt<uint32_t>(m, 20), recordTime = GetAt<uint32_t>(m, 24);
      uint16_t subtype = GetAt<uint16_t>(m, 28);
      if (subtype == 13) {
        for (uint32_t i = 0; i < desc.maxPlayers; ++i) {
          TNetPlayerSlot& s = Slots()[i];
          if (!s.inUse || !s.remote || std::memcmp(s.record.identity, identity, 16) != 0) continue;
          auto* c = FromLow32<TNetConnection>(s.connection);
          // identity(16), 4 zero bytes, value 14, 2 zero bytes, server value, address
          std::string answer(32, '\0');
          std::memcpy(answer.data(), identity, 16);
          PutAt(answer, 20, uint16_t{14});
          PutAt(answer, 24, serverValue);
          PutAt(answer, 28, c ? c->address : 0u);
          UsageSend(answer);
          break;
        }
      } else if (subtype == 2) {
        usage_->Acknowledge(identity, recordTime, serverValue, LibNow());
      }
      return;
    }
    case kGameData: {
      if (conn < 0 || m.size() < 12) return;
      int p = PlayerOfConnection(conn);
      if (p < 0) return;
      TNetPlayerSlot& s = Slots()[p];
      ++s.messages;
      hostIn_->Put(m.data() + 8, m.size() - 12, s.playerId, 0, true);
      return;
    }
    default:
      return;
  }
}

void Engine::HostSecond() {
  std::lock_guard<std::mutex> g(tables_);
  TSessionDesc& desc = corewire_state.session;
  for (uint32_t i = 1; i < desc.maxPlayers; ++i) {
    TNetConnection& c = Connections()[i];
    if (!c.inUse) continue;
    if (++c.silentSeconds > 120) RemoveConnection(static_cast<int>(i), true);
  }
  for (uint32_t i = 0; i < desc.maxPlayers; ++i) {
    TNetPlayerSlot& s = Slots()[i];
    if (!s.inUse || !s.remote) continue;
    if (++s.seconds > 300) UsagePlayerRecord(s, kKindPeriodic);
  }
}

void Engine::HostThread(std::stop_token st) {
  try {
    uint32_t nextSecond = LibNow() + 1000;
    while (!st.stop_requested()) {
      HostReceivePass(true);
      FlushOutgoing(*hostOut_, serverCompression_);
      uint32_t now = LibNow();
      {
        std::lock_guard<std::mutex> g(tables_);
        usage_->Housekeeping(now, static_cast<uint16_t>(recvPort_));
        if (now - lastSessionRecord_ >= 300000) {
          uint32_t seconds = sessionRecordMade_ ? (now - lastSessionRecord_) / 1000 : 0;
          std::string id = SessionIdentity();
          usage_->Record(id.data(), kKindSession, seconds, 0, sessionCycles_, 0, appId_.Bytes(),
                         static_cast<uint16_t>(recvPort_), now);
          sessionCycles_ = 0;
          lastSessionRecord_ = now;
          sessionRecordMade_ = true;
        }
      }
      while (static_cast<int32_t>(LibNow() - nextSecond) >= 0) {
        HostSecond();
        nextSecond += 1000;
      }
      WaitPass(5);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------- joining

int32_t Engine::JoinSession(TSessionDesc* session) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!session) return CW_MISSING_ARGUMENT;
  if (session->size != 256) return CW_BAD_DESCRIPTION;
  if (joinRunning_) {
    int status = joinStatus_;
    if (status != CW_JOIN_PENDING) StopJoin();
    // A refused join leaves no session behind for the readers of the published state.
    if (status != CW_JOIN_PENDING && status != CW_OK) corewire_state.session = TSessionDesc{};
    return status;
  }
  if (sessionOpen_) return CW_SESSION_OPEN;
  auto* list = FromLow32<TBrowseEntry>(corewire_state.browseList);
  int entry = -1;
  {
    std::lock_guard<std::mutex> b(browseLock_);
    for (int i = 0; i < kBrowseEntries && entry < 0; ++i)
      if (list[i].inUse && std::memcmp(list[i].session.instanceId, session->instanceId, 16) == 0) entry = i;
  }
  if (entry < 0) return CW_SESSION_UNKNOWN;
  StopBrowse();
  FreeSession();
  corewire_state.session = *session;
  joinDesc_ = *session;
  if (recvPort_ != 0) {
    CloseSocket();
    if (OpenSocket() < 0) {
      started_ = false;
      return CW_NETWORK_FAILED;
    }
  }
  uint32_t address = list[entry].address;
  joinStatus_ = CW_JOIN_PENDING;
  joinRunning_ = true;
  joinThread_ = std::jthread([this, address](std::stop_token st) { JoinThread(st, address); });
  return CW_JOIN_PENDING;
}

void Engine::StopJoin() {
  joinThread_ = {};
  joinRunning_ = false;
}

int32_t Engine::CancelJoin() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (joinRunning_) {
    joinThread_ = {};
    joinRunning_ = false;
    // A join that completed meanwhile is left as a joined session.
    if (!sessionOpen_) corewire_state.session = TSessionDesc{};
  }
  return CW_OK;
}

void Engine::JoinThread(std::stop_token st, uint32_t address) {
  try {
    std::string request = NewMessage(kJoinRequest, 84);
    std::memcpy(request.data() + 4, joinDesc_.applicationId, 16);
    std::memcpy(request.data() + 20, joinDesc_.password, 63);
    uint64_t nextSend = 0;
    while (!st.stop_requested()) {
      Datagram d;
      while (Receive(d)) {
        if (d.payload.size() != 12 || GetAt<uint16_t>(d.payload, 0) != kJoinReply || d.address != address) continue;
        uint16_t result = GetAt<uint16_t>(d.payload, 4), reason = GetAt<uint16_t>(d.payload, 6);
        if (result == 1) {
          hostServerPlayerId_ = GetAt<uint32_t>(d.payload, 8);
          hostAddress_ = d.address;
          corewire_state.joinedHostAddress = d.address;
          clientIn_->Clear();
          clientOut_->Clear();
          sessionLost_ = false;
          role_ = 2;
          corewire_state.role = 2;
          sessionOpen_ = true;
          clientThread_ = std::jthread([this](std::stop_token s) { ClientThread(s); });
          joinStatus_ = CW_OK;
        } else {
          joinStatus_ = reason == 1 ? CW_WRONG_PASSWORD : reason == 3 ? CW_NO_FREE_SLOT : CW_WRONG_APPLICATION;
        }
        return;
      }
      uint64_t now = RealMs();
      if (now >= nextSend) {
        SendFrame(request, address, static_cast<uint16_t>(sendPort_), false);
        nextSend = now + secondMs_;
      }
      WaitPass(static_cast<int>(std::max<uint64_t>(1, nextSend - now)));
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------- client

void Engine::StopClient() { clientThread_ = {}; }

void Engine::FlushOutgoing(MessageQueue& q, bool compress) {
  std::unique_lock<std::mutex> l(sendPass_, std::try_to_lock);
  if (!l.owns_lock()) {
    Wake();  // the sender at work may already have looked; the thread takes what is left
    return;
  }
  // Up to kBatch queued messages leave in one system call; send errors are ignored here, as the
  // threads ignore them.
  constexpr int kBatch = 32;
  std::string frames[kBatch];
  sockaddr_in to[kBatch];
  iovec iov[kBatch];
  mmsghdr msgs[kBatch];
  MessageQueue::Message out;
  for (;;) {
    int n = 0;
    while (n < kBatch && q.Take(out)) {
      if (out.data.size() + 4 > frameBufferSize_) continue;
      frames[n] = BuildFrame(out.data, compress);
      to[n] = sockaddr_in{};
      to[n].sin_family = AF_INET;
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
    if (n == 0) return;
    int fd = corewire_state.socket;
    for (int done = 0; done < n && fd >= 0;) {
      int r = platform::SendDatagrams(fd, msgs + done, static_cast<unsigned>(n - done));
      if (r < 0 && errno == EINTR) continue;
      done += r > 0 ? r : 1;  // a datagram the socket refuses is skipped
    }
  }
}

void Engine::HostReceivePass(bool wait) {
  std::unique_lock<std::mutex> l(recvPass_, std::defer_lock);
  if (wait) l.lock(); else if (!l.try_lock()) return;
  if (role_ != 1 || !corewire_state.playerSlotTable) return;
  Datagram d;
  while (Receive(d)) HostDispatch(d);
}

void Engine::ClientReceivePass(bool wait) {
  std::unique_lock<std::mutex> l(recvPass_, std::defer_lock);
  if (wait) l.lock(); else if (!l.try_lock()) return;
  if (role_ != 2) return;
  Datagram d;
  while (Receive(d)) {
    if (d.address != hostAddress_) continue;
    silence_ = 0;
    uint16_t type = GetAt<uint16_t>(d.payload, 0);
    if (type == kCreateReply && createPending_) {
      createResult_ = GetAt<uint32_t>(d.payload, 4) == 1 ? CW_NO_FREE_SLOT : CW_OK;
      createdId_ = GetAt<uint32_t>(d.payload, 8);
      createPending_ = false;
    } else if (type == kDestroyReply && destroyPending_) {
      destroyPending_ = false;
    } else if (type == kLeaveReply && leavePending_) {
      leavePending_ = false;
    } else if (type == kSessionClosed && !sessionLost_) {
      std::string n = NewMessage(kSessionClosed, 4);
      clientIn_->Put(n.data(), n.size(), 0, 0, false);  // ordinary: game data may fill the important half
      sessionLost_ = true;
    } else if (type == kGameData && d.payload.size() >= 12) {
      clientIn_->Put(d.payload.data() + 8, d.payload.size() - 12, hostServerPlayerId_, 0, true);
    }
  }
}

void Engine::ClientThread(std::stop_token st) {
  try {
    silence_ = 0;
    uint32_t nextSecond = LibNow() + 1000;
    uint64_t lastTick = RealMs() / 10;
    uint64_t shared = 0, destroySince = 0, destroyTotal = 0, leaveSince = 0, leaveTotal = 0;
    bool destroyActive = false, leaveActive = false;
    uint16_t sendPort = static_cast<uint16_t>(sendPort_);
    auto toHost = [&](const std::string& m) { SendFrame(m, hostAddress_, sendPort, false); };
    while (!st.stop_requested()) {
      ClientReceivePass(true);
      FlushOutgoing(*clientOut_, false);
      if (!destroyPending_) destroyActive = false;
      if (!leavePending_) leaveActive = false;

      uint64_t tick = RealMs() / 10;
      uint64_t passes = tick - lastTick;
      lastTick = tick;
      shared += passes;
      {
        std::lock_guard<std::mutex> p(pendingLock_);
        if (createPending_ && shared > 100) {
          toHost(createMessage_);
          shared = 0;
        }
        if (destroyPending_) {
          if (!destroyActive) {
            destroyActive = true;
            destroySince = destroyTotal = 0;
            toHost(destroyMessage_);
          } else {
            destroySince += passes;
            destroyTotal += passes;
            if (destroyTotal >= 76) {
              destroyPending_ = false;
              destroyActive = false;
            } else if (destroySince >= 51) {
              toHost(destroyMessage_);
              destroySince = 0;
            }
          }
        }
        if (leavePending_) {
          if (!leaveActive) {
            leaveActive = true;
            leaveSince = leaveTotal = 0;
            toHost(NewMessage(kLeave, 4));
          } else {
            leaveSince += passes;
            leaveTotal += passes;
            if (leaveTotal >= 76) {
              leavePending_ = false;
              leaveActive = false;
            } else if (leaveSince >= 26) {
              toHost(NewMessage(kLeave, 4));
              leaveSince = 0;
            }
          }
        }
      }
      while (static_cast<int32_t>(LibNow() - nextSecond) >= 0) {
        nextSecond += 1000;
        if (sessionLost_) continue;
        uint32_t silence = ++silence_;
        if (silence >= 30 && silence % 15 == 0 && silence <= 120) {
          std::string n = NewMessage(kSilence, 8);
          PutAt(n, 4, silence);
          clientIn_->Put(n.data(), n.size(), 0, 0, false);
        }
        if (silence > 120) {
          std::string n = NewMessage(kSessionClosed, 4);
          clientIn_->Put(n.data(), n.size(), 0, 0, false);
          sessionLost_ = true;
        }
      }
      WaitPass(10);
    }
  } catch (...) {
  }
}

bool Engine::WaitFlag(const std::atomic<bool>& flag) {
  while (flag) {
    if (!sessionOpen_ || sessionLost_ || role_ != 2) return false;
    Wake();
    rp::platform::SleepMs(10);
  }
  return true;
}

// ---------------------------------------------------------------- players

int32_t Engine::CreatePlayer(uint32_t* playerId, TNetPlayerRecord* record, int32_t flags) {
  if (int32_t r = CheckStarted()) return r;
  if (!playerId || !record) return CW_MISSING_ARGUMENT;
  if (!sessionOpen_) return CW_NO_SESSION;
  auto* extra = FromLow32<const char>(record->extraData);
  uint32_t extraLength = extra ? record->extraLength : 0;
  if (extraLength > 65000) return CW_MISSING_ARGUMENT;
  if (role_ == 1) {
    std::lock_guard<std::mutex> g(tables_);
    TSessionDesc& desc = corewire_state.session;
    int free = -1;
    for (uint32_t i = 0; free < 0 && i < desc.maxPlayers; ++i)
      if (!Slots()[i].inUse) free = static_cast<int>(i);
    if (free < 0) return CW_NO_FREE_SLOT;
    void* copy = extraLength ? LowAlloc(extraLength) : nullptr;
    if (extraLength && !copy) return CW_OUT_OF_MEMORY;
    if (extraLength) std::memcpy(copy, extra, extraLength);
    TNetPlayerSlot& s = Slots()[free];
    s = TNetPlayerSlot{};
    s.record = *record;
    s.record.extraData = Low32(copy);
    s.record.extraLength = extraLength;
    s.inUse = 1;
    s.playerId = kFirstPlayerId + static_cast<uint32_t>(free);
    if (flags & 1) serverPlayerId_ = s.playerId;
    ++desc.curPlayers;
    *playerId = s.playerId;
    return CW_OK;
  }
  std::string m = NewMessage(kCreatePlayer, 160 + extraLength);
  {
    std::lock_guard<std::mutex> p(pendingLock_);
    PutAt(m, 4, ++createRequest_);
    TNetPlayerRecord rec = *record;
    std::memset(rec.identity, 0, sizeof rec.identity);
    std::string id = CustomerId();
    std::memcpy(rec.identity, id.data(), id.size());
    std::memcpy(m.data() + 8, &rec, sizeof rec);
    if (extraLength) std::memcpy(m.data() + 160, extra, extraLength);
    createMessage_ = m;
    createPending_ = true;
  }
  if (!WaitFlag(createPending_)) {
    createPending_ = false;
    return CW_NO_SESSION;
  }
  if (createResult_ != CW_OK) return createResult_;
  *playerId = createdId_;
  return CW_OK;
}

int32_t Engine::DestroyPlayer(uint32_t playerId) {
  if (int32_t r = CheckStarted()) return r;
  if (!sessionOpen_) return CW_NO_SESSION;
  if (role_ == 1) {
    std::lock_guard<std::mutex> g(tables_);
    int p = FindPlayer(playerId);
    if (p < 0) return CW_UNKNOWN_PLAYER;
    RemovePlayer(p);
    return CW_OK;
  }
  {
    std::lock_guard<std::mutex> p(pendingLock_);
    destroyMessage_ = NewMessage(kDestroyPlayer, 8);
    PutAt(destroyMessage_, 4, playerId);
    destroyPending_ = true;
  }
  WaitFlag(destroyPending_);
  destroyPending_ = false;
  return CW_OK;
}

int32_t Engine::GetPlayerName(uint32_t playerId, TNetPlayerRecord* record) {
  if (int32_t r = CheckStarted()) return r;
  if (!record) return CW_MISSING_ARGUMENT;
  if (!sessionOpen_) return CW_NO_SESSION;
  if (role_ != 1) return CW_OK;
  std::lock_guard<std::mutex> g(tables_);
  int p = FindPlayer(playerId);
  if (p < 0) return CW_UNKNOWN_PLAYER;
  std::memcpy(record, &Slots()[p].record, 136);
  return CW_OK;
}

void Engine::WriteDump() {
  std::string out = "CONNECTIONS\n\n";
  char b[256];
  std::lock_guard<std::mutex> g(tables_);
  uint32_t max = Slots() ? corewire_state.session.maxPlayers : 0;
  for (uint32_t i = 0; i < max; ++i) {
    const TNetConnection& c = Connections()[i];
    std::snprintf(b, sizeof b, "Slot %03d - InUse = %d - IP = %8x HasPlayer = %d RecTicks = %4d Remote = %d\n", i,
                  c.inUse, c.address, c.hasPlayer, c.silentSeconds, c.remote);
    out += b;
  }
  out += "PLAYERS\n\n";
  for (uint32_t i = 0; i < max; ++i) {
    const TNetPlayerSlot& s = Slots()[i];
    int cs = s.connection ? static_cast<int>((s.connection - corewire_state.connectionTable) / sizeof(TNetConnection)) : -1;
    std::snprintf(b, sizeof b, "Player %3d - InUse = %d - ID = %8x ConSlot = %3d Remote = %d\n", i, s.inUse,
                  s.playerId, cs, s.remote);
    out += b;
  }
  try {
    rp::platform::WriteFileAtomic("netdump.txt", out);
  } catch (...) {
  }
}

int32_t Engine::GetPlayerIPAddress(uint32_t playerId, uint32_t* address) {
  if (int32_t r = CheckStarted()) return r;
  if (playerId == 0xFFFFFFFFu && reinterpret_cast<intptr_t>(address) == -1) {
    WriteDump();
    return CW_UNKNOWN_PLAYER;
  }
  if (role_ != 1) return CW_HOST_ONLY;
  if (!address) return CW_MISSING_ARGUMENT;
  std::lock_guard<std::mutex> g(tables_);
  int p = FindPlayer(playerId);
  if (p < 0) return CW_UNKNOWN_PLAYER;
  auto* c = FromLow32<TNetConnection>(Slots()[p].connection);
  *address = c ? c->address : 0;
  return CW_OK;
}

int32_t Engine::GetServerId(uint32_t* playerId) {
  if (int32_t r = CheckStarted()) return r;
  if (!playerId) return CW_MISSING_ARGUMENT;
  *playerId = role_ == 2 ? hostServerPlayerId_ : serverPlayerId_;
  return CW_OK;
}

// ---------------------------------------------------------------- game messages

int32_t Engine::SendToClient(const void* data, int32_t length, uint32_t playerId) {
  if (int32_t r = CheckStarted()) return r;
  if (role_ != 1) return CW_HOST_ONLY;
  if (!data || length <= 0 || length > kMaxGamePayload) return CW_MISSING_ARGUMENT;
  uint32_t address;
  int32_t port;
  {
    std::lock_guard<std::mutex> g(tables_);
    int p = FindPlayer(playerId);
    if (p < 0) return CW_UNKNOWN_PLAYER;
    auto* c = FromLow32<TNetConnection>(Slots()[p].connection);
    if (!c) return CW_UNKNOWN_PLAYER;  // the host's own player has no connection to send to
    address = c->address;
    port = c->port;
  }
  std::string m = NewMessage(kGameData, static_cast<size_t>(length) + 12);
  std::memcpy(m.data() + 8, data, static_cast<size_t>(length));
  hostOut_->Put(m.data(), m.size(), address, static_cast<uint32_t>(port), false);
  FlushOutgoing(*hostOut_, serverCompression_);
  return CW_OK;
}

int32_t Engine::SendToServer(const void* data, int32_t length) {
  if (int32_t r = CheckStarted()) return r;
  if (role_ != 2) return CW_CLIENT_ONLY;
  if (!data || length <= 0 || length > kMaxGamePayload) return CW_MISSING_ARGUMENT;
  std::string m = NewMessage(kGameData, static_cast<size_t>(length) + 12);
  std::memcpy(m.data() + 8, data, static_cast<size_t>(length));
  clientOut_->Put(m.data(), m.size(), hostAddress_, static_cast<uint32_t>(sendPort_), false);
  FlushOutgoing(*clientOut_, false);
  return CW_OK;
}

int32_t Engine::GetMessage(void* buffer, int32_t* length, uint32_t* sender) {
  if (int32_t r = CheckStarted()) return r;
  if (!buffer || !length) return CW_MISSING_ARGUMENT;
  int role = role_;
  MessageQueue* q = role == 1 ? hostIn_.get() : role == 2 ? clientIn_.get() : nullptr;
  MessageQueue::Message m;
  if (!q) return CW_NO_MESSAGE;
  if (!q->Take(m)) {
    // Nothing handed over yet: send what the game queued and do a receive pass here, unless the
    // thread is doing either already.
    if (role == 1) {
      FlushOutgoing(*hostOut_, serverCompression_);
      HostReceivePass(false);
    } else {
      FlushOutgoing(*clientOut_, false);
      ClientReceivePass(false);
    }
    if (!q->Take(m)) return CW_NO_MESSAGE;
  }
  std::memcpy(buffer, m.data.data(), std::min(m.data.size(), kMessageBuffer));
  *length = static_cast<int32_t>(std::min(m.data.size(), kMessageBuffer));
  if (sender) *sender = m.peer;
  return CW_OK;
}

int32_t Engine::GameCycleNotify() {
  if (int32_t r = CheckStarted()) return r;
  if (role_ != 1) return CW_OK;
  std::lock_guard<std::mutex> g(tables_);
  for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i) {
    TNetPlayerSlot& s = Slots()[i];
    if (s.inUse && s.remote && s.connection) ++s.cycles;
  }
  ++sessionCycles_;
  return CW_OK;
}

int32_t Engine::SetOnlineAppIDString(const char* text) {
  if (int32_t r = CheckStarted()) return r;
  if (!text) return CW_MISSING_ARGUMENT;
  std::lock_guard<std::mutex> g(tables_);
  appId_.SetText(text);
  return CW_OK;
}

int32_t Engine::CloseSession() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!sessionOpen_) return CW_NO_SESSION;
  if (role_ == 1) {
    {
      std::lock_guard<std::mutex> t(tables_);
      std::string closed = NewMessage(kSessionClosed, 4);
      for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i) {
        TNetPlayerSlot& s = Slots()[i];
        if (!s.inUse || !s.remote) continue;
        if (auto* c = FromLow32<TNetConnection>(s.connection))
          SendFrame(closed, c->address, static_cast<uint16_t>(c->port), false);
      }
    }
    hostThread_ = {};
    {
      std::lock_guard<std::mutex> t(tables_);
      for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i)
        if (Slots()[i].inUse) RemovePlayer(static_cast<int>(i));
    }
  } else if (role_ == 2) {
    if (!sessionLost_) {
      leavePending_ = true;
      WaitFlag(leavePending_);
    }
    leavePending_ = false;
    StopClient();
    corewire_state.joinedHostAddress = 0;
  }
  FreeSession();
  corewire_state.session = TSessionDesc{};
  return CW_OK;
}

}  // namespace rp::corewire
