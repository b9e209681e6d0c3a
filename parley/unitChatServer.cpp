/*
 * TChatServer reads a configuration file and runs one TChatServerInstance per configured section,
 * keeping a shared ban list and log file for all of them. A publisher thread tells each instance's
 * publishing server its name and counts every publishInterval. Each instance owns one UDP socket
 * and three threads. The listener decodes datagrams and handles them under work_; the sender fans
 * queued lines out to a channel's users; the reaper drops idle users, also under work_. The lists_
 * lock guards users_ and channels_ for readers such as the sender, while queueLock_ and
 * queueEvent_ hand encoded lines from request handling to the sender.
 */
#include "parley/unitChatServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "parley/chat_server_text.h"
#include "platform/data_folder.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/version_resource.h"

namespace rp {

using chat::ReplaceFirst;
using chat::SplitFirst;
using platform::SameText;
using platform::Trim;

// Formats local time as year-month-day hour:minute:second, zero padded, for ban lines and log
// entries.
std::string FormatChatTime(ChatTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

constexpr const char* kLobbyName = "Lobby";

std::string ProgramVersion(const std::string& programPath) {
  try {
    auto block = platform::ReadVersionBlock(programPath);
    if (block) {
      auto v = platform::QueryVersionValue(*block, "\\StringFileInfo\\040904E4\\FileVersion");
      if (v) return *v;
    }
  } catch (const std::exception&) {
  }
  // Used when the executable has no readable version string, or reading it throws.
  return "0.0.0.0";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TChatServer

TChatServer::TChatServer(std::string configPath, ChatServerOptions options)
    : configPath_(std::move(configPath)), options_(std::move(options)) {
  // Each empty option gets a default here, so every later use can rely on it being set.
  if (options_.programPath.empty()) options_.programPath = platform::ExecutablePath();
  if (options_.version.empty()) options_.version = ProgramVersion(options_.programPath);
  if (options_.dataDir.empty()) options_.dataDir = platform::DataFolder();
  options_.dataDir = platform::IncludeTrailingDelimiter(options_.dataDir);
  if (options_.libraryDirs.empty()) options_.libraryDirs = platform::LibraryFolders();
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  if (!platform::FileExists(configPath_))
    throw std::runtime_error("Unable to locate chat configuration: " + configPath_);
  // Bans load before the section check, so a config without [Chat] still throws only after any ban
  // file is read.
  LoadBans();
  if (!platform::IniFile(configPath_).SectionExists("Chat"))
    throw std::runtime_error("Chat section not found in configuration: " + configPath_);
  // The publisher starts last, so it sees fully set options.
  publisher_ = std::jthread([this](std::stop_token st) { PublishLoop(st); });
}

TChatServer::~TChatServer() {
  // The publisher stops before the instances do, so no publish starts while the server is being
  // taken down.
  publisher_.request_stop();
  if (publisher_.joinable()) publisher_.join();
  Stop();
}

static std::string ChangeExt(const std::string& path, const std::string& ext) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot counts as an extension only after the last slash: "a.b/parley" with ".log" gives
  // "a.b/parley.log", while "parley.exe" gives "parley.log".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + ext;
  return path + ext;
}

// parley.ban and parley.log: named after the program, in its data folder.
std::string TChatServer::OwnFilePath(const std::string& ext) const {
  // Only the program's file name, without its directory, is placed in the data folder.
  return options_.dataDir +
         ChangeExt(options_.programPath.substr(platform::DirectoryOf(options_.programPath).size()), ext);
}
std::string TChatServer::BanFilePath() const { return OwnFilePath(".ban"); }
std::string TChatServer::LogFilePath() const { return OwnFilePath(".log"); }

void TChatServer::Start() {
  // Running instances are stopped first, so they release their ports before the new ones bind.
  Stop();
  platform::IniFile ini(configPath_);
  std::vector<std::string> sections;
  std::string list = ini.ReadString("Chat", "Instances", "");
  size_t start = 0;
  // "Instances=a, b,,c" gives the sections Chat:a, Chat:b and Chat:c, with blank names skipped; an
  // empty list leaves only [Chat].
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!name.empty()) sections.push_back("Chat:" + name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (sections.empty()) sections.push_back("Chat");
  std::vector<std::unique_ptr<TChatServerInstance>> started;
  for (const auto& s : sections) {
    auto inst = std::make_unique<TChatServerInstance>(*this, s);
    // If an instance fails to start, the exception leaves this call; instances already built in
    // started are destroyed, and instances_ stays empty.
    inst->Start();
    started.push_back(std::move(inst));
  }
  std::lock_guard<std::mutex> g(instancesLock_);
  instances_ = std::move(started);
}

void TChatServer::Stop() {
  std::vector<std::unique_ptr<TChatServerInstance>> old;
  {
    std::lock_guard<std::mutex> g(instancesLock_);
    old.swap(instances_);
  }
  // Instances are terminated outside the lock, so PublishAll is never blocked behind thread joins.
  for (auto& i : old) i->Terminate();
}

std::vector<TChatServerInstance*> TChatServer::Instances() const {
  std::lock_guard<std::mutex> g(instancesLock_);
  std::vector<TChatServerInstance*> out;
  for (auto& i : instances_) out.push_back(i.get());
  return out;
}

void TChatServer::LoadBans() {
  std::unique_lock<std::shared_mutex> g(banLock_);
  bannedAddresses_.clear();
  banLines_.clear();
  std::string bytes;
  try {
    bytes = platform::ReadFileBytes(BanFilePath());
  } catch (const std::exception&) {
    return;  // no ban file yet
  }
  for (auto& line : platform::SplitLines(bytes)) {
    if (Trim(line).empty()) continue;
    banLines_.push_back(line);
    size_t tab = line.find('\t');
    std::string addr = tab == std::string::npos ? Trim(line) : line.substr(0, tab);
    // Sorted insertion keeps bannedAddresses_ ordered for IsBanned's binary search; each line's
    // address is the text before its first tab.
    bannedAddresses_.insert(std::lower_bound(bannedAddresses_.begin(), bannedAddresses_.end(), addr), addr);
  }
}

bool TChatServer::IsBanned(const std::string& address) const {
  std::shared_lock<std::shared_mutex> g(banLock_);
  return std::binary_search(bannedAddresses_.begin(), bannedAddresses_.end(), address);
}

void TChatServer::AddBan(const std::string& userName, const std::string& address) {
  std::unique_lock<std::shared_mutex> g(banLock_);
  auto it = std::lower_bound(bannedAddresses_.begin(), bannedAddresses_.end(), address);
  // An address that is already banned adds no second line.
  if (it != bannedAddresses_.end() && *it == address) return;
  bannedAddresses_.insert(it, address);
  // The name comes from the user: a tab or line break in it must not add fields or ban lines.
  std::string name = userName;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  // A ban line reads address, name and time, tab-separated; the whole file is rewritten with CRLF
  // line ends.
  banLines_.push_back(address + "\t" + name + "\t" + FormatChatTime(Now()));
  try {
    // A failing write is ignored; the ban still holds in memory until the next LoadBans.
    platform::WriteFileAtomic(BanFilePath(), platform::JoinLinesCrLf(banLines_));
  } catch (const std::exception&) {
  }
}

void TChatServer::Log(const std::string& className, const std::string& text) {
  std::lock_guard<std::mutex> g(logLock_);
  // Each entry is the time and class name, the text, and a line of 32 dashes, each ending in CRLF.
  std::string entry = FormatChatTime(Now()) + ": " + className + "\r\n" + text + "\r\n" + std::string(32, '-') + "\r\n";
  // The file is opened for each entry in append mode, so entries from several threads under
  // logLock_ never overlap.
  int fd = ::open(LogFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, entry.data(), entry.size());
  (void)w;
  ::close(fd);
}

void TChatServer::PublishAll() {
  // Held throughout, so Stop cannot free an instance while it is publishing.
  std::lock_guard<std::mutex> g(instancesLock_);
  for (auto& inst : instances_) {
    try {
      inst->Publish();
    } catch (const std::exception& e) {
      // One instance's publishing error is logged and does not stop the others.
      Log("TChatServer", e.what());
    }
  }
}

void TChatServer::PublishLoop(std::stop_token st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  while (!st.stop_requested()) {
    // The predicate is never true, so each wait ends at the interval or at a stop request, and the
    // next check tells the two apart.
    if (cv.wait_for(lk, st, options_.publishInterval, [] { return false; })) break;
    if (st.stop_requested()) break;
    PublishAll();
  }
}

// ---------------------------------------------------------------------------------------------
// TChatServerInstance

TChatServerInstance::TChatServerInstance(TChatServer& owner, std::string section)
    : owner_(owner), section_(std::move(section)) {}

TChatServerInstance::~TChatServerInstance() { Terminate(); }

void TChatServerInstance::Start() {
  version_ = owner_.Options().version;
  // The lobby comes first with id 0, so channels_.front() is the lobby and configured channels get
  // ids from 1.
  channels_.push_back(TChatChannel{kLobbyName, 0, ""});
  ReadConfiguration();

  platform::IniFile ini(owner_.ConfigPath());
  // Port 7116 is used when ListenPort is absent; 0 lets the system pick, and boundPort_ records
  // the real port.
  int32_t port = ini.ReadInteger(section_, "ListenPort", 7116);
  // Cut to 16 bits, a value out of range would silently bind some other port.
  if (port < 0 || port > 65535)
    throw std::runtime_error("Invalid ListenPort " + std::to_string(port) + " in section [" + section_ + "]");
  socket_ = platform::UdpSocket::Open();
  socket_.Bind(owner_.Options().listenAddress, port);
  boundPort_ = socket_.LocalPort();

  LoadExtenders(ini.ReadString(section_, "Extenders", ""));
  // Threads start only after the socket is bound and the configuration read, since all three use
  // them.
  listener_ = std::jthread([this](std::stop_token st) { ListenerLoop(st); });
  sender_ = std::jthread([this](std::stop_token st) { SenderLoop(st); });
  reaper_ = std::jthread([this](std::stop_token st) { ReaperLoop(st); });
}

void TChatServerInstance::Terminate() {
  for (auto* t : {&listener_, &sender_, &reaper_}) t->request_stop();
  // One wake is enough: it ends the listener's wait, while the sender and reaper wait on condition
  // variables that the stop request itself wakes.
  wake_.Signal();
  for (auto* t : {&listener_, &sender_, &reaper_})
    if (t->joinable()) t->join();
  UnloadExtenders();
  socket_.Close();
}

void TChatServerInstance::ReadConfiguration() {
  platform::IniFile ini(owner_.ConfigPath());
  joinPassword_ = ini.ReadString(section_, "JoinPassword", "");
  publishingServer_ = ini.ReadString(section_, "PublishingServer", "");
  publishedName_ = ini.ReadString(section_, "PublishedName", "");
  chatNotice_ = ini.ReadString(section_, "ChatNotice", "");
  chatRules_ = ini.ReadString(section_, "ChatRules", "");
  // Missing keys keep the current values, and both limits are raised to at least 1.
  loginsPerSecond_ = std::max(1, ini.ReadInteger(section_, "LoginsPerSecond", loginsPerSecond_));
  maxUsersPerAddress_ = std::max(1, ini.ReadInteger(section_, "MaxUsersPerAddress", maxUsersPerAddress_));
  int32_t count = ini.ReadInteger(section_, "ChannelCount", 0);
  for (int32_t i = 1; i <= count; ++i) {
    std::string entry = ini.ReadString(section_, "Channel" + std::to_string(i), "");
    if (Trim(entry).empty()) continue;
    auto [name, password] = SplitFirst(entry, ',');
    // "Channel1=Games, secret" gives channel Games with password secret, the text split at its
    // first comma and both parts trimmed.
    channels_.push_back(TChatChannel{Trim(name), ++nextChannelId_, Trim(password)});
  }
}

int TChatServerInstance::UserCount() const {
  std::shared_lock<std::shared_mutex> g(lists_);
  return static_cast<int>(users_.size());
}

std::string TChatServerInstance::ServingText() const {
  std::string text = platform::DottedText(owner_.Options().listenAddress) + ":" + std::to_string(boundPort_) +
                     " (instance " + section_ + "; channels ";
  std::shared_lock<std::shared_mutex> g(lists_);
  for (size_t i = 0; i < channels_.size(); ++i) text += (i ? ", " : "") + channels_[i].name;
  return text + ")";
}

int TChatServerInstance::ChannelCount() const {
  std::shared_lock<std::shared_mutex> g(lists_);
  return static_cast<int>(channels_.size());
}

// ---- threads --------------------------------------------------------------------------------

void TChatServerInstance::ListenerLoop(std::stop_token st) {
  std::string buf(kChatServerBufferSize, '\0');
  while (!st.stop_requested()) {
    // The wait times out every 1.5 s so a stop request is seen even without a wake.
    platform::Readiness ready = platform::WaitReadable(socket_.Fd(), &wake_, 1500);
    if (st.stop_requested()) break;
    if (ready != platform::Readiness::Readable) continue;
    // Take everything that is waiting before polling again.
    while (!st.stop_requested()) {
      sockaddr_in from{};
      ssize_t got = platform::ReceiveDatagram(socket_.Fd(), buf.data(), buf.size(), from);
      if (got < 0) {
        // The socket has been drained, so the outer loop waits again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // An ICMP "port unreachable" from an earlier send is no error of ours.
        if (errno == ECONNREFUSED || errno == EINTR) continue;
        owner_.Log("TChatListenerThread", std::strerror(errno));
        return;
      }
      auto d = DecodeChatDatagram(std::string_view(buf.data(), static_cast<size_t>(got)));
      if (!d) continue;
      // work_ serialises request handling with ReapIdleUsers, so a user cannot be reaped halfway
      // through a request.
      std::lock_guard<std::mutex> g(work_);
      try {
        ProcessMessage(*d, from);
      } catch (const std::exception& e) {
        char kind[16];
        // The kind is logged as four hex digits: kind 10 appears as 000A.
        std::snprintf(kind, sizeof kind, "%04X", static_cast<unsigned>(d->kind) & 0xFFFFu);
        owner_.Log("TChatListenerThread", std::string("ProcessMessage( ") + kind + " ): " + e.what());
      }
      current_.reset();
    }
  }
}

void TChatServerInstance::SenderLoop(std::stop_token st) {
  try {
    std::deque<std::pair<int32_t, std::string>> items;
    std::vector<iovec> data;
    std::vector<mmsghdr> batch;
    while (!st.stop_requested()) {
      {
        std::unique_lock<std::mutex> lk(queueLock_);
        // The wait also ends on a stop request; the loop condition then exits.
        if (!queueEvent_.wait_for(lk, st, std::chrono::milliseconds(1000), [this] { return !queue_.empty(); }))
          continue;
        // Everything queued goes out in this pass, in order.
        items.swap(queue_);
      }
      // The shared lock keeps users_ and each user's address fixed while the messages point into
      // them.
      std::shared_lock<std::shared_mutex> g(lists_);
      // Few system calls for many recipients: fan-out to a large channel is the hot path.
      data.clear();
      batch.clear();
      // Reserving keeps data from reallocating, so each message's msg_iov pointer into it stays
      // valid until sending ends.
      data.reserve(items.size());
      for (auto& [channel, bytes] : items) {
        data.push_back(iovec{bytes.data(), bytes.size()});
        // Every user in the line's channel gets one message: 3 lines to a channel of 2 users make
        // 6.
        for (const auto& u : users_) {
          if (u->channelId != channel) continue;
          mmsghdr m{};
          m.msg_hdr.msg_name = &u->address;
          m.msg_hdr.msg_namelen = sizeof u->address;
          m.msg_hdr.msg_iov = &data.back();
          m.msg_hdr.msg_iovlen = 1;
          batch.push_back(m);
        }
      }
      for (size_t off = 0; off < batch.size();) {
        int sent = platform::SendDatagrams(socket_.Fd(), batch.data() + off,
                                           static_cast<unsigned>(std::min<size_t>(batch.size() - off, 1024)));
        // A recipient that cannot be reached is skipped; the others still get the line.
        off += sent > 0 ? static_cast<size_t>(sent) : 1;
      }
      g.unlock();
      items.clear();
    }
  } catch (const std::exception& e) {
    owner_.Log("TChatSenderThread", e.what());
  }
}

void TChatServerInstance::ReaperLoop(std::stop_token st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  try {
    while (!st.stop_requested()) {
      if (cv.wait_for(lk, st, owner_.Options().reapInterval, [] { return false; })) break;
      if (st.stop_requested()) break;
      // The loop exits the same way as PublishLoop's.
      ReapIdleUsers();
    }
  } catch (const std::exception& e) {
    owner_.Log("TChatServerInstance", e.what());
  }
}

void TChatServerInstance::ReapIdleUsers() {
  std::lock_guard<std::mutex> g(work_);
  ChatTime now = owner_.Now();
  // Users are visited from the end, so removing the current one never skips another.
  for (size_t i = users_.size(); i-- > 0;) {
    // The index is checked again because the list can shrink during the pass.
    if (i >= users_.size()) continue;
    // A copy of the pointer keeps the user alive through LeaveChannel and RemoveUser.
    UserPtr u = users_[i];
    if (now - u->lastActivity <= owner_.Options().idleLimit) continue;
    if (u->channelId >= 0) LeaveChannel(u);
    RemoveUser(u);
  }
}

void TChatServerInstance::Publish() {
  uint32_t addr = 0;
  // Without a dotted IPv4 publishing server, nothing is published.
  if (!platform::ParseIPv4(publishingServer_, addr)) return;
  std::string text;
  {
    std::shared_lock<std::shared_mutex> g(lists_);
    text = publishedName_ + "\tversion=" + version_ + "\tusers=" + std::to_string(users_.size()) +
           "\tchannels=" + std::to_string(channels_.size()) + "\tpassworded=" + (joinPassword_.empty() ? "0" : "1") +
           "\t";
  }
  // A terminating NUL goes in the datagram too.
  text.push_back('\0');
  sockaddr_in to = platform::IPv4Endpoint(addr, owner_.Options().publishPort);
  if (platform::SendDatagram(socket_.Fd(), text.data(), text.size(), to) < 0)
    throw std::system_error(errno, std::generic_category(), "publishing");
}

// ---- request handling ----------------------------------------------------------------------

TChatServerInstance::UserPtr TChatServerInstance::FindUser(int32_t id) const {
  for (const auto& u : users_)
    if (u->id == id) return u;
  return nullptr;
}

// A datagram acts for a user only when it comes from where that user logged in from.
TChatServerInstance::UserPtr TChatServerInstance::FindSender(const ChatDatagram& d, const sockaddr_in& from) const {
  UserPtr u = FindUser(d.userId);
  // A matching id sent from another endpoint finds no user, so the datagram is ignored.
  if (u && !platform::SameEndpoint(u->address, from)) return nullptr;
  return u;
}

TChatChannel* TChatServerInstance::FindChannel(const std::string& name) {
  for (auto& c : channels_)
    if (SameText(c.name, name)) return &c;
  return nullptr;
}

TChatChannel* TChatServerInstance::FindChannelById(int32_t id) {
  for (auto& c : channels_)
    if (c.id == id) return &c;
  return nullptr;
}

std::string TChatServerInstance::ChannelName(int32_t id) {
  TChatChannel* c = FindChannelById(id);
  return c ? c->name : std::string();
}

void TChatServerInstance::ProcessMessage(const ChatDatagram& d, const sockaddr_in& from) {
  if (d.kind != ckLogin && d.kind != ckLogout) {
    // A user's first datagram other than a login or logout proves that user; the client's Ping
    // after its login reply does this.
    if (UserPtr u = FindSender(d, from); u && !u->proven) ProveUser(u);
  }
  switch (d.kind) {
    case ckPing: {
      UserPtr u = FindSender(d, from);
      if (!u) return;
      u->lastActivity = owner_.Now();
      // keepAlive is copied into the sequence of that user's later channel lines.
      u->keepAlive += 1;
      SendDirect(u->address, ckPing, u->id, "", "");
      return;
    }
    case ckLogin: HandleLogin(d, from); return;
    case ckLogout: {
      UserPtr u = FindSender(d, from);
      if (!u) return;
      if (u->channelId >= 0) LeaveChannel(u);
      RemoveUser(u);
      return;
    }
    case ckSay: {
      UserPtr u = FindSender(d, from);
      if (!u) return;
      u->lastActivity = owner_.Now();
      // A user not yet in a channel speaks in the lobby.
      SayInChannel(u, u->channelId < 0 ? 0 : u->channelId, d.text);
      return;
    }
    case ckPrivate: {
      UserPtr u = FindSender(d, from);
      if (!u) return;
      bool tab = false;
      auto [target, message] = SplitFirst(d.text, '\t', &tab);
      if (!tab) return;
      for (const auto& t : users_) {
        // The target must share the sender's channel and match its name exactly; otherwise nothing
        // is sent.
        if (t->channelId != u->channelId || t->name != target) continue;
        SendDirect(t->address, ckPrivate, t->id, u->name, message);
        // The sender gets the line back as an ordinary say, so it shows in their own conversation.
        SendDirect(u->address, ckSay, u->id, u->name, message);
        return;
      }
      return;
    }
    case ckTyping: {
      UserPtr u = FindSender(d, from);
      if (!u) return;
      u->lastActivity = owner_.Now();
      if (u->channelId < 0) return;
      ChatDatagram s;
      s.kind = ckStatus;
      s.channelId = u->channelId;
      s.userId = -1;
      // The status goes to the whole channel, including the typist.
      s.text = ReplaceFirst("%s is typing a message.", u->name);
      Queue(u->channelId, EncodeChatDatagram(s));
      return;
    }
    default: return;
  }
}

// Logins per source address and second, and users per address, are bounded, so forged logins
// cannot fill the server or make it send much to one address.
bool TChatServerInstance::AdmitLogin(const sockaddr_in& from) {
  const int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(owner_.Now().time_since_epoch()).count();
  // Past 4096 addresses, windows from any earlier second are dropped, bounding the map.
  if (loginWindows_.size() > 4096) std::erase_if(loginWindows_, [&](const auto& w) { return w.second.second != second; });
  LoginWindow& w = loginWindows_[from.sin_addr.s_addr];
  if (w.second != second) w = LoginWindow{second, 0};
  // With LoginsPerSecond at 3, a fourth login from one address in the same second is refused.
  if (++w.count > loginsPerSecond_) return false;
  int32_t atAddress = 0;
  for (const auto& x : users_)
    if (x->address.sin_addr.s_addr == from.sin_addr.s_addr) ++atAddress;
  return atAddress < maxUsersPerAddress_;
}

void TChatServerInstance::ProveUser(const UserPtr& u) {
  u->proven = true;
  std::vector<int32_t> others;
  // Index 0 is the lobby, which gets no "joined the chat server" line.
  for (size_t i = 1; i < channels_.size(); ++i) others.push_back(channels_[i].id);
  for (int32_t id : others) SayInChannel(nullptr, id, ReplaceFirst("%s has joined the chat server.", u->name));
  // Entering the channel chosen at login happens only now, once the user is proven.
  if (TChatChannel* c = FindChannelById(u->pendingChannelId)) EnterChannel(u, *c);
  SendWelcome(u);
}

void TChatServerInstance::HandleLogin(const ChatDatagram& d, const sockaddr_in& from) {
  // A repeated login from where a user already is refreshes that user: no second user, join or list.
  for (const auto& x : users_) {
    if (!platform::SameEndpoint(x->address, from)) continue;
    x->lastActivity = owner_.Now();
    // The repeated reply still carries the user's id, so a client whose login reply was lost can
    // go on.
    SendDirect(x->address, ckLogin, x->id, "", "");
    return;
  }
  if (!AdmitLogin(from)) return;
  auto u = std::make_shared<TChatUser>();
  u->lastActivity = owner_.Now();
  // The name is cut to kChatNameSize characters.
  u->name = d.userName.substr(0, kChatNameSize);
  // An id is taken even when the login is refused below.
  u->id = ++nextUserId_;
  u->address = from;

  if (owner_.IsBanned(platform::HostText(from))) {
    std::string msg = u->name + " was denied access to chat due to previous ban.";
    SayInChannel(nullptr, 0, msg);
    // A banned user is announced in the lobby and sent the same text, but is never added to
    // users_.
    Reply(u, msg);
    return;
  }

  std::string joinPassword, channelName, channelPassword;
  bool tab = false;
  auto [first, rest] = SplitFirst(d.text, '\t', &tab);
  // A text without tabs is a channel name alone; otherwise it holds join password, channel name
  // and channel password.
  if (!tab) {
    channelName = Trim(d.text);
  } else {
    joinPassword = Trim(first);
    auto [name, pw] = SplitFirst(rest, '\t');
    channelName = Trim(name);
    channelPassword = Trim(pw);
  }
  TChatChannel* target = channelName.empty() ? nullptr : FindChannel(channelName);
  // An empty or unknown channel name sends the user to the lobby.
  if (!target) target = &channels_.front();

  if (!joinPassword_.empty() && joinPassword != joinPassword_) {
    SendDirect(u->address, ckServerRefused, u->id, "", publishedName_);
    return;
  }
  if (!target->password.empty() && channelPassword != target->password) {
    SendDirect(u->address, ckChannelRefused, u->id, "", target->name);
    return;
  }
  u->pendingChannelId = target->id;
  {
    std::unique_lock<std::shared_mutex> g(lists_);
    // The user is listed only after both passwords are accepted, and joins a channel only when
    // proven.
    users_.push_back(u);
  }
  SendDirect(u->address, ckLogin, u->id, "", "");
}

std::string TChatServerInstance::ReadTextFile(const std::string& path) const {
  if (path.empty()) return {};
  try {
    // A missing or unreadable file gives empty text, so no notice is added.
    return Trim(platform::ReadFileBytes(path));
  } catch (const std::exception&) {
    return {};
  }
}

void TChatServerInstance::SendWelcome(const UserPtr& u) {
  std::string text = "Welcome to Rallypoint Chat, server version: " + version_ + "\r\n";
  std::string notice = ReadTextFile(chatNotice_);
  if (!notice.empty()) text += "\r\n" + notice;
  Reply(u, text);
}

void TChatServerInstance::SendDirect(const sockaddr_in& to, int32_t kind, int32_t userId, const std::string& userName,
                                     const std::string& text) {
  ChatDatagram d;
  d.kind = kind;
  d.userId = userId;
  d.userName = userName;
  d.text = text;
  std::string bytes = EncodeChatDatagram(d);
  if (platform::SendDatagram(socket_.Fd(), bytes.data(), bytes.size(), to) < 0)
    throw std::system_error(errno, std::generic_category(), "sendto");
}

void TChatServerInstance::Queue(int32_t channelId, std::string bytes) {
  {
    std::lock_guard<std::mutex> g(queueLock_);
    queue_.emplace_back(channelId, std::move(bytes));
  }
  queueEvent_.notify_one();
}

void TChatServerInstance::SayInChannel(const UserPtr& speaker, int32_t channelId, const std::string& text) {
  // "//" followed by at least one character is run as the speaker's command and is not sent to the
  // channel; server lines never run commands.
  if (speaker && text.size() > 2 && text.compare(0, 2, "//") == 0) {
    ExecuteCommand(speaker, text.substr(2));
    return;
  }
  ChatDatagram d;
  d.kind = ckSay;
  d.channelId = channelId;
  d.text = Filter(speaker, text);
  if (speaker) {
    d.sequence = speaker->keepAlive;
    d.userId = speaker->id;
    d.userName = speaker->name;
  }
  Queue(channelId, EncodeChatDatagram(d));
}

void TChatServerInstance::QueueUserList(int32_t channelId) {
  // Users Ann and Bob give "<USERS>\tAnn\tBob\t</USERS>".
  std::string text = "<USERS>\t";
  for (const auto& u : users_)
    if (u->channelId == channelId) text += u->name + "\t";
  text += "</USERS>";
  ChatDatagram d;
  d.kind = ckUserList;
  d.channelId = channelId;
  d.userId = -1;
  d.text = text;
  Queue(channelId, EncodeChatDatagram(d));
}

void TChatServerInstance::EnterChannel(const UserPtr& u, TChatChannel& c, bool withUserList) {
  int32_t id = c.id;
  // The id and name are copied before the lock, since they are used after it is released.
  std::string name = c.name;
  {
    std::unique_lock<std::shared_mutex> g(lists_);
    // channelId changes under the exclusive lock because the sender reads it under the shared
    // lock.
    u->channelId = id;
  }
  SayInChannel(nullptr, id, u->name + " has joined the channel (" + name + ").");
  if (withUserList) QueueUserList(id);
}

void TChatServerInstance::LeaveChannel(const UserPtr& u) {
  int32_t id = u->channelId;
  {
    std::unique_lock<std::shared_mutex> g(lists_);
    // channelId is cleared first, so the leaving user gets neither the leave line nor the new user
    // list.
    u->channelId = -1;
  }
  SayInChannel(nullptr, id, u->name + " has left the channel (" + ChannelName(id) + ").");
  QueueUserList(id);
}

void TChatServerInstance::RemoveUser(const UserPtr& u) {
  // The exclusive lock waits for any fan-out in progress, which reads users_.
  std::unique_lock<std::shared_mutex> g(lists_);
  users_.erase(std::remove(users_.begin(), users_.end(), u), users_.end());
}

}  // namespace rp
