// Real processes on loopback: corewire_driver loads corewire.so by name like a game does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corewire/tests/driver_process.h"
#include "corewire/framing.h"
#include "platform/testing/test_support.h"

namespace rp::corewire {
namespace {

using testing::DriverProcess;
using Env = std::map<std::string, std::string>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Hosts "name" on a free port; returns the port.
int Host(DriverProcess& h, const std::string& name, int max, const std::string& password,
         const std::string& app = "APP1") {
  // The order is init, then ports (0 0 lets the library choose), then net, then host. Each step
  // must return 0 before the next can succeed.
  EXPECT_EQ(h.Rc("init"), 0);
  EXPECT_EQ(h.Rc("ports 0 0"), 0);
  EXPECT_EQ(h.Rc("net"), 0);
  EXPECT_EQ(h.Rc("host " + name + " " + std::to_string(max) + " " + password + " " + app + " I-" + name), 0);
  // The host's chosen receive port is what clients must target in Browse.
  return std::stoi(h.Value("recvport"));
}

// Starts the network towards the host and browses until the session shows up.
bool Browse(DriverProcess& c, int port, const std::string& name, const std::string& app = "APP1") {
  EXPECT_EQ(c.Rc("init"), 0);
  // The second port argument points the client's traffic at the host's receive port.
  EXPECT_EQ(c.Rc("ports 0 " + std::to_string(port)), 0);
  EXPECT_EQ(c.Rc("net 127.0.0.1"), 0);
  EXPECT_EQ(c.Rc("browse " + app), 0);
  // Polls the session list up to 200 times, 10 ms apart, so a session that never appears fails
  // after about two seconds. Browsing is stopped as soon as the session is seen.
  for (int i = 0; i < 200; ++i) {
    if (c.Value("sessions").find(" " + name + ":") != std::string::npos) {
      EXPECT_EQ(c.Rc("stopbrowse"), 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Returns -1 when browsing never found the session, so callers can tell this apart from the join's
// own result code.
int JoinAs(DriverProcess& c, int port, const std::string& name, const std::string& password) {
  if (!Browse(c, port, name)) return -1;
  return c.Rc("join " + name + " " + password);
}

class CorewireSession : public ::testing::Test {
 protected:
  // Each test gets its own scratch directory, named after the test, for driver files, logs and
  // dumps.
  std::string dir_ = rp::testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(CorewireSession, HostAndClientExchangeGameDataAndAThirdProcessReadsTheState) {
  DriverProcess host(dir_);
  int port = Host(host, "Alpha", 4, "secret");
  // The trailing 1 makes this player the server player, as the serverid query on the next line
  // confirms. Players created without it leave serverid at -1.
  ASSERT_EQ(host.Value("create Boss 1"), "65536");
  EXPECT_EQ(host.Value("serverid"), "65536");

  DriverProcess client(dir_);
  ASSERT_TRUE(Browse(client, port, "Alpha"));
  // A protected session is listed with its password blanked and flag bit 3 set.
  EXPECT_NE(client.Value("sessions").find("Alpha:1/4:8:nopw"), std::string::npos);
  // Result 15 means a wrong password. The client can retry with the right one in the same process.
  EXPECT_EQ(client.Rc("join Alpha wrong"), 15);
  EXPECT_EQ(client.Rc("join Alpha secret"), 0);
  EXPECT_EQ(client.Value("serverid"), "65536");
  // The client's extra bytes are accepted; its player gets the next id after the host's 65536.
  EXPECT_EQ(client.Cmd("create Joe 0 extra-bytes"), "rc 0 65537");
  // The host learns of the new player through notice 1050, which carries the player's id.
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1050 65537");

  EXPECT_EQ(client.Rc("toserver hello host"), 0);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 data 65537 hello host");
  EXPECT_EQ(host.Rc("toclient 65537 hello client"), 0);
  EXPECT_EQ(client.Cmd("recv 5000"), "rc 0 data 65536 hello client");

  EXPECT_EQ(host.Cmd("name 65537"), "rc 0 Joe");
  EXPECT_EQ(host.Cmd("ip 65537"), "rc 0 127.0.0.1");
  // The host's own player has no remote address, so its ip reads as zeros.
  EXPECT_EQ(host.Cmd("ip 65536"), "rc 0 0.0.0.0");
  EXPECT_EQ(client.Cmd("name 65537"), "rc 0 (unchanged)");

  // A third process reads the host's published state through the shared layout.
  std::string out;
  {
    // corewire_peek is given the host's process id and prints the state that process publishes.
    std::string cmd = rp::testing::BinDir() + "/corewire_peek " + std::to_string(host.Pid());
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char b[512];
    while (fgets(b, sizeof b, p)) out += b;
    EXPECT_EQ(pclose(p), 0) << out;
  }
  EXPECT_NE(out.find("session Alpha\n"), std::string::npos) << out;
  EXPECT_NE(out.find("maxplayers 4\nplayers 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("player 0 65536 Boss  -\n"), std::string::npos) << out;
  // Without CUST_ID.DAT the host writes the client's address and port as its identity.
  EXPECT_NE(out.find("player 1 65537 Joe 0100007f:"), std::string::npos) << out;
  EXPECT_NE(out.find(" 127.0.0.1\n"), std::string::npos) << out;

  // Notice 1051 reports removal, and afterwards the host no longer knows the id (result 11).
  EXPECT_EQ(client.Rc("destroy 65537"), 0);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1051 65537");
  EXPECT_EQ(host.Rc("name 65537"), 11);
  EXPECT_EQ(client.Rc("closesession"), 0);
  EXPECT_EQ(host.Rc("closesession"), 0);
  EXPECT_EQ(host.Rc("closenet"), 0);
  // Once the network is closed, close returns 512, the same code the not-started checks give.
  EXPECT_EQ(host.Rc("close"), 512);
}

TEST_F(CorewireSession, FullSessionRefusesWithReasonAndPasswordComesFirst) {
  DriverProcess host(dir_);
  int port = Host(host, "Tiny", 2, "pw");  // slot 0 is the host's own connection
  DriverProcess first(dir_), second(dir_), other(dir_);
  ASSERT_EQ(JoinAs(first, port, "Tiny", "pw"), 0);
  ASSERT_TRUE(Browse(second, port, "Tiny"));
  // With max 2, the host's own slot and the first client fill the session, so the second client
  // gets result 5.
  EXPECT_EQ(second.Rc("join Tiny pw"), 5);
  // A wrong password gives 15 even though the session is full, so the password is checked before
  // capacity.
  EXPECT_EQ(second.Rc("join Tiny nope"), 15);
  // The right password with another application id gives 768.
  EXPECT_EQ(second.Rc("join Tiny pw 10000 OTHERAPP"), 768);
  // Leaving frees the connection for the next one.
  EXPECT_EQ(first.Rc("closesession"), 0);
  EXPECT_EQ(second.Rc("join Tiny pw"), 0);
  // No player existed yet, so the late joiner's first player gets 65536.
  EXPECT_EQ(second.Cmd("create Late"), "rc 0 65536");
}

TEST_F(CorewireSession, HostSessionEndReachesClients) {
  DriverProcess host(dir_);
  int port = Host(host, "Ends", 4, "-");
  DriverProcess client(dir_);
  ASSERT_EQ(JoinAs(client, port, "Ends", "-"), 0);
  ASSERT_EQ(client.Cmd("create Ann"), "rc 0 65536");
  EXPECT_EQ(host.Rc("closesession"), 0);
  // Clients see the host ending the session as notice 1052 with value 0.
  EXPECT_EQ(client.Cmd("recv 5000"), "rc 0 notice 1052 0");
  EXPECT_EQ(client.Rc("closesession"), 0);
}

// Walks the library from uninitialised through started and hosting back to closed. Before init
// every call returns 1, and before net most return 512.
TEST_F(CorewireSession, ResultCodesOfTheFunctions) {
  DriverProcess d(dir_);
  // Not initialised.
  for (const char* c : {"net", "host A 4 - APP1 I", "create X", "recv 0", "closesession", "closenet", "close",
                        "ports 1 2"})
    EXPECT_EQ(d.Rc(c), 1) << c;
  ASSERT_EQ(d.Rc("init"), 0);
  // Network not started.
  for (const char* c : {"host A 4 - APP1 I", "browse APP1", "stopbrowse", "create X", "destroy 1", "serverid",
                        "toclient 1 x", "toserver x", "recv 0", "cycle", "appid X", "closesession", "closenet",
                        "dump", "recvport"})
    EXPECT_EQ(d.Rc(c), 512) << c;
  // 101 means the block list could not be loaded; filter needs only init, not a started network.
  EXPECT_EQ(d.Rc("filter missing-file.txt"), 101);
  // 32 means the log file could not be opened.
  EXPECT_EQ(d.Rc("log /nonexistent-folder/x.log 1"), 32);
  EXPECT_EQ(d.Rc("scomp 1"), 0);
  ASSERT_EQ(d.Rc("ports 0 0"), 0);
  ASSERT_EQ(d.Rc("net"), 0);
  EXPECT_EQ(d.Rc("net"), 0);  // already started
  // With the network up but no session, each call returns its own code. The later checks show 4
  // for no session, 12 for an empty receive, 13 and 14 for sends with nowhere to go, and 8 for
  // stopping a browse that was never started.
  EXPECT_EQ(d.Rc("badhost"), 4096);
  EXPECT_EQ(d.Rc("create X"), 4);
  EXPECT_EQ(d.Rc("destroy 65536"), 4);
  EXPECT_EQ(d.Rc("recv 0"), 12);
  EXPECT_EQ(d.Rc("toclient 65536 x"), 13);
  EXPECT_EQ(d.Rc("toserver x"), 14);
  EXPECT_EQ(d.Rc("ip 65536"), 13);
  EXPECT_EQ(d.Rc("stopbrowse"), 8);
  // 10 means no listed session has that name.
  EXPECT_EQ(d.Rc("joinpoll Nobody -"), 10);
  EXPECT_EQ(d.Rc("browse APP1"), 0);
  // Browsing again while a browse is running gives 7. Browsing while hosting (further down) gives
  // 6.
  EXPECT_EQ(d.Rc("browseagain APP1"), 7);
  EXPECT_EQ(d.Rc("stopbrowse"), 0);
  EXPECT_EQ(d.Rc("host Solo 2 - APP1 I"), 0);
  EXPECT_EQ(d.Rc("browse APP1"), 6);
  EXPECT_EQ(d.Value("create One"), "65536");
  EXPECT_EQ(d.Value("create Two"), "65537");
  // The session allows 2 players, so the third create is refused with 5.
  EXPECT_EQ(d.Rc("create Three"), 5);
  // 77 is not a player id, so destroy, name and ip all give 11.
  EXPECT_EQ(d.Rc("destroy 77"), 11);
  EXPECT_EQ(d.Rc("name 77"), 11);
  EXPECT_EQ(d.Rc("ip 77"), 11);
  // Messages the library cannot carry, and sends to the host's own player, are refused.
  EXPECT_EQ(d.Rc("toclient 65536 to myself"), 11);
  // A length of 65525 and a length of 0 both give 2.
  EXPECT_EQ(d.Rc("sendlen 65536 65525"), 2);
  EXPECT_EQ(d.Rc("sendlen 65536 0"), 2);
  // The host has no server to send to, so toserver still gives 14 after hosting.
  EXPECT_EQ(d.Rc("toserver x"), 14);
  EXPECT_EQ(d.Rc("cycle"), 0);
  EXPECT_EQ(d.Rc("appid MYGAME"), 0);
  // Neither player was created as the server player, so serverid reads -1.
  EXPECT_EQ(d.Value("serverid"), "-1");
  // dump returns 11 but still writes netdump.txt in the working directory, which is read next.
  EXPECT_EQ(d.Rc("dump"), 11);
  std::string dump = ReadAll(dir_ + "/netdump.txt");
  // rfind with position 0 checks that the dump starts with the connection table, whose slot 0 is
  // the host's own connection.
  EXPECT_EQ(dump.rfind("CONNECTIONS\n\nSlot 000 - InUse = 1 - IP = ffffffff HasPlayer = 0 RecTicks =    0 Remote = 0\n", 0),
            0u)
      << dump;
  EXPECT_NE(dump.find("PLAYERS\n\nPlayer   0 - InUse = 1 - ID =    10000 ConSlot =  -1 Remote = 0\n"),
            std::string::npos)
      << dump;
  EXPECT_EQ(d.Rc("destroy 65536"), 0);
  EXPECT_EQ(d.Cmd("recv 1000"), "rc 0 notice 1051 65536");
  EXPECT_EQ(d.Rc("closesession"), 0);
  // A second closesession finds no session (4), and a second closenet finds no network (512).
  EXPECT_EQ(d.Rc("closesession"), 4);
  EXPECT_EQ(d.Rc("closenet"), 0);
  EXPECT_EQ(d.Rc("closenet"), 512);
  EXPECT_EQ(d.Rc("close"), 512);  // the result of closing the network, which is already closed
  // After a successful close the library is uninitialised again, so close gives 1.
  EXPECT_EQ(d.Rc("close"), 1);
}

// Binding to port 0 lets the kernel choose a port. The socket is kept open in holder so the port
// stays busy, and ports at or above the limit are dropped and retried. With the default 61000,
// port + 4096 is at most 60999 + 4096 = 65095, still a valid port.
int FreeUdpPort(int& holder, int below = 61000) {
  for (;;) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    int port = ntohs(a.sin_port);
    if (port < below) {
      holder = fd;
      return port;
    }
    close(fd);
  }
}

TEST_F(CorewireSession, DynamicPortsStepPastABusyPort) {
  int busy = -1;
  int port = FreeUdpPort(busy);
  // The environment variable fixes the port both drivers use, and that port is held busy.
  Env env{{"RALLYPOINT_COREWIRE_PORT", std::to_string(port)}};
  DriverProcess fixed(dir_, env), dynamic(dir_, env);
  ASSERT_EQ(fixed.Rc("init"), 0);
  // Without dynamic ports the busy port makes net fail with 256.
  EXPECT_EQ(fixed.Rc("net"), 256);
  ASSERT_EQ(dynamic.Rc("init"), 0);
  ASSERT_EQ(dynamic.Rc("dynamic 1"), 0);
  // With dynamic ports, net moves on to the port 4096 higher.
  int r = dynamic.Rc("net");
  if (r == 256) GTEST_SKIP() << "port " << port + 4096 << " busy as well";
  ASSERT_EQ(r, 0);
  EXPECT_EQ(dynamic.Value("recvport"), std::to_string(port + 4096));
  // The held port is released only after both checks.
  close(busy);
}

TEST_F(CorewireSession, ClientHearsSilenceNoticesThenLosesTheSession) {
  // Shortening the library's second to 10 ms makes the 120-second silence take about 1.2 s of real
  // time.
  Env fast{{"RALLYPOINT_COREWIRE_SECOND_MS", "10"}};
  auto host = std::make_unique<DriverProcess>(dir_);
  int port = Host(*host, "Quiet", 4, "-");
  DriverProcess client(dir_, fast);
  ASSERT_EQ(JoinAs(client, port, "Quiet", "-"), 0);
  // Killing the host sends nothing, so the client learns of the loss only from silence.
  host->Kill();  // the host vanishes without a word
  std::vector<std::string> notices;
  for (int i = 0; i < 8; ++i) notices.push_back(client.Cmd("recv 10000"));
  // Notice 1053 repeats every 15 library seconds, from 30 to 120 seconds of silence. Notice 1052
  // then ends the session.
  EXPECT_EQ(notices, (std::vector<std::string>{"rc 0 notice 1053 30", "rc 0 notice 1053 45", "rc 0 notice 1053 60",
                                               "rc 0 notice 1053 75", "rc 0 notice 1053 90", "rc 0 notice 1053 105",
                                               "rc 0 notice 1053 120", "rc 0 notice 1052 0"}));
  // Nothing follows the session-end notice.
  EXPECT_EQ(client.Rc("recv 300"), 12);
  EXPECT_EQ(client.Rc("closesession"), 0);
}

TEST_F(CorewireSession, BlockedAddressesAreNotAnsweredAndLogFileRecordsPlayers) {
  std::ofstream(dir_ + "/block.txt") << "127.0.0.0/256\n";
  DriverProcess host(dir_);
  ASSERT_EQ(host.Rc("init"), 0);
  // Logging is on (1) before the session starts, so the join and the removal are both recorded.
  ASSERT_EQ(host.Rc("log " + dir_ + "/net.log 1"), 0);
  ASSERT_EQ(host.Rc("ports 0 0"), 0);
  ASSERT_EQ(host.Rc("net"), 0);
  ASSERT_EQ(host.Rc("host Guarded 4 - APP1 G"), 0);
  int port = std::stoi(host.Value("recvport"));
  DriverProcess client(dir_);
  ASSERT_EQ(JoinAs(client, port, "Guarded", "-"), 0);
  ASSERT_EQ(client.Cmd("create Zed"), "rc 0 65536");
  ASSERT_EQ(client.Rc("closesession"), 0);
  // The filter is loaded only after Zed has joined and left, so only the later browser is blocked.
  ASSERT_EQ(host.Rc("filter " + dir_ + "/block.txt"), 0);
  DriverProcess blocked(dir_);
  // The host does not answer the blocked address, so Browse gives up after its 200 polls.
  EXPECT_FALSE(Browse(blocked, port, "Guarded"));
  // Logging is turned off before the file is read.
  ASSERT_EQ(host.Rc("log x 0"), 0);
  std::string log = ReadAll(dir_ + "/net.log");
  EXPECT_NE(log.find("Zed joined [127.0.0.1] [id=10000]- "), std::string::npos) << log;
  EXPECT_NE(log.find("Zed removed [127.0.0.1] [id=10000]- "), std::string::npos) << log;
  // The date is the fixed 24-character form with its own line end, then the format's " \n".
  const std::regex line(R"(Zed (joined|removed) \[127\.0\.0\.1\] \[id=10000\]- )"
                        R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                        R"([ 123]\d \d\d:\d\d:\d\d \d{4}\n \n)");
  // Exactly two lines, one joined and one removed, must match the full format including the date.
  auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
  EXPECT_EQ(lines, 2) << log;
}

TEST_F(CorewireSession, CompressedGameDataNeedsTheCompressionLibraryOnBothSides) {
  std::string withLib = dir_ + "/with", without = dir_ + "/without";
  std::filesystem::create_directories(withLib);
  std::filesystem::create_directories(without);
  // Only the with directory holds the compression library, so only processes started there can
  // decode compressed frames.
  std::filesystem::copy_file(rp::testing::BinDir() + "/CMPRSS01.so", withLib + "/CMPRSS01.so");
  DriverProcess host(withLib);
  ASSERT_EQ(host.Rc("scomp 1"), 0);
  int port = Host(host, "Packed", 4, "-");
  DriverProcess good(withLib), bad(without);
  ASSERT_EQ(JoinAs(good, port, "Packed", "-"), 0);
  ASSERT_EQ(good.Cmd("create Good"), "rc 0 65536");
  ASSERT_EQ(JoinAs(bad, port, "Packed", "-"), 0);
  ASSERT_EQ(bad.Cmd("create Bad"), "rc 0 65537");
  std::string text(400, 'a');
  ASSERT_EQ(host.Rc("toclient 65536 " + text), 0);
  ASSERT_EQ(host.Rc("toclient 65537 " + text), 0);
  // 400 repeated bytes are long enough to be sent compressed.
  EXPECT_EQ(good.Cmd("recv 5000"), "rc 0 data 4294967295 " + text);  // no server player
  EXPECT_EQ(bad.Rc("recv 500"), 12);  // only a compressed frame can have been sent
  // Short payloads that would not shrink travel plain and reach both.
  ASSERT_EQ(host.Rc("toclient 65537 hi"), 0);
  // The host sent hi plain, so even the process without the library receives it.
  EXPECT_EQ(bad.Cmd("recv 5000"), "rc 0 data 4294967295 hi");
}

// A usage server stand-in: acknowledges records and asks the player query.
class UsageServer {
 public:
  // Listens on a loopback UDP port that the configuration file points the host at.
  UsageServer() {
    fd_ = rp::testing::BindLoopbackUdp();
    port_ = rp::testing::PortOf(fd_);
  }
  ~UsageServer() { close(fd_); }
  int Port() const { return port_; }
  // The next datagram's payload of the given size (framing checked); "" on time-out.
  std::string Next(size_t size, int timeoutMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t b[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) continue;
      // Remembers the last sender so Send replies to the host.
      host_ = from;
      uint8_t out[2048];
      size_t len = 0;
      // Datagrams that do not decode, or whose payload size differs from the one asked for, are
      // skipped. Next therefore waits for a record of a given kind.
      if (DecodeFrame(b, static_cast<size_t>(n), out, sizeof out, len, {}) != 0) continue;
      if (len == size) return std::string(reinterpret_cast<char*>(out), len);
    }
    return "";
  }
  // Builds a 30-byte message in host byte order. Type 0x1060 and length 30 go at 0 and 2, 16
  // identity bytes at 4, value at 20, time at 24 and subtype at 28. The identity must be at least
  // 16 bytes long.
  void Send(uint16_t subtype, const std::string& identity, uint32_t value, uint32_t time) {
    std::string m(30, '\0');
    uint16_t type = 0x1060, len = 30;
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &len, 2);
    std::memcpy(m.data() + 4, identity.data(), 16);
    std::memcpy(m.data() + 20, &value, 4);
    std::memcpy(m.data() + 24, &time, 4);
    std::memcpy(m.data() + 28, &subtype, 2);
    std::string f = EncodePlainFrame(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&host_), sizeof host_);
  }

 private:
  int fd_ = -1, port_ = 0;
  sockaddr_in host_{};
};

// Reads a value at any offset in host byte order; memcpy avoids unaligned access. The caller keeps
// off + sizeof(T) within s.
template <class T>
T At(const std::string& s, size_t off) {
  T v{};
  std::memcpy(&v, s.data() + off, sizeof v);
  return v;
}

TEST_F(CorewireSession, UsageRecordsAreAcknowledgedAndThePlayerQueryAnswered) {
  UsageServer usage;
  std::ofstream(dir_ + "/GRIDMOORUSAGE.CFG") << "GRIDMOORUSAGE_IPADDR=127.0.0.1\nGRIDMOORUSAGE_PORT="
                                              << usage.Port() << "\nGRIDMOORUSAGE_APPID=ZN?\n";
  std::string clientDir = dir_ + "/client";
  std::filesystem::create_directories(clientDir);
  // Only the first line, without its CRLF, becomes the client's identity.
  std::ofstream(clientDir + "/CUST_ID.DAT") << "CUSTOMER-42\r\nsecond line\n";
  DriverProcess host(dir_, {{"RALLYPOINT_COREWIRE_SECOND_MS", "20"}});
  int port = Host(host, "Counted", 4, "-");
  ASSERT_EQ(host.Rc("appid Q123456789"), 0);
  DriverProcess client(clientDir);
  ASSERT_EQ(JoinAs(client, port, "Counted", "-"), 0);
  ASSERT_EQ(client.Cmd("create Uma"), "rc 0 65536");

  // The host sends a 52-byte record when the player joins.
  std::string joined = usage.Next(52);
  ASSERT_EQ(joined.size(), 52u);
  std::string identity = joined.substr(0, 16);
  // The identity field is 16 bytes: "CUSTOMER-42" is 11 characters, padded with 5 zero bytes.
  EXPECT_EQ(identity, std::string("CUSTOMER-42") + std::string(5, '\0'));
  // Offset 20 is the send state, offset 22 the record kind, and offset 24 the host's receive port.
  EXPECT_EQ(At<uint16_t>(joined, 20), 1);     // sent, not acknowledged
  EXPECT_EQ(At<uint16_t>(joined, 22), 0x10);  // joined
  EXPECT_EQ(At<uint16_t>(joined, 24), port);
  EXPECT_EQ(joined.substr(28, 4), std::string("ZN2") + '\0');
  // Offset 48 holds the player's address in network byte order.
  EXPECT_EQ(At<uint32_t>(joined, 48), htonl(INADDR_LOOPBACK));
  // Not acknowledged: sent again after 15 library seconds.
  std::string again = usage.Next(52);
  EXPECT_EQ(again, joined);

  // Subtype 2 acknowledges the record, echoing the 32-bit value from offset 16 of the joined
  // record as the time.
  usage.Send(2, identity, 0xABCD, At<uint32_t>(joined, 16));
  // The host confirms with a 28-byte reply: state 3 at offset 20, and the server's value at 24.
  std::string ack = usage.Next(28);
  ASSERT_EQ(ack.size(), 28u);
  EXPECT_EQ(ack.substr(0, 16), identity);
  EXPECT_EQ(At<uint32_t>(ack, 16), At<uint32_t>(joined, 16));
  EXPECT_EQ(At<uint16_t>(ack, 20), 3);
  EXPECT_EQ(At<uint32_t>(ack, 24), 0xABCDu);

  // Subtype 13 is the player query; the 32-byte answer has subtype 14, echoes the value and adds
  // the host's address.
  usage.Send(13, identity, 0x5151, 0);
  std::string answer = usage.Next(32);
  ASSERT_EQ(answer.size(), 32u);
  EXPECT_EQ(answer.substr(0, 16), identity);
  EXPECT_EQ(At<uint16_t>(answer, 20), 14);
  EXPECT_EQ(At<uint32_t>(answer, 24), 0x5151u);
  EXPECT_EQ(At<uint32_t>(answer, 28), htonl(INADDR_LOOPBACK));

  // Game data counts as messages; leaving makes the final record, accumulated into the slot.
  ASSERT_EQ(client.Rc("toserver one"), 0);
  ASSERT_EQ(client.Rc("toserver two"), 0);
  ASSERT_EQ(host.Cmd("drain 5000"), "rc 0 data 65536 one");
  ASSERT_EQ(host.Cmd("drain 5000"), "rc 0 data 65536 two");
  ASSERT_EQ(client.Rc("closesession"), 0);
  std::string left;
  // Resent records of the same size may still arrive, so up to ten records are read until one has
  // kind 0x11 at offset 22.
  for (int i = 0; i < 10 && (left.empty() || At<uint16_t>(left, 22) != 0x11); ++i) left = usage.Next(52);
  ASSERT_EQ(left.size(), 52u);
  EXPECT_EQ(At<uint16_t>(left, 22), 0x11);
  // Offset 46 counts the two game messages the player sent.
  EXPECT_EQ(At<uint16_t>(left, 46), 2);
}

}  // namespace
}  // namespace rp::corewire

namespace rp::corewire {
namespace {

// A peer that speaks the wire protocol itself, to check what the library answers.
class RawPeer {
 public:
  // Binds its own loopback UDP socket; tests learn its port with Port.
  RawPeer() {
    fd_ = rp::testing::BindLoopbackUdp();
    port_ = rp::testing::PortOf(fd_);
  }
  ~RawPeer() { close(fd_); }
  int Port() const { return port_; }
  // Returns length zero bytes with the type in the first two bytes and the length in the next two,
  // in host byte order. Callers fill in the body.
  static std::string Message(uint16_t type, size_t length) {
    std::string m(length, '\0');
    uint16_t l = static_cast<uint16_t>(length);
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &l, 2);
    return m;
  }
  void Send(const std::string& payload, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::string f = EncodePlainFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next message of the given type; "" on time-out. from gets the sender's port.
  std::string Next(uint16_t type, int timeoutMs = 5000, int* from = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      // Both buffers are larger than any UDP datagram, so no payload is cut short before decoding.
      uint8_t b[70000], out[70000];
      sockaddr_in src{};
      socklen_t sl = sizeof src;
      ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&src), &sl);
      size_t len = 0;
      if (n <= 0 || DecodeFrame(b, static_cast<size_t>(n), out, sizeof out, len, {}) != 0 || len < 4) continue;
      uint16_t t;
      std::memcpy(&t, out, 2);
      if (t != type) continue;
      if (from) *from = ntohs(src.sin_port);
      return std::string(reinterpret_cast<char*>(out), len);
    }
    return "";
  }

 private:
  int fd_ = -1, port_ = 0;
};

// An 84-byte join request: the application id at 4, at most 16 bytes, and the password at 20, at
// most 63 bytes. Byte 83 stays zero.
std::string JoinRequest(const std::string& app, const std::string& password) {
  std::string m = RawPeer::Message(0x1020, 84);
  std::memcpy(m.data() + 4, app.data(), std::min<size_t>(16, app.size()));
  std::memcpy(m.data() + 20, password.data(), std::min<size_t>(63, password.size()));
  return m;
}
// A 160-byte creation request: the caller's request number at 4 and the name at 8. The name must
// fit in the remaining 152 bytes.
std::string CreateRequest(uint32_t number, const std::string& name) {
  std::string m = RawPeer::Message(0x1030, 160);
  std::memcpy(m.data() + 4, &number, 4);
  std::memcpy(m.data() + 8, name.data(), name.size());
  return m;
}

TEST_F(CorewireSession, HostAnswersTheWireProtocol) {
  DriverProcess host(dir_);
  int port = Host(host, "Wire", 3, "pw");
  RawPeer peer;
  // Without a connection: creation refused, removal and leave answered "no".
  peer.Send(CreateRequest(1, "Nobody"), port);
  // A creation refused for lack of a connection echoes request number 1 at offset 4 and gives
  // player id 0xFFFFFFFF at offset 8.
  std::string r = peer.Next(0x1031);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(At<uint32_t>(r, 4), 1u);
  EXPECT_EQ(At<uint32_t>(r, 8), 0xFFFFFFFFu);
  peer.Send(RawPeer::Message(0x1040, 4), port);
  // Message 0x1040 with no connection is answered by 0x1041 carrying 1.
  EXPECT_EQ(At<uint32_t>(peer.Next(0x1041), 4), 1u);
  // Browse reply: the protected session's password is blanked.
  std::string browse = RawPeer::Message(0x1010, 20);
  std::memcpy(browse.data() + 4, "APP1", 4);
  peer.Send(browse, port);
  std::string reply = peer.Next(0x1011);
  // The reply is the 4-byte header plus a 256-byte description, with the name at offset 16 within
  // it.
  ASSERT_EQ(reply.size(), 260u);
  EXPECT_EQ(std::string(reply.data() + 4 + 16), "Wire");
  // Flag bit 8 at description offset 4 marks the session as protected.
  EXPECT_EQ(At<uint32_t>(reply, 4 + 4) & 8u, 8u);
  // Description offset 144 begins the password, which the reply blanks.
  EXPECT_EQ(reply[4 + 144], 0);
  // Join: wrong application, wrong password, then accepted.
  struct Case { const char* app; const char* pw; uint16_t result, reason; } cases[] = {
      {"OTHER", "pw", 2, 2}, {"APP1", "no", 2, 1}, {"APP1", "pw", 1, 0}};
  for (auto& c : cases) {
    peer.Send(JoinRequest(c.app, c.pw), port);
    std::string j = peer.Next(0x1021);
    ASSERT_EQ(j.size(), 12u) << c.app << c.pw;
    EXPECT_EQ(At<uint16_t>(j, 4), c.result) << c.app << c.pw;
    EXPECT_EQ(At<uint16_t>(j, 6), c.reason) << c.app << c.pw;
  }
  // A repeated creation gets the same player.
  peer.Send(CreateRequest(1, "Rex"), port);
  std::string first = peer.Next(0x1031);
  peer.Send(CreateRequest(2, "Rex"), port);
  std::string second = peer.Next(0x1031);
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(At<uint32_t>(first, 4), 0u);
  EXPECT_EQ(At<uint32_t>(first, 8), 65536u);
  // The second request from the same connection gets back the reply for player 65536 unchanged,
  // with request number 1 still at offset 4.
  EXPECT_EQ(second, first);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1050 65536");
  // A second notice would mean a second player was made.
  EXPECT_EQ(host.Rc("recv 200"), 12);  // one player, one notice
  // Game data both ways, the 4 bytes around the payload not interpreted.
  std::string data = RawPeer::Message(0x1080, 12 + 5);
  std::memcpy(data.data() + 8, "ping!", 5);
  peer.Send(data, port);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 data 65536 ping!");
  ASSERT_EQ(host.Rc("toclient 65536 pong"), 0);
  std::string pong = peer.Next(0x1080);
  ASSERT_EQ(pong.size(), 16u);
  // The header length counts the whole message: 12 + 4 bytes of pong = 16.
  EXPECT_EQ(At<uint16_t>(pong, 2), 16);
  EXPECT_EQ(pong.substr(8, 4), "pong");
  // Removal of another id is refused; of its own player accepted.
  std::string destroy = RawPeer::Message(0x1032, 8);
  uint32_t wrong = 65537, right = 65536;
  std::memcpy(destroy.data() + 4, &wrong, 4);
  peer.Send(destroy, port);
  // 65537 is not this connection's player, so 0x1033 carries 1. Its own 65536 gives 0.
  EXPECT_EQ(At<uint32_t>(peer.Next(0x1033), 4), 1u);
  std::memcpy(destroy.data() + 4, &right, 4);
  peer.Send(destroy, port);
  EXPECT_EQ(At<uint32_t>(peer.Next(0x1033), 4), 0u);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1051 65536");
  // A browse from a connection with a player removes the connection and its player first.
  peer.Send(CreateRequest(3, "Rex"), port);
  // After the removal, a new creation again gets 65536.
  ASSERT_EQ(At<uint32_t>(peer.Next(0x1031), 8), 65536u);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1050 65536");
  peer.Send(browse, port);
  ASSERT_EQ(peer.Next(0x1011).size(), 260u);
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1051 65536");
  // The browse removed the connection too, so a leave finds none.
  peer.Send(RawPeer::Message(0x1040, 4), port);
  EXPECT_EQ(At<uint32_t>(peer.Next(0x1041), 4), 1u);
}

TEST_F(CorewireSession, ClientJoinPollsUntilTheHostAnswers) {
  RawPeer fakeHost;
  DriverProcess client(dir_);
  ASSERT_EQ(client.Rc("init"), 0);
  ASSERT_EQ(client.Rc("ports 0 " + std::to_string(fakeHost.Port())), 0);
  ASSERT_EQ(client.Rc("net 127.0.0.1"), 0);
  ASSERT_EQ(client.Rc("browse APP1"), 0);
  int clientPort = 0;
  // The client's first browse request tells the fake host which port to answer.
  std::string req = fakeHost.Next(0x1010, 5000, &clientPort);
  ASSERT_EQ(req.size(), 20u);
  // A session description: its size at 0, max players at 8, name at 16, the identity string at 208
  // and the application id at 224.
  std::string desc(256, '\0');
  uint32_t size = 256, max = 4;
  std::memcpy(desc.data(), &size, 4);
  std::memcpy(desc.data() + 8, &max, 4);
  std::memcpy(desc.data() + 16, "Fake", 4);
  std::memcpy(desc.data() + 208, "I-Fake", 6);
  std::memcpy(desc.data() + 224, "APP1", 4);
  std::string reply = RawPeer::Message(0x1011, 260);
  std::memcpy(reply.data() + 4, desc.data(), 256);
  fakeHost.Send(reply, clientPort);
  std::string listed;
  for (int i = 0; i < 200 && listed.find("Fake:") == std::string::npos; ++i) {
    listed = client.Value("sessions");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(listed.find("Fake:"), std::string::npos);
  ASSERT_EQ(client.Rc("stopbrowse"), 0);
  // 9 means the join is still waiting for the host's answer; each joinpoll checks again.
  EXPECT_EQ(client.Rc("joinpoll Fake secret"), 9);
  std::string join = fakeHost.Next(0x1020, 5000, &clientPort);
  ASSERT_EQ(join.size(), 84u);
  EXPECT_EQ(std::string(join.data() + 4), "APP1");
  EXPECT_EQ(std::string(join.data() + 20), "secret");
  EXPECT_EQ(client.Rc("joinpoll Fake secret"), 9);  // still no answer
  std::string accept = RawPeer::Message(0x1021, 12);
  uint16_t one = 1;
  // 0x10005 is 65541, which then appears as the server id and as the sender of host data.
  uint32_t server = 0x10005;
  std::memcpy(accept.data() + 4, &one, 2);
  std::memcpy(accept.data() + 8, &server, 4);
  fakeHost.Send(accept, clientPort);
  int status = 9;
  for (int i = 0; i < 500 && status == 9; ++i) {
    status = client.Rc("joinpoll Fake secret");
    if (status == 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(client.Value("serverid"), std::to_string(0x10005));
  // Game data from the host reaches the game with the server player as sender.
  std::string data = RawPeer::Message(0x1080, 12 + 3);
  std::memcpy(data.data() + 8, "abc", 3);
  fakeHost.Send(data, clientPort);
  EXPECT_EQ(client.Cmd("recv 5000"), "rc 0 data 65541 abc");
  ASSERT_EQ(client.Rc("toserver xyz"), 0);
  std::string up = fakeHost.Next(0x1080);
  // The client's message is the 12-byte frame plus 3 payload bytes.
  ASSERT_EQ(up.size(), 15u);
  EXPECT_EQ(up.substr(8, 3), "xyz");
  // The session-closed message ends the session for the game.
  fakeHost.Send(RawPeer::Message(0x1052, 4), clientPort);
  EXPECT_EQ(client.Cmd("recv 5000"), "rc 0 notice 1052 0");
}

TEST_F(CorewireSession, HostDropsASilentClientWithItsPlayer) {
  // With a 10 ms library second, the host gives up on the silent client well within the 10 s
  // receive below.
  DriverProcess host(dir_, {{"RALLYPOINT_COREWIRE_SECOND_MS", "10"}});
  int port = Host(host, "Drop", 4, "-");
  auto client = std::make_unique<DriverProcess>(dir_);
  ASSERT_EQ(JoinAs(*client, port, "Drop", "-"), 0);
  ASSERT_EQ(client->Cmd("create Gone"), "rc 0 65536");
  EXPECT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1050 65536");
  client->Kill();
  EXPECT_EQ(host.Cmd("recv 10000"), "rc 0 notice 1051 65536");
  // The dropped client's player is gone too, so name gives 11.
  EXPECT_EQ(host.Rc("name 65536"), 11);
}

// Has the client browse for and join a session that fakeHost answers by hand; returns the
// client's port, or 0 when the join did not complete.
int JoinFakeHost(DriverProcess& client, RawPeer& fakeHost) {
  // Any step that fails ends the join with 0. The description and the accept use the same layout
  // and server id 0x10005 as the joinpoll test above.
  if (client.Rc("init") != 0 || client.Rc("ports 0 " + std::to_string(fakeHost.Port())) != 0 ||
      client.Rc("net 127.0.0.1") != 0 || client.Rc("browse APP1") != 0)
    return 0;
  int clientPort = 0;
  if (fakeHost.Next(0x1010, 5000, &clientPort).empty()) return 0;
  std::string reply = RawPeer::Message(0x1011, 260);
  uint32_t size = 256, max = 4;
  std::memcpy(reply.data() + 4, &size, 4);
  std::memcpy(reply.data() + 4 + 8, &max, 4);
  std::memcpy(reply.data() + 4 + 16, "Fake", 4);
  std::memcpy(reply.data() + 4 + 208, "I-Fake", 6);
  std::memcpy(reply.data() + 4 + 224, "APP1", 4);
  fakeHost.Send(reply, clientPort);
  for (int i = 0; i < 200 && client.Value("sessions").find("Fake:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first joinpoll must be pending (9), since the accept is sent only after the join request
  // arrives.
  if (client.Rc("stopbrowse") != 0 || client.Rc("joinpoll Fake -") != 9) return 0;
  if (fakeHost.Next(0x1020, 5000, &clientPort).empty()) return 0;
  std::string accept = RawPeer::Message(0x1021, 12);
  uint16_t one = 1;
  uint32_t server = 0x10005;
  std::memcpy(accept.data() + 4, &one, 2);
  std::memcpy(accept.data() + 8, &server, 4);
  fakeHost.Send(accept, clientPort);
  int status = 9;
  // Polls up to 500 times, 5 ms apart, until the accept is processed.
  for (int i = 0; i < 500 && status == 9; ++i) {
    status = client.Rc("joinpoll Fake -");
    if (status == 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status == 0 ? clientPort : 0;
}

TEST_F(CorewireSession, SessionEndReachesAClientWhoseQueueIsFullOfGameData) {
  // Game data from the host is queued as important and so stops at half the queue; the notice
  // that the session ended is an ordinary message and must still get in behind it.
  struct Case { const char* how; Env env; } cases[] = {
      {"host closes", {}},
      {"host falls silent", {{"RALLYPOINT_COREWIRE_SECOND_MS", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    RawPeer fakeHost;
    DriverProcess client(dir_, c.env);
    int clientPort = JoinFakeHost(client, fakeHost);
    ASSERT_NE(clientPort, 0);
    std::string data = RawPeer::Message(0x1080, 12 + 4);
    std::memcpy(data.data() + 8, "fill", 4);
    // 4096 game messages are sent, with a 2 ms pause after every 64, so the client can read
    // between bursts.
    for (int i = 0; i < 4096; ++i) {
      fakeHost.Send(data, clientPort);
      if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (c.env.empty()) {
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // In the closing case, three session-closed messages follow the data, 50 ms apart.
        fakeHost.Send(RawPeer::Message(0x1052, 4), clientPort);
      }
    } else {
      // Let the 121 library seconds of silence pass before the game reads anything.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    int games = 0;
    std::string last;
    // Counts the fill messages and skips silence notices (1053). It stops at the first other
    // reply, which must be the session end.
    for (;;) {
      std::string r = client.Cmd("recv 5000");
      if (r == "rc 0 data 65541 fill") {
        ++games;
        continue;
      }
      last = r;
      if (r.rfind("rc 0 notice 1053 ", 0) != 0) break;
    }
    // Important messages stop at half of the queue, so no more than 2048 fill messages can be
    // delivered.
    EXPECT_LE(games, 2048);
    EXPECT_EQ(last, "rc 0 notice 1052 0");
  }
}

}  // namespace
}  // namespace rp::corewire

namespace rp::corewire {
namespace {

// The player's message count as the host's published state shows it (corewire_peek); -1 when
// the player is not listed.
int MessagesCounted(int hostPid, int slot) {
  // corewire_peek prints the host's state, and the number after "messages <slot> " is taken.
  std::string cmd = rp::testing::BinDir() + "/corewire_peek " + std::to_string(hostPid);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char b[512];
  while (fgets(b, sizeof b, p)) out += b;
  pclose(p);
  std::string key = "messages " + std::to_string(slot) + " ";
  size_t at = out.find(key);
  // atoi reads the digits after the key and stops at the first character that is not a digit.
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
}

TEST_F(CorewireSession, AGameThatStopsPollingHasItsMessagesReadByTheLibraryThread) {
  // While the game calls GetMessage its calls read the socket; once it has been quiet for the
  // hand-over time (10 ms) the library's thread takes the datagrams into the game's queue, so
  // nothing waits in the socket for a game that polls rarely.
  DriverProcess host(dir_);
  // The raw peer joins with an empty password and creates one player, whose message count starts
  // at 0.
  int port = Host(host, "Quiet", 3, "-");
  RawPeer peer;
  peer.Send(JoinRequest("APP1", ""), port);
  ASSERT_EQ(At<uint16_t>(peer.Next(0x1021), 4), 1);
  peer.Send(CreateRequest(1, "Rex"), port);
  ASSERT_EQ(At<uint32_t>(peer.Next(0x1031), 8), 65536u);
  ASSERT_EQ(host.Cmd("recv 5000"), "rc 0 notice 1050 65536");
  ASSERT_EQ(MessagesCounted(host.Pid(), 0), 0);
  for (int round = 0; round < 3; ++round) {
    // The game polls (and so reads the socket itself) for a while, then stops calling.
    EXPECT_EQ(host.Rc("recv 100"), 12);
    for (int i = 0; i < 5; ++i) {
      std::string data = RawPeer::Message(0x1080, 12 + 2);
      data[8] = 'm';
      data[9] = static_cast<char>('0' + i);
      peer.Send(data, port);
    }
    // Counted on receipt: the thread has read all five without a call from the game. The
    // deadline is generous for a loaded machine; on an idle one it takes the hand-over time
    // plus one pass of the thread.
    int counted = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The count is cumulative, so it must reach 5, 10 and then 15 in the three rounds.
    while ((counted = MessagesCounted(host.Pid(), 0)) != 5 * (round + 1) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counted, 5 * (round + 1)) << "round " << round;
    // Once counted, the five messages are queued and come out in send order, with no wait.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(host.Cmd("recv 0"), "rc 0 data 65536 m" + std::to_string(i)) << "round " << round;
  }
}

}  // namespace
}  // namespace rp::corewire
