/*
 * TChatClient runs one UDP connection to a chat server on its own thread. The constructor parses
 * and connects the socket, Start launches Run, and Run logs in, waits for datagrams and turns each
 * into a handler call, dispatched through post_ when set. The owner's thread sends Say,
 * SendPrivate, NotifyTyping and Ping on the same connected socket. Run also keeps the connection
 * alive by idle periods. It ends on stop, refusal, network error or timeout, and then always fires
 * OnTerminate.
 */
#include "parley/unitChatClient.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "parley/chat_datagram.h"
#include "platform/debug_output.h"
#include "platform/text.h"

namespace rp {

namespace {

constexpr const char* kUnableToConnect = "Unable to connect to chat server, please exit and try again.";

}  // namespace

bool ParseChatServer(const std::string& text, sockaddr_in& out) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string host = platform::Trim(text.substr(0, colon));
  int32_t port = 0;
  if (!platform::TryStrToInt(platform::Trim(text.substr(colon + 1)), port) || port <= 0 || port > 65535)
    return false;
  uint32_t address = 0;
  if (!platform::ParseIPv4(host, address)) return false;
  out = platform::IPv4Endpoint(address, static_cast<uint16_t>(port));
  return true;
}

TChatClient::TChatClient(const std::string& channelPassword, const std::string& channelName,
                         const std::string& joinPassword, const std::string& displayName,
                         const std::string& server, ChatClientTimings timings)
    : displayName_(displayName),
      joinPassword_(joinPassword),
      channelName_(channelName),
      channelPassword_(channelPassword),
      timings_(timings) {
  if (!ParseChatServer(server, server_)) throw std::runtime_error("Invalid chat URL specified.");
  socket_ = platform::UdpSocket::Open();
  // Port 0 lets the system pick a free local port.
  if (int err = socket_.TryBind(0, 0)) throw std::system_error(err, std::generic_category(), "bind");
  // Connected, so the socket reports an unreachable server and takes datagrams from it alone.
  socket_.Connect(server_);
}

TChatClient::~TChatClient() {
  Terminate();
  WaitFor();
}

void TChatClient::Start() {
  // Calling Start a second time does nothing while the thread exists.
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

void TChatClient::Terminate() {
  thread_.request_stop();
  wake_.Signal();
}

void TChatClient::WaitFor() {
  // Joining is skipped on the client's own thread, which could not join itself, as when a handler
  // run without a dispatcher calls WaitFor.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TChatClient::Send(int32_t kind, const std::string& text) {
  ChatDatagram d;
  d.kind = kind;
  d.userId = userId_;
  d.userName = displayName_;
  d.text = text;
  std::string bytes = EncodeChatDatagram(d);
  // A refused send is left for Run, whose receive reports it as "Unable to connect".
  if (platform::SendConnected(socket_.Fd(), bytes.data(), bytes.size()) < 0 && errno != ECONNREFUSED)
    throw std::system_error(errno, std::generic_category(), "sendto");
}

void TChatClient::Say(const std::string& text) { Send(ckSay, text); }
void TChatClient::SendPrivate(const std::string& target, const std::string& text) { Send(ckPrivate, target + "\t" + text); }
void TChatClient::NotifyTyping() { Send(ckTyping, ""); }
void TChatClient::Ping() { Send(ckPing, ""); }

void TChatClient::Fire(const Handler& h, ChatClientEvent e) {
  if (!h) return;
  if (post_)
    post_([h, e = std::move(e)] { h(e); });
  else
    h(e);
}

void TChatClient::Run(std::stop_token st) {
  std::string buf(kChatClientBufferSize, '\0');
  auto fail = [this](const std::string& text) {
    platform::DebugOutput(text);
    Fire(OnMessage, {"ERROR", text, false});
  };
  try {
    // The login text holds three tab-separated fields: join password, channel name, channel
    // password.
    Send(ckLogin, joinPassword_ + "\t" + channelName_ + "\t" + channelPassword_);
    auto start = std::chrono::steady_clock::now();
    auto periodStart = start;
    bool pingPending = false;
    int idle = 0;
    bool ended = false;
    while (!st.stop_requested() && !ended) {
      auto now = std::chrono::steady_clock::now();
      auto wait = timings_.receiveTimeout - (now - periodStart);
      // The wait lasts only until the current idle period ends, clamped at zero when it is already
      // over.
      int ms = static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
      platform::Readiness ready = platform::WaitReadable(socket_.Fd(), &wake_, ms);
      if (st.stop_requested()) break;
      std::optional<ChatDatagram> d;
      if (ready == platform::Readiness::Readable) {
        ssize_t got = platform::ReceiveConnected(socket_.Fd(), buf.data(), buf.size());
        if (got < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          fail(errno == ECONNREFUSED ? kUnableToConnect : std::strerror(errno));
          break;
        }
        d = DecodeChatDatagram(std::string_view(buf.data(), static_cast<size_t>(got)));
      }
      // Idle periods are counted by time, so steady channel traffic cannot hold back the
      // keep-alive that keeps this user on the server.
      now = std::chrono::steady_clock::now();
      if (now - periodStart >= timings_.receiveTimeout) {
        periodStart = now;
        if (userId_ == -1) {
          // Before any login reply, the connection fails after connectTimeout; the check runs only
          // at period ends, so with defaults at about 10.5 s.
          if (now - start > timings_.connectTimeout) {
            userId_ = 0;
            fail(kUnableToConnect);
            break;
          }
        } else if (pingPending) {
          ++idle;
          // With defaults: 20 periods (about 30 s) send a ping. If no reply comes, another goes at
          // 10 more periods (15 s), and failure comes at 20 (30 s).
          if (idle == 10) Ping();
          if (idle >= 20) {
            fail("Lost connection to server, please exit and try again.");
            break;
          }
        } else if (++idle >= 20) {
          Ping();
          pingPending = true;
          idle = 0;
        }
      }
      if (!d) continue;
      switch (d->kind) {
        case ckPing:
          pingPending = false;
          idle = 0;
          break;
        case ckLogin:
          userId_ = d->userId;
          Ping();  // the server lets a user into its channel once it has heard from it
          break;
        case ckUserList:
          Fire(OnUsers, {d->userName, d->text, false});
          break;
        case ckSay:
        case ckPrivate:
          ++messageCount_;
          Fire(OnMessage, {d->userName, d->text, d->kind == ckPrivate});
          break;
        case ckServerRefused:
          Fire(OnServerRefused, {d->userName, d->text, false});
          ended = true;
          break;
        case ckChannelRefused:
          Fire(OnChannelRefused, {d->userName, d->text, false});
          ended = true;
          break;
        case ckStatus:
          ++messageCount_;
          Fire(OnStatus, {"", d->text, false});
          break;
        default:
          break;
      }
    }
    // Logout is sent only on a requested stop, not after a refusal or failure.
    if (st.stop_requested()) Send(ckLogout, "");
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // finished_ is set before OnTerminate so a handler that checks Finished sees true.
  finished_ = true;
  Fire(OnTerminate, {});
}

}  // namespace rp
