#pragma once
// Exact-length transfers over a connected socket, shared by the command server and its client.
// Each try waits up to idleWaitMs for the socket to become ready; a try in which nothing moves is
// idle and uses up one retry (progress does not refill them), so the transfer's `retries`-th idle
// try ends it with the timeout text. A socket error, or a peer that has closed the connection, ends it at once.
#include <stdexcept>
#include <string>

namespace rp {

inline constexpr int DefaultIdleWaitMs = 1000;

class ESocketError : public std::runtime_error {
 public:
  explicit ESocketError(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
  // The system's error number of a failed socket call; 0 for a closed connection or a timeout.
  int Code() const { return code_; }

 private:
  int code_;
};

class ESocketTimeout : public ESocketError {
 public:
  explicit ESocketTimeout(const std::string& text) : ESocketError(text) {}
};

// "Unable to send buffer [%d,%d]." / "Timeout while sending [%d,%d]." (remaining, requested).
void SendExact(int socket, const void* buffer, int count, int retries, int idleWaitMs = DefaultIdleWaitMs);
// "Unable to read buffer [%d,%d]." / "Timeout while reading [%d,%d]." (remaining, requested).
void ReceiveExact(int socket, void* buffer, int count, int retries, int idleWaitMs = DefaultIdleWaitMs);

}  // namespace rp
