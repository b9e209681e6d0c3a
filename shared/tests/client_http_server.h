#pragma once
// A lobby host in the test process: cpp-httplib on 127.0.0.1 at a port the system picks.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace rp::testing {

class LobbyServer {
 public:
  LobbyServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LobbyServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& Server() { return server_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace rp::testing
