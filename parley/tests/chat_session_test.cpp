// The chat view's session over a real chat server and a second client, on real sockets.
#include <gtest/gtest.h>

#include <filesystem>

#include "parley/chat_session.h"
#include "parley/tests/chat_test_support.h"
#include "platform/event_loop.h"
#include "platform/registry.h"

namespace rp {
namespace {

using chattest::ServerFixture;
using chattest::WriteFile;

// A view that records what the session shows.
struct RecordingView {
  // The session's posted callbacks run only when Until or RunPending pumps this loop.
  platform::EventLoop loop;
  std::vector<std::string> paragraphs, heads, statuses, logins;
  std::vector<std::vector<std::string>> userLists;
  std::vector<std::pair<std::string, std::string>> messages;
  int flashes = 0, sounds = 0;
  TChatWindowState state{false, false, false};

  TChatView View() {
    TChatView v;
    // Starting a new page records its head and drops the paragraphs, so HasParagraph sees only the
    // current page.
    v.clearPage = [this](const std::string& h) { heads.push_back(h); paragraphs.clear(); };
    v.appendHtml = [this](const std::string& p) { paragraphs.push_back(p); };
    v.showUsers = [this](const std::vector<std::string>& n) { userLists.push_back(n); };
    v.showStatus = [this](const std::string& s) { statuses.push_back(s); };
    v.showLogin = [this](const std::string& e) { logins.push_back(e); };
    v.windowState = [this] { return state; };
    v.playAlert = [this](const std::string&) { ++sounds; };
    v.flash = [this] { ++flashes; };
    v.onMessage = [this](const std::string& f, const std::string& t) { messages.emplace_back(f, t); };
    return v;
  }
  // Hands the session a way to post work onto the view's loop.
  std::function<void(std::function<void()>)> Post() {
    return [this](std::function<void()> fn) { loop.Post(std::move(fn)); };
  }
  template <class Pred>
  bool Until(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      loop.RunPending(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool HasParagraph(const std::string& part) const {
    for (const auto& p : paragraphs)
      if (p.find(part) != std::string::npos) return true;
    return false;
  }
};

// A join password and one channel, Games, with its own password gpw.
const char* kIni = "[Chat]\r\nListenPort=0\r\nJoinPassword=join\r\nChannelCount=1\r\nChannel1=Games,gpw\r\n";

TEST(ChatSession, ShowsAConversationWithASecondClient) {
  ServerFixture f("session_chat");
  f.Start(kIni);
  std::filesystem::create_directories(f.dir + "/smiles");
  WriteFile(f.dir + "/smiles/smiles.txt", ":) smile.gif\r\n");

  RecordingView rv;
  // The connection fields are set on the session before Connect reads them.
  TChatSession session(rv.View(), rv.Post());
  session.programFolder = f.dir;
  session.chatServer = "127.0.0.1:" + std::to_string(f.Port());
  session.displayName = "alice";
  session.chatPassword = "join";
  session.channelName = "Games";
  session.channelPassword = "gpw";
  session.Connect();
  // Connect starts the page once before any network reply arrives.
  ASSERT_EQ(rv.heads.size(), 1u);
  EXPECT_NE(rv.heads[0].find("9pt Tahoma"), std::string::npos);
  ASSERT_TRUE(rv.Until([&] { return !rv.userLists.empty(); }));
  EXPECT_EQ(rv.userLists.back(), std::vector<std::string>{"alice"});

  // Bob is a second, plain client.
  platform::EventLoop bobLoop;
  // The arguments, in order: channel password, channel, join password, name, server address.
  TChatClient bob("gpw", "Games", "join", "bob", session.chatServer);
  // Bob's callbacks go to a loop of their own.
  bob.SetDispatcher([&](std::function<void()> fn) { bobLoop.Post(std::move(fn)); });
  bob.Start();
  ASSERT_TRUE(rv.Until([&] { return rv.userLists.back() == std::vector<std::string>{"alice", "bob"}; }));
  ASSERT_TRUE(rv.Until([&] { return bob.UserId() > 0; }));

  // Typing: one notice per send; the other side shows it on the status line.
  session.InputChanged("h");
  session.InputChanged("hi");
  bob.NotifyTyping();
  ASSERT_TRUE(rv.Until([&] { return !rv.statuses.empty() && rv.statuses.back() == "bob is typing a message."; }));

  // The expected paragraph below shows the name escaped, the script tags gone while <b> survives,
  // the smiley replaced by an image from the smiles folder, and the bare host name turned into a
  // link.
  bob.Say("look <script>alert(1)</script><b>here</b> :) www.example.org");
  ASSERT_TRUE(rv.Until([&] { return rv.HasParagraph("here"); }));
  EXPECT_EQ(rv.statuses.back(), "");  // the next line clears the status
  EXPECT_TRUE(rv.HasParagraph(
      "<span class=\"user_them\">bob&gt;</span>&nbsp;<span class=\"text\">look &gt;alert(1)<b>here</b> <img src=\"file://" +
      f.dir + "/smiles/smile.gif\"> <a href=\"http://www.example.org\">www.example.org</a></span>"));
  EXPECT_FALSE(rv.HasParagraph("<script"));
  EXPECT_EQ(rv.messages.back().first, "bob");

  bob.SendPrivate("alice", "just you");
  ASSERT_TRUE(rv.Until([&] { return rv.HasParagraph("just you"); }));
  EXPECT_TRUE(rv.HasParagraph("<span class=\"private\">bob&gt;</span>"));

  // Text that is only whitespace is refused and sends nothing. Other text is trimmed before
  // sending.
  EXPECT_FALSE(session.Send("   "));
  EXPECT_TRUE(session.Send("  hello bob  "));
  ASSERT_TRUE(rv.Until([&] { return rv.HasParagraph("hello bob"); }));
  EXPECT_TRUE(rv.HasParagraph("<span class=\"user_me\">alice&gt;</span>"));
  // A private line addressed to one's own name throws.
  EXPECT_THROW(session.SendPrivate("alice", "me"), std::runtime_error);
  session.SendPrivate("bob", "psst");
  ASSERT_TRUE(rv.Until([&] { return rv.HasParagraph("psst"); }));  // own echo: user_me
  EXPECT_EQ(rv.sounds, 0);  // the window was never away long enough
  EXPECT_GT(rv.flashes, 0);  // ...but not in front either

  // Disconnecting removes alice on the server, leaving bob alone.
  session.SetConnected(false);
  EXPECT_FALSE(session.IsConnected());
  // Runs bob's pending callbacks.
  bobLoop.RunPending(std::chrono::milliseconds(10));
  EXPECT_TRUE(chattest::Eventually([&] { return f.Instance().UserCount() == 1; }));
}

TEST(ChatSession, RefusalsBringBackTheConnectDialog) {
  ServerFixture f("session_refused");
  f.Start(kIni);
  RecordingView rv;
  TChatSession session(rv.View(), rv.Post());
  session.programFolder = f.dir;  // no smiles: the page says so
  session.chatServer = "127.0.0.1:" + std::to_string(f.Port());
  session.displayName = "carol";
  session.chatPassword = "wrong";
  session.Connect();
  ASSERT_TRUE(rv.Until([&] { return !rv.logins.empty(); }));
  // A server refusal becomes the login dialog's message, and the session stays disconnected.
  EXPECT_EQ(rv.logins.back(), "Connection refused, server password incorrect or unspecified.");
  EXPECT_FALSE(session.IsConnected());

  // The dialog's values are remembered and connect; a wrong channel password is refused too.
  TChatLoginValues v{"carol", "127.0.0.1:" + std::to_string(f.Port()), "join", "Games", "nope"};
  // An empty string means the values pass the dialog's checks.
  ASSERT_EQ(CheckChatLogin(v), "");
  // The accepted values are stored, then a connection is made with them.
  session.LoginAccepted(v);
  ASSERT_TRUE(rv.Until([&] { return rv.logins.size() == 2; }));
  EXPECT_EQ(rv.logins.back(), "Connection refused, channel password incorrect or unspecified.");
  // The display name is saved in the current user's registry.
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::CurrentUser, "Software\\Vtl\\zarn2fav", "Username"), "carol");

