#include "shared/unitSocketTools.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace rp {
namespace {

std::string Fmt(const char* pattern, int remaining, int count) {
  char buf[96];
  std::snprintf(buf, sizeof buf, pattern, remaining, count);
  return buf;
}

// Waits for readiness; false when the wait passed idle.
bool WaitReady(int socket, short events, int idleWaitMs) {
  for (;;) {
    pollfd p{socket, events, 0};
    int r = ::poll(&p, 1, idleWaitMs);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the transfer call report the error
  }
}

}  // namespace

// Each pass first tries the transfer without waiting (the common case on a busy connection) and
// waits for readiness only when the socket has nothing to give or take.
void SendExact(int socket, const void* buffer, int count, int retries, int idleWaitMs) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int remaining = count;
  bool waited = false;
  while (remaining > 0) {
    ssize_t n = ::send(socket, p, static_cast<size_t>(remaining), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      remaining -= static_cast<int>(n);
      waited = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      throw ESocketError(Fmt("Unable to send buffer [%d,%d].", remaining, count), errno);
    if (waited && --retries <= 0) throw ESocketTimeout(Fmt("Timeout while sending [%d,%d].", remaining, count));
    if (!WaitReady(socket, POLLOUT, idleWaitMs)) {
      if (--retries <= 0) throw ESocketTimeout(Fmt("Timeout while sending [%d,%d].", remaining, count));
      waited = false;
    } else {
      waited = true;  // ready but nothing moved next time counts as idle too
    }
  }
}

void ReceiveExact(int socket, void* buffer, int count, int retries, int idleWaitMs) {
  auto* p = static_cast<uint8_t*>(buffer);
  int remaining = count;
  bool waited = false;
  while (remaining > 0) {
    ssize_t n = ::recv(socket, p, static_cast<size_t>(remaining), MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      remaining -= static_cast<int>(n);
      waited = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A closed connection never delivers the rest: fail now instead of idling out.
    if (n == 0) throw ESocketError(Fmt("Unable to read buffer [%d,%d].", remaining, count));
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      throw ESocketError(Fmt("Unable to read buffer [%d,%d].", remaining, count), errno);
    if (waited && --retries <= 0) throw ESocketTimeout(Fmt("Timeout while reading [%d,%d].", remaining, count));
    if (!WaitReady(socket, POLLIN, idleWaitMs)) {
      if (--retries <= 0) throw ESocketTimeout(Fmt("Timeout while reading [%d,%d].", remaining, count));
      waited = false;
    } else {
      waited = true;
    }
  }
}

}  // namespace rp
