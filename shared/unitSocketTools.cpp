#include "shared/unitSocketTools.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/net.h"

namespace rp {
namespace {

std::string Fmt(const char* pattern, int remaining, int count) {
  char buf[96];
  std::snprintf(buf, sizeof buf, pattern, remaining, count);
  return buf;
}

}  // namespace

// Each pass first tries the transfer without waiting (the common case on a busy connection) and
// waits for readiness only when the socket has nothing to give or take.
void SendExact(int socket, const void* buffer, int count, int retries, int idleWaitMs) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int remaining = count;
  bool waited = false;
  while (remaining > 0) {
    ssize_t n = platform::SendSome(socket, p, static_cast<size_t>(remaining));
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
    if (!platform::WaitReady(socket, true, idleWaitMs)) {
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
    ssize_t n = platform::ReceiveSome(socket, p, static_cast<size_t>(remaining));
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
    if (!platform::WaitReady(socket, false, idleWaitMs)) {
      if (--retries <= 0) throw ESocketTimeout(Fmt("Timeout while reading [%d,%d].", remaining, count));
      waited = false;
    } else {
      waited = true;
    }
  }
}

}  // namespace rp