  // A server text that does not parse is an error line, not a crash.
  session.chatServer = "nowhere";
  // A server text with no port does not parse. The page reports it, and also reports the missing
  // smiles folder.
  session.Connect();
  EXPECT_FALSE(session.IsConnected());
  EXPECT_TRUE(rv.HasParagraph("Invalid chat URL specified."));
  EXPECT_TRUE(rv.HasParagraph("Unable to load smiles."));
}

TEST(ChatSession, HostModeConnectsToThePortItsServerBound) {
  std::string dir = rp::testing::ScratchDir("session_host");
  WriteFile(dir + "/parley.ini", "[Chat]\r\nListenPort=0\r\nJoinPassword=hostpw\r\n");
  RecordingView rv;
  TChatSession session(rv.View(), rv.Post());
  session.programFolder = dir;
  // Starts an embedded server from the ini file. No password is given here.
  session.StartHost(dir + "/parley.ini", "");
  ASSERT_NE(session.Server(), nullptr);
  // ListenPort=0 lets the system choose the port, so the session must use the port the instance
  // actually bound.
  uint16_t port = session.Server()->Instances().front()->BoundPort();
  EXPECT_NE(port, 7116);
  EXPECT_EQ(session.chatServer, "127.0.0.1:" + std::to_string(port));
  // Host mode fills in the display name itself.
  EXPECT_EQ(session.displayName, "host");
  EXPECT_EQ(session.chatPassword, "hostpw");  // the configured one, as none was given
  session.Connect();
  ASSERT_TRUE(rv.Until([&] { return !rv.userLists.empty(); }));
  EXPECT_EQ(rv.userLists.back(), std::vector<std::string>{"host"});
  EXPECT_EQ(rv.flashes + rv.sounds, 0);  // host mode never alerts
}

}  // namespace
}  // namespace rp
