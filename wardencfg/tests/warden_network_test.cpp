// The connection test against a UDP server in the test process, and the machine identifier.
#include <gtest/gtest.h>

#include <thread>

#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "wardencfg/connection_test.h"
#include "wardencfg/warden_config.h"

namespace rp::wardencfg {
namespace {

// With no registry value, the identifier is 32 zeros. With bytes 01..10 stored, the text uses GUID
// order: the first four bytes reversed (04030201), then two reversed (0605), then two reversed
// (0807), then the last eight as stored, in uppercase hex without dashes.
TEST(WardenIdentifier, GuidOrderWithoutDashes) {
  EXPECT_EQ(MachineIdentifierText(), std::string(32, '0'));
  std::string bytes;
  for (int i = 1; i <= 16; ++i) bytes += static_cast<char>(i);
  platform::Registry reg(platform::Hive::CurrentUser);
  reg.OpenKey("Software\\Microsoft\\Internet Explorer\\Main", true);
  reg.WriteBinary("ZSmartKey", bytes);
  EXPECT_EQ(MachineIdentifierText(), "0403020106050807090A0B0C0D0E0F10");
  // The same order applies here: AB CD EF 01 becomes 01EFCDAB, 23 45 becomes 4523, and 67 89
  // becomes 8967.
  EXPECT_EQ(IdentifierText(std::string("\xAB\xCD\xEF\x01\x23\x45\x67\x89", 8) + std::string(8, '\xFF')),
            "01EFCDAB45238967FFFFFFFFFFFFFFFF");
}

TEST(WardenConnectionTest, RequestFormat) {
  // 2026-12-11 04:05 UTC
  EXPECT_EQ(BuildTestRequest("ID", 1796961900), std::string("\xFF\x00", 2) + "ID!2026-12-11 04:05");
}

// Receives the test's two requests, then answers: first from another port, then from its own.
struct TestServer {
  // Both sockets bind to loopback on port 0, so the system chooses a free port. The thread waits
  // up to five seconds for each of two requests. If answer is set, it sends an unrelated datagram
  // from the second socket before the real reply, so a client that accepted any sender would show
  // the wrong text.
  explicit TestServer(std::string reply, bool answer = true) : reply_(std::move(reply)) {
    socket_ = platform::UdpSocket::Open();
    socket_.Bind(htonl(INADDR_LOOPBACK), 0);
    other_ = platform::UdpSocket::Open();
    other_.Bind(htonl(INADDR_LOOPBACK), 0);
    thread_ = std::thread([this, answer] {
      char buffer[2048];
      sockaddr_in from{};
      for (int i = 0; i < 2; ++i) {
        if (platform::WaitReadable(socket_.Fd(), nullptr, 5000) != platform::Readiness::Readable) return;
        ssize_t n = platform::ReceiveDatagram(socket_.Fd(), buffer, sizeof buffer, from);
        if (n > 0) requests.emplace_back(buffer, static_cast<size_t>(n));
      }
      if (!answer) return;
      const std::string intruder = std::string("\xFF\x00", 2) + "x!from another sender";
      platform::SendDatagram(other_.Fd(), intruder.data(), intruder.size(), from);
      platform::SendDatagram(socket_.Fd(), reply_.data(), reply_.size(), from);
    });
  }
  // Joining waits for the thread, which ends after two requests, after the answer, or after a
  // five-second wait with nothing arriving.
  ~TestServer() { thread_.join(); }
  uint16_t Port() const { return socket_.LocalPort(); }

  std::vector<std::string> requests;

 private:
  std::string reply_;
  platform::UdpSocket socket_, other_;
  std::thread thread_;
};

// A reply starting FF 00 shows the text after the first "!", so "OK!Welcome!" shows "Welcome!". A
// single FF byte gives kParseError1 and the prefix without "!" gives kParseError2. A reply without
// the prefix is shown as it came.
TEST(WardenConnectionTest, RepliesBecomeTheShownText) {
  struct Case {
    std::string reply, shown;
  } cases[] = {
      {std::string("\xFF\x00", 2) + "x!ab", "ab"},
      {"\xFF", kParseError1},
      {std::string("\xFF\x00", 2) + "ab", kParseError2},
      {"plain words", "plain words"},
      {std::string("\xFF\x00", 2) + "OK!Welcome!", "Welcome!"},
  };
  for (const auto& k : cases) {
    TestServer server(k.reply);
    TWardenSettings settings;
    settings.testPort = server.Port();
    TScriptedWardenPrompt prompt;
    TWardenConfig c(rp::testing::ScratchDir("test"), settings, prompt);
    c.Model().serverIP = "127.0.0.1:8080";  // the datagram goes to the part before the colon
    EXPECT_EQ(c.ConnectionTest(), k.shown);
    EXPECT_EQ(prompt.messages, std::vector<std::string>{k.shown});
    EXPECT_EQ(prompt.busy, 0);
    EXPECT_EQ(prompt.busyCalls, 1);
    ASSERT_EQ(server.requests.size(), 2u);
    // The client sends the same request twice. Its size is 2 prefix bytes + 32 identifier
    // characters + "!" + 16 time characters = 51.
    EXPECT_EQ(server.requests[0], server.requests[1]);
    EXPECT_EQ(server.requests[0].substr(0, 35), std::string("\xFF\x00", 2) + MachineIdentifierText() + "!");
    EXPECT_EQ(server.requests[0].size(), 2u + 32 + 1 + 16);
  }
}

TEST(WardenConnectionTest, SilenceRefusalAndBadAddresses) {
  TWardenSettings settings;
  TScriptedWardenPrompt prompt;
  {
    // The server records requests but stays silent. The 300 ms timeout ends the wait, and the
    // empty reply counts as kParseError1.
    TestServer silent("", false);
    settings.testPort = silent.Port();
    TWardenConfig c(rp::testing::ScratchDir("test"), settings, prompt);
    c.testTimeoutMs = 300;
    c.Model().serverIP = "127.0.0.1";
    EXPECT_EQ(c.ConnectionTest(), kParseError1);  // nothing came: an empty reply
  }
  // A port nobody listens on refuses.
  int fd = rp::testing::BindLoopbackUdp();
  settings.testPort = rp::testing::PortOf(fd);
  ::close(fd);
  TWardenConfig c(rp::testing::ScratchDir("test"), settings, prompt);
  c.Model().serverIP = "127.0.0.1";
  EXPECT_EQ(c.ConnectionTest(), kUnableToReach);
  c.Model().serverIP = "no-such-host.invalid";
  EXPECT_EQ(c.ConnectionTest(), kUnableToReach);
  c.Model().serverIP = "1.2.3.4 ; x";
  // An invalid address is refused before anything is sent, as one error through Run.
  EXPECT_FALSE(c.Run([&] { c.ConnectionTest(); }));
  EXPECT_EQ(prompt.errors.back(),
            "The Zarn World Server IP \"1.2.3.4 ; x\" is not a host name or IPv4 address with an optional \":port\".");
}

}  // namespace
}  // namespace rp::wardencfg
