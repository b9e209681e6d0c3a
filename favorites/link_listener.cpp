#include "favorites/link_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/debug_output.h"
#include "platform/registry.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

TLinkListenerSettings ReadLinkListenerSettings() {
  TLinkListenerSettings s;
  platform::Registry r(platform::Hive::CurrentUser);
  try {
    if (r.OpenKeyReadOnly(kClientRegistryKey)) {
      if (r.ValueExists("LinkListenAddress")) s.bindAddress = r.ReadString("LinkListenAddress");
      if (r.ValueExists("LinkListenPort")) s.port = r.ReadString("LinkListenPort");
    }
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("Link listener settings: ") + e.what());
  }
  return s;
}

TLinkListener::TLinkListener(std::function<void()> onConnection, std::function<void(std::string)> onLink)
    : onConnection_(std::move(onConnection)), onLink_(std::move(onLink)) {}

TLinkListener::~TLinkListener() { Stop(); }

void TLinkListener::Start(const std::string& bindAddress, int port) {
  Stop();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string host = bindAddress.empty() ? "0.0.0.0" : bindAddress;
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("Invalid link listener address: " + host);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("Unable to listen for game links on " + host + ":" + std::to_string(port) + ": " +
                             std::strerror(err));
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  fd_ = fd;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

void TLinkListener::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

void TLinkListener::Run() {
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string text;
  };
  std::vector<Connection> connections;
  auto finish = [&](size_t i, bool deliver) {
    Connection c = std::move(connections[i]);
    connections.erase(connections.begin() + static_cast<long>(i));
    ::close(c.fd);
    if (deliver && !c.text.empty()) onLink_(std::move(c.text));
  };
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    // While the connection slots are taken, new clients wait in the backlog.
    fds.push_back({fd_, static_cast<short>(connections.size() < kMaxConnections ? POLLIN : 0), 0});
    int timeout = -1;
    auto now = Clock::now();
    for (const Connection& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count());
      left = left < 0 ? 0 : left;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    // Connections first (by index from the back, as finishing one removes it).
    for (size_t i = connections.size(); i-- > 0;) {
      short ev = fds[i + 2].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[512];
        ssize_t n = ::recv(connections[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          connections[i].text.append(buf, static_cast<size_t>(n));
          // A link is short: what is past the limit is not read, the rest is taken as sent.
          if (connections[i].text.size() >= kMaxLinkBytes) {
            connections[i].text.resize(kMaxLinkBytes);
            finish(i, true);
          }
          continue;
        }
        if (n == 0) {
          finish(i, true);
          continue;
        }
        if (errno == EAGAIN || errno == EINTR) continue;
        finish(i, false);
        continue;
      }
      if (Clock::now() >= connections[i].deadline) finish(i, true);
    }
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        connections.push_back({c, Clock::now() + std::chrono::milliseconds(kConnectionTimeoutMs), {}});
        onConnection_();
      }
    }
  }
}

}  // namespace rp
