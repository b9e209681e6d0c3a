/*
 * Accepts TCP clients on one background thread and turns the bytes each client sends before
 * closing into one link string for onLink_. Start checks the address, binds through listener_,
 * records the bound port and launches Run. Stop signals wake_ to end Run's poll loop, joins the
 * thread and then closes the socket. Run keeps all per-connection state local, so the thread owns
 * every accepted descriptor and closes each one itself.
 */
#include "favorites/link_listener.h"

#include <poll.h>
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

// Reads from the current user's hive. A missing key or value keeps the struct's default, and an
// exception is only logged, keeping whatever was read before it.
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
  // Stop runs first, so a second Start replaces the running thread and socket instead of leaving
  // them behind.
  Stop();
  std::string host = bindAddress.empty() ? "0.0.0.0" : bindAddress;
  uint32_t address = 0;
  if (!platform::ParseIPv4(host, address)) throw std::runtime_error("Invalid link listener address: " + host);
  try {
    listener_.Listen(host, static_cast<uint16_t>(port));
  } catch (const std::exception& e) {
    // The seam's text names the address already; ours says what the port is for.
    std::string reason = e.what();
    // Only the text after the last ": " is kept, e.g. a message ending in ": Address already in
    // use" keeps that tail, prefixed with this host:port.
    if (size_t at = reason.rfind(": "); at != std::string::npos) reason = reason.substr(at + 2);
    throw std::runtime_error("Unable to listen for game links on " + host + ":" + std::to_string(port) + ": " +
                             reason);
  }
  // With port 0 the system chooses, so the port is read back from the listener rather than taken
  // from the argument.
  port_ = listener_.Port();
  // Clears a signal left over from an earlier Stop, which would otherwise end the new Run at its
  // first poll.
  wake_.Drain();
  thread_ = std::thread([this] { Run(); });
}

void TLinkListener::Stop() {
  if (thread_.joinable()) {
    // Signal before join: Run returns only when poll reports the wake descriptor or fails.
    wake_.Signal();
    thread_.join();
  }
  listener_.Close();
}

void TLinkListener::Run() {
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string text;
  };
  std::vector<Connection> connections;
  // Removes connection i and closes its socket before delivering. deliver is false after a receive
  // error, and empty text is never delivered.
  auto finish = [&](size_t i, bool deliver) {
    Connection c = std::move(connections[i]);
    connections.erase(connections.begin() + static_cast<long>(i));
    ::close(c.fd);
    if (deliver && !c.text.empty()) onLink_(std::move(c.text));
  };
  for (;;) {
    std::vector<pollfd> fds;
    // fds[0] is the wake event, fds[1] the listening socket and fds[i + 2] connection i; the
    // indexing below relies on this order.
    fds.push_back({wake_.Fd(), POLLIN, 0});
    // While the connection slots are taken, new clients wait in the backlog.
    fds.push_back({listener_.Fd(), static_cast<short>(connections.size() < kMaxConnections ? POLLIN : 0), 0});
    // The timeout is -1 (wait indefinitely) with no connections, else the milliseconds to the
    // nearest deadline, never negative: deadlines 1200 ms and 300 ms away give 300.
    int timeout = -1;
    auto now = Clock::now();
    for (const Connection& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count());
      left = left < 0 ? 0 : left;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    // On EINTR every revents stays zero and the loop simply starts over; any other poll error ends
    // the thread.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    // Connections first (by index from the back, as finishing one removes it).
    for (size_t i = connections.size(); i-- > 0;) {
      // Going backwards, erasing connection i shifts only later entries, which were already
      // handled, so fds[i + 2] still matches connections[i].
      short ev = fds[i + 2].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[512];
        ssize_t n = ::recv(connections[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          connections[i].text.append(buf, static_cast<size_t>(n));
          // A link is short: what is past the limit is not read, the rest is taken as sent.
          if (connections[i].text.size() >= kMaxLinkBytes) {
            connections[i].text.resize(kMaxLinkBytes);
            // E.g. 1000 bytes held and 512 more arrive: the 1512 are cut to 1024 and delivered
            // without waiting for the close.
            finish(i, true);
          }
          continue;
        }
        if (n == 0) {
          finish(i, true);
          continue;
        }
        // Nothing readable after all; the connection stays until data, a close or its deadline.
        if (errno == EAGAIN || errno == EINTR) continue;
        finish(i, false);
        continue;
      }
      // A connection with no event that is past its deadline is closed, and its partial text is
      // still delivered.
      if (Clock::now() >= connections[i].deadline) finish(i, true);
    }
    if (fds[1].revents & POLLIN) {
      std::string peer;
      int c = listener_.Accept(peer);
      if (c >= 0) {
        // The deadline is fixed at accept time and is not extended by incoming data.
        connections.push_back({c, Clock::now() + std::chrono::milliseconds(kConnectionTimeoutMs), {}});
        onConnection_();
      }
    }
  }
}

}  // namespace rp
