/*
 * Exercises TChatClient against a real server from ServerFixture, against a bare UDP socket the
 * test answers by hand, and with malformed server strings. Each client's dispatcher posts its
 * callbacks onto a Recorder's event loop, so events are recorded only while the test thread pumps
 * that loop inside WaitFor. Tests start a client and then poll its Recorder for a named event with
 * optional text. A Recorder must outlive its client, because a client posts its last events while
 * it is destroyed. The SilentServer tests shorten ChatClientTimings so that login and keep-alive
 * timeouts fire within the wait windows.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "parley/tests/chat_test_support.h"
#include "parley/unitChatClient.h"
#include "platform/event_loop.h"

namespace rp {
namespace {

using chattest::Eventually;
using chattest::Peer;
using chattest::ServerFixture;

// Collects a client's events on a loop the test runs.
struct Recorder {
  // Client callbacks posted here run only when WaitFor calls RunPending on the test thread, so
  // events is filled from that thread.
  platform::EventLoop loop;
  // Holds the callback tag and event in arrival order. It is never cleared, so a later WaitFor
  // also sees events matched by earlier calls.
  std::vector<std::pair<std::string, ChatClientEvent>> events;

  // Sends the dispatcher and all six callbacks to this recorder, tagging each with the name that
  // WaitFor matches on. It is called before Start in every test.
  void Attach(TChatClient& c) {
    c.SetDispatcher([this](std::function<void()> fn) { loop.Post(std::move(fn)); });
    // The tag is a string literal, so the captured pointer stays valid for the recorder's whole
    // life.
    auto rec = [this](const char* what) { return [this, what](const ChatClientEvent& e) { events.emplace_back(what, e); }; };
    c.OnMessage = rec("message");
    c.OnUsers = rec("users");
    c.OnStatus = rec("status");
    c.OnServerRefused = rec("serverRefused");
    c.OnChannelRefused = rec("channelRefused");
    c.OnTerminate = rec("terminate");
  }
  // Returns the first recorded event with this tag whose text equals text, or any such event when
  // text is empty. For example, a second WaitFor("message") without text returns the same welcome
  // line again. It gives std::nullopt once the timeout has passed with no match.
  std::optional<ChatClientEvent> WaitFor(const std::string& what, const std::string& text = "",
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // Kept across passes so that each pass checks only events that arrived since the last pass. It
    // restarts at zero on every call.
    size_t seen = 0;
    while (true) {
      for (; seen < events.size(); ++seen)
        if (events[seen].first == what && (text.empty() || events[seen].second.text == text)) return events[seen].second;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      // Runs posted callbacks for up to 20 ms, which is the only point where new events can appear
      // in events.
      loop.RunPending(std::chrono::milliseconds(20));
    }
  }
};

// ListenPort=0 lets the server pick a free port, read back through f.Port(). The published name
// Club and the channel Games with password gpw are the texts the refusal test expects.
const char* kIni =
    "[Chat]\r\nListenPort=0\r\nJoinPassword=join\r\nPublishedName=Club\r\nChannelCount=1\r\nChannel1=Games,gpw\r\n";

std::string Addr(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(ChatClient, ChatsThroughARealServer) {
  ServerFixture f("client_chat");
  f.Start(kIni);
  // Recorders first: a client's last events are posted to them while it is destroyed.
  Recorder ra, rb;
  // Arguments are channel password, channel name, join password, user name and server address,
  // matching the field order used in the refusal cases.
  TChatClient alice("gpw", "Games", "join", "alice", Addr(f.Port()));
  TChatClient bob("gpw", "Games", "join", "bob", Addr(f.Port()));
  ra.Attach(alice);
  rb.Attach(bob);
  alice.Start();
  // The user list arrives as a single text, with the names separated by tabs between the markers.
  ASSERT_TRUE(ra.WaitFor("users", "<USERS>\talice\t</USERS>"));
  auto welcome = ra.WaitFor("message");
  ASSERT_TRUE(welcome);
  // The first message comes with an empty sender, unlike chat lines, which carry the speaker's
  // name.
  EXPECT_EQ(welcome->from, "");
  bob.Start();
  ASSERT_TRUE(ra.WaitFor("users", "<USERS>\talice\tbob\t</USERS>"));
  // Bob's id has arrived once his own user list has (the login answer comes first).
  ASSERT_TRUE(rb.WaitFor("users"));
  EXPECT_GT(alice.UserId(), 0);
  EXPECT_GT(bob.UserId(), 0);

  bob.NotifyTyping();
  EXPECT_TRUE(ra.WaitFor("status", "bob is typing a message."));
  bob.Say("hi alice");
  auto line = ra.WaitFor("message", "hi alice");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->from, "bob");
  EXPECT_FALSE(line->isPrivate);
  // Alice receives the private line flagged as private, while Bob's own copy comes back unflagged
  // with himself as sender.
  bob.SendPrivate("alice", "secret");
  auto priv = ra.WaitFor("message", "secret");
  ASSERT_TRUE(priv);
  EXPECT_TRUE(priv->isPrivate);
  auto echo = rb.WaitFor("message", "secret");
  ASSERT_TRUE(echo);
  EXPECT_FALSE(echo->isPrivate);
  EXPECT_EQ(echo->from, "bob");
  EXPECT_GE(alice.MessageCount(), 4);

  // Terminate asks the client to stop, and WaitFor blocks until it has. The server then tells
  // Alice and drops Bob from its user count.
  bob.Terminate();
  bob.WaitFor();
  EXPECT_TRUE(ra.WaitFor("message", "bob has left the channel (Games)."));
  EXPECT_TRUE(Eventually([&] { return f.Instance().UserCount() == 1; }));
}

TEST(ChatClient, RefusalsEndTheClient) {
  ServerFixture f("client_refused");
  f.Start(kIni);
  struct Case {
    const char* join;
    const char* channelPassword;
    const char* event;
    const char* text;
  };
  // A wrong join password is refused by the server, which reports the published name Club. A
  // correct join password with an empty channel password is refused by the channel, which reports
  // Games.
  for (const Case& c : {Case{"wrong", "gpw", "serverRefused", "Club"}, Case{"join", "", "channelRefused", "Games"}}) {
    Recorder r;
    TChatClient client(c.channelPassword, "Games", c.join, "eve", Addr(f.Port()));
    r.Attach(client);
    client.Start();
    auto e = r.WaitFor(c.event);
    ASSERT_TRUE(e) << c.event;
    EXPECT_EQ(e->text, c.text);
    EXPECT_TRUE(r.WaitFor("terminate"));
    // Each refusal ends the client on its own: a terminate event follows and Finished is true
    // without the test calling Terminate.
    EXPECT_TRUE(client.Finished());
  }
}

TEST(ChatClient, RejectsServerTextsThatAreNotIpAndPort) {
  // These are, in order: no port, a host name, a non-numeric port, no address, port zero and a
  // three-part address. The constructor throws for each one before any socket traffic.
  for (const char* s : {"127.0.0.1", "chat.example.org:7116", "1.2.3.4:x", ":7116", "1.2.3.4:0", "1.2.3:7116"}) {
    try {
      TChatClient c("", "", "", "x", s);
      ADD_FAILURE() << s;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid chat URL specified.") << s;
    }
  }
}

// A server stand-in that answers the login and then stays silent.
struct SilentServer {
  int fd;
  uint16_t port = 0;
  SilentServer() {
    fd = rp::testing::BindLoopbackUdp();
    port = rp::testing::PortOf(fd);
  }
  ~SilentServer() { ::close(fd); }
  // Waits up to ms for one datagram. It returns std::nullopt on timeout, on a poll error or when
  // decoding fails. A failed recvfrom is decoded as an empty buffer, which is too short to decode.
  std::optional<std::pair<ChatDatagram, sockaddr_in>> Receive(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    auto d = DecodeChatDatagram(std::string_view(buf, n < 0 ? 0 : static_cast<size_t>(n)));
    if (!d) return std::nullopt;
    return std::make_pair(*d, from);
  }
  void Send(const sockaddr_in& to, const ChatDatagram& d) {
    std::string b = EncodeChatDatagram(d);
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

// The login is never answered, so after the 200 ms connect timeout the client reports an error
// line and its user id stays 0.
TEST(ChatClient, GivesUpWhenTheLoginIsNeverAnswered) {
  SilentServer s;
  ChatClientTimings t;
  t.receiveTimeout = std::chrono::milliseconds(20);
  t.connectTimeout = std::chrono::milliseconds(200);
  Recorder r;
  TChatClient client("", "", "", "x", Addr(s.port), t);
  r.Attach(client);
  client.Start();
  auto login = s.Receive(2000);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->first.kind, ckLogin);
  EXPECT_EQ(login->first.userId, -1);
  // With empty passwords and channel name, the login text is just its two tab separators.
  EXPECT_EQ(login->first.text, "\t\t");
  auto e = r.WaitFor("message");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->from, "ERROR");
  EXPECT_EQ(e->text, "Unable to connect to chat server, please exit and try again.");
  EXPECT_EQ(client.UserId(), 0);
}

TEST(ChatClient, ReportsAMissingServer) {
  uint16_t port;
  {
    // The socket is closed when this scope ends, so nothing listens on the port the client is
    // given.
    SilentServer closed;
    port = closed.port;
  }
  Recorder r;
  TChatClient client("", "", "", "x", Addr(port));
  r.Attach(client);
  client.Start();
  auto e = r.WaitFor("message");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Unable to connect to chat server, please exit and try again.");
}

TEST(ChatClient, PingsWhenIdleAndReportsALostConnection) {
  SilentServer s;
  ChatClientTimings t;
  t.receiveTimeout = std::chrono::milliseconds(10);
  Recorder r;
  TChatClient client("", "", "", "x", Addr(s.port), t);
  r.Attach(client);
  client.Start();
  auto login = s.Receive(2000);
  ASSERT_TRUE(login);
  ChatDatagram ack;
  ack.kind = ckLogin;
  // The id given in the answer must come back in the keep-alive, as the next check shows.
  ack.userId = 5;
  s.Send(login->second, ack);
  // The first keep-alive follows the login answer; it is answered.
  auto ping = s.Receive(3000);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->first.kind, ckPing);
  EXPECT_EQ(ping->first.userId, 5);
  ChatDatagram pong;
  pong.kind = ckPing;
  s.Send(login->second, pong);
  // The next keep-alive goes unanswered: it is repeated once, then the client gives up.
  int pings = 0;
  while (auto d = s.Receive(1000)) pings += d->first.kind == ckPing;
  // The loop stops after one second with no datagram. Two pings mean the unanswered keep-alive
  // plus its single repeat.
  EXPECT_EQ(pings, 2);
  auto e = r.WaitFor("message");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Lost connection to server, please exit and try again.");
}

}  // namespace
}  // namespace rp
