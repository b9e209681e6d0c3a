#pragma once
// The chat client: one thread per connection; its events run on the owner's loop.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net.h"

namespace rp {

struct ChatClientEvent {
  std::string from;
  std::string text;
  bool isPrivate = false;
};

// "a.b.c.d:port" as the client reads a server: a dotted IPv4 address and a port 1-65535.
bool ParseChatServer(const std::string& text, sockaddr_in& out);

struct ChatClientTimings {
  std::chrono::milliseconds receiveTimeout{1500};  // one idle period
  std::chrono::milliseconds connectTimeout{10000};
};

class TChatClient {
 public:
  using Handler = std::function<void(const ChatClientEvent&)>;

  // Throws std::runtime_error "Invalid chat URL specified." for a server text that is not
  // "a.b.c.d:port", and std::system_error when the socket cannot be made.
  TChatClient(const std::string& channelPassword, const std::string& channelName,
              const std::string& joinPassword, const std::string& displayName, const std::string& server,
              ChatClientTimings timings = {});
  // Terminates (logging out) and waits for the thread.
  ~TChatClient();
  TChatClient(const TChatClient&) = delete;
  TChatClient& operator=(const TChatClient&) = delete;

  // Where events run; without one they run on the client thread. The target must outlive the
  // client: the logout and OnTerminate happen while the client is destroyed.
  void SetDispatcher(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }
  Handler OnUsers, OnMessage, OnStatus, OnChannelRefused, OnServerRefused;
  Handler OnTerminate;  // the thread has ended, for whatever reason

  void Start();
  void Terminate();
  void WaitFor();
  bool Finished() const { return finished_; }

  void Say(const std::string& text);
  void SendPrivate(const std::string& target, const std::string& text);
  void NotifyTyping();
  void Ping();

  int32_t UserId() const { return userId_; }
  int MessageCount() const { return messageCount_; }
  const std::string& DisplayName() const { return displayName_; }

 private:
  void Run(std::stop_token st);
  void Send(int32_t kind, const std::string& text);
  void Fire(const Handler& h, ChatClientEvent e);

  sockaddr_in server_{};
  platform::UdpSocket socket_;
  platform::WakeEvent wake_;
  std::string displayName_, joinPassword_, channelName_, channelPassword_;
  ChatClientTimings timings_;
  std::atomic<int32_t> userId_{-1};
  std::atomic<int> messageCount_{0};
  std::atomic<bool> finished_{false};
  std::function<void(std::function<void()>)> post_;
  std::jthread thread_;
};

}  // namespace rp
