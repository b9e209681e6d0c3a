/*
 * Tests the exact-count socket helpers over a connected Unix stream pair: a large transfer must
 * arrive byte for byte, idle tries must end in ESocketTimeout, a closed peer must raise
 * ESocketError at once, and a full send buffer must time out. The error texts carry the bytes
 * still missing and the requested count. For example, 3 of 10 bytes read gives "[7,10]".
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "shared/unitSocketTools.h"

namespace rp {
namespace {

// Both descriptors stay -1 if socketpair fails. The destructor closes only descriptors that are
// still non-negative, so a test that closes one itself must set it to -1.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~SocketPair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(CommandSocketTools, TransfersExactlyTheCountInPieces) {
  SocketPair sp;
  std::string sent(100000, '\0');
  // Multiplying by 7 and truncating to char gives a varied pattern, so a piece that is skipped or
  // placed at the wrong offset changes the comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  // The writer runs on its own thread so that sending and receiving can go on in pieces at the
  // same time.
  std::thread writer([&] { SendExact(sp.a, sent.data(), static_cast<int>(sent.size()), 5, 50); });
  std::string got(sent.size(), '\0');
  ReceiveExact(sp.b, got.data(), static_cast<int>(got.size()), 5, 50);
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(CommandSocketTools, IdleTriesRunOutWithTheTimeoutText) {
  SocketPair sp;
  ASSERT_EQ(::write(sp.a, "abc", 3), 3);
  char buf[10];
  try {
    // Only 3 of the 10 bytes ever arrive. After 3 idle tries of 10 each, 7 bytes are still
    // missing.
    ReceiveExact(sp.b, buf, 10, 3, 10);
    FAIL() << "no timeout";
  } catch (const ESocketTimeout& e) {
    EXPECT_STREQ(e.what(), "Timeout while reading [7,10].");
  }
}

TEST(CommandSocketTools, ClosedPeerFailsAtOnceWithTheReadText) {
  SocketPair sp;
  ASSERT_EQ(::write(sp.a, "ab", 2), 2);
  ::close(sp.a);
  sp.a = -1;
  char buf[5];
  try {
    ReceiveExact(sp.b, buf, 5, 1000, 1000);  // would idle for many seconds if EOF counted as idle
    FAIL() << "no error";
  } catch (const ESocketTimeout&) {
    FAIL() << "EOF taken as idle";
  } catch (const ESocketError& e) {
    // 2 of 5 bytes were read before the end of stream, so 3 are missing.
    EXPECT_STREQ(e.what(), "Unable to read buffer [3,5].");
  }
  try {
    // The peer is closed, so nothing of the 5 bytes is sent.
    SendExact(sp.b, buf, 5, 5, 10);
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_STREQ(e.what(), "Unable to send buffer [5,5].");
  }
}

TEST(CommandSocketTools, SendToAFullSocketTimesOut) {
  SocketPair sp;
  int small = 4096;
  ::setsockopt(sp.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(4 << 20, 'x');
  try {
    SendExact(sp.a, big.data(), static_cast<int>(big.size()), 2, 10);
    FAIL() << "no timeout";
  } catch (const ESocketTimeout& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Timeout while sending [", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace rp
