#pragma once
// The HTTP server of the web interface: cpp-httplib on a thread of its own, every request handed
// to the web module. HTTPS when a certificate and a key are given (PEM files).
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "commandpost/web_module.h"

namespace httplib {
class Server;
}

namespace rp {

struct WebServerOptions {
  std::string address = "0.0.0.0";
  int port = kWebPort;  // 0 picks a free port
  std::string certificate, key;  // both set: HTTPS
  // Requests run on this many threads; a game action keeps its thread for seconds, and a kept-alive
  // connection holds one while it waits for its next request.
  int threads = 64;
  int keepAliveSeconds = 5;
  int readTimeoutSeconds = 5;
};

class WebServer {
 public:
  WebServer(TCommandPostWebModule& module, WebServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; throws std::runtime_error with the reason when it cannot.
  void Start();
  void Stop();
  uint16_t Port() const { return port_; }
  bool Secure() const { return secure_; }

 private:
  TCommandPostWebModule& module_;
  WebServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  bool secure_ = false;
};

}  // namespace rp
