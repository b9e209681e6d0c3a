#pragma once
// The listener through which other users' clients send join links (TCP 7112): one link per
// connection, the sender closes after writing it. A connection may take at most 5 seconds and
// 1 KiB; at most a few are served at once, so a stranger cannot hold the listener or fill memory.
// Links are handed over in arrival order, none overwrites another.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/net.h"

namespace rp {

struct TLinkListenerSettings {
  std::string bindAddress = "0.0.0.0";  // "LinkListenAddress"
  std::string port = "7112";            // "LinkListenPort"; empty: no listener
};
// HKEY_CURRENT_USER\Software\Vtl\zarn2fav, values absent: the defaults above.
TLinkListenerSettings ReadLinkListenerSettings();

class TLinkListener {
 public:
  static constexpr size_t kMaxLinkBytes = 1024;
  static constexpr int kConnectionTimeoutMs = 5000;
  static constexpr int kMaxConnections = 8;

  // onConnection runs when a client connects (the status line); onLink with each non-empty text
  // received. Both run on the listener's thread: the window posts them on.
  TLinkListener(std::function<void()> onConnection, std::function<void(std::string)> onLink);
  ~TLinkListener();
  TLinkListener(const TLinkListener&) = delete;
  TLinkListener& operator=(const TLinkListener&) = delete;

  // Binds and starts the thread; raises the bind failure. Port 0 lets the system choose.
  void Start(const std::string& bindAddress, int port);
  void Stop();
  int Port() const { return port_; }
  bool Listening() const { return listener_.Fd() >= 0; }

 private:
  void Run();
  std::function<void()> onConnection_;
  std::function<void(std::string)> onLink_;
  platform::TcpListener listener_;
  platform::WakeEvent wake_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace rp
