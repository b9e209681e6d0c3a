/*
 * Provides test helpers for talking to a chat server over loopback UDP and for running one in a
 * scratch folder. Peer owns a UDP socket bound to a free port, sends encoded ChatDatagram values
 * to the server's port and appends every decoded datagram it receives to history. A private cursor
 * marks where WaitFor, Saw and Command start looking; Clear drains what is pending and then moves
 * the cursor to the end. Login should come first, because it stores the server-given user id in
 * id, which later Send and Command calls use. ServerFixture writes the ini text and starts a
 * TChatServer whose clock the test can push forward, and Eventually polls a condition until a
 * deadline.
 */
#pragma once
// Test helpers: a raw UDP peer that speaks chat datagrams, and a chat server in a scratch folder.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "parley/chat_datagram.h"
#include "parley/unitChatServer.h"
#include "platform/testing/test_support.h"

namespace rp::chattest {

class Peer {
 public:
  // Port 0 lets the system pick a free local port, read back into port_. The ip argument only
  // chooses the local address; the server is always addressed on loopback.
  explicit Peer(uint16_t serverPort, std::string name = "", const char* ip = "127.0.0.1") : name_(std::move(name)) {
    fd_ = rp::testing::BindLoopbackUdp(0, ip);
    port_ = rp::testing::PortOf(fd_);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(serverPort);
  }
  ~Peer() { ::close(fd_); }

  uint16_t Port() const { return port_; }
  // Stays -1 until Login gets a ckLogin answer; Send uses it as the sender's userId unless one is
  // passed.
  int32_t id = -1;

  void SendRaw(const std::string& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
  }
  // An explicit userId takes precedence over id. Login passes -1 so that logging in again from the
  // same Peer does not carry the old id.
  void Send(int32_t kind, const std::string& text, std::optional<int32_t> userId = std::nullopt) {
    ChatDatagram d;
    d.kind = kind;
    d.userId = userId ? *userId : id;
    d.userName = name_;
    d.text = text;
    SendRaw(EncodeChatDatagram(d));
  }
  // Logs in and waits for the answer, then sends a keep-alive as the client does (the server lets
  // a user into its channel once it has heard from it); returns the answer's kind.
  int32_t Login(const std::string& text) {
    // Moves the cursor past older datagrams so an earlier login answer cannot end this wait.
    cursor_ = history.size();
    Send(ckLogin, text, -1);
    // The attempt ends on the login answer, on either refusal kind, or on a ckSay text that
    // mentions a previous ban.
    auto d = WaitFor([](const ChatDatagram& x) {
      return x.kind == ckLogin || x.kind == ckServerRefused || x.kind == ckChannelRefused ||
             (x.kind == ckSay && x.text.find("previous ban") != std::string::npos);
    });
    if (d && d->kind == ckLogin) {
      id = d->userId;
      Send(ckPing, "");
    }
    return d ? d->kind : -1;
  }
  std::string ReceiveRaw(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    // 70000 bytes is more than any IPv4 UDP payload, so a datagram is never cut short.
    std::string buf(70000, '\0');
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    return n < 0 ? std::string() : buf.substr(0, static_cast<size_t>(n));
  }
  // Returns nullopt on timeout, on a receive error and on bytes that do not decode; only decoded
  // datagrams go into history.
  std::optional<ChatDatagram> Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::string buf(70000, '\0');
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    auto d = DecodeChatDatagram(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (d) history.push_back(*d);
    return d;
  }
  // Searches what arrived since the last Clear, then waits for more.
  std::optional<ChatDatagram> WaitFor(const std::function<bool(const ChatDatagram&)>& pred,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    // Does not move the cursor, so a later call can return the same stored datagram again.
    for (size_t i = cursor_; i < history.size(); ++i)
      if (pred(history[i])) return history[i];
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      // Short 50 ms polls keep the deadline checked often. Datagrams that do not match are still
      // kept in history by Receive.
      auto d = Receive(std::chrono::milliseconds(50));
      if (d && pred(*d)) return d;
    }
    return std::nullopt;
  }
  std::optional<ChatDatagram> WaitText(int32_t kind, const std::string& text) {
    return WaitFor([&](const ChatDatagram& d) { return d.kind == kind && d.text == text; });
  }
  // Says a command line and returns the direct reply to it.
  std::string Command(const std::string& line) {
    Clear();
    Send(ckSay, line);
    int32_t me = id;
    auto d = WaitFor([me](const ChatDatagram& x) {
      return x.kind == ckSay && x.channelId == 0 && x.userId == me && x.userName.empty();
    });
    return d ? d->text : std::string("<no reply>");
  }
  // Looks only at what has already arrived since the cursor and does not wait.
  bool Saw(int32_t kind, const std::string& text) const {
    for (size_t i = cursor_; i < history.size(); ++i)
      if (history[i].kind == kind && history[i].text == text) return true;
    return false;
  }
  // Stops at the first 100 ms with nothing, and also at the first datagram that does not decode.
  void Drain() {
    while (Receive(std::chrono::milliseconds(100))) {
    }
  }
  void Clear() {
    Drain();
    cursor_ = history.size();
  }

  // Grows for the Peer's whole life and is never trimmed.
  std::vector<ChatDatagram> history;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  size_t cursor_ = 0;
  std::string name_;
  sockaddr_in server_{};
};

inline void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode writes the "\r\n" line ends exactly as given.
  std::ofstream(path, std::ios::binary) << text;
}

// A chat server whose program folder is a scratch folder; the ini text is given without the
// ListenPort, which is set to 0 (any free port) unless the text names one.
struct ServerFixture {
  std::string dir;
  std::string ini;
  // Seconds added to the wall clock by options.now; atomic, so Advance needs no lock.
  std::atomic<int64_t> clockOffsetSeconds{0};
  ChatServerOptions options;
  std::unique_ptr<TChatServer> server;

  explicit ServerFixture(const std::string& name) {
    dir = rp::testing::ScratchDir(name);
    ini = dir + "/parley.ini";
    options.programPath = dir + "/parley";
    options.dataDir = dir;
    options.libraryDirs = {dir};
    options.version = "1.2.3.4";
    // The lambda captures this. server is declared last, so it is destroyed before the members the
    // lambda reads.
    options.now = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(clockOffsetSeconds.load()); };
  }
  void Start(const std::string& iniText) {
    WriteFile(ini, iniText);
    // Calling Start again replaces the server; the unique_ptr destroys the previous one.
    server = std::make_unique<TChatServer>(ini, options);
    server->Start();
  }
  // Valid only after Start. at() throws std::out_of_range for an instance index past the end.
  uint16_t Port(size_t instance = 0) const { return server->Instances().at(instance)->BoundPort(); }
  TChatServerInstance& Instance(size_t i = 0) const { return *server->Instances().at(i); }
  // For example, Advance(60) makes every later options.now() return the wall time plus 60 s.
  void Advance(int seconds) { clockOffsetSeconds += seconds; }
};

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return pred();
}

}  // namespace rp::chattest
