// The chat frame, its connect dialog and the chat program's window offscreen, against a real chat
// server with a second client; and the parley program opening its window. Screenshots go to
// build/screenshots.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QWebEngineView>
#include <filesystem>

#include "parley/tests/chat_test_support.h"
#include "parley/ui/dialogChatLogin.h"
#include "parley/ui/formChatContainerMain.h"
#include "parley/ui/frameChatHtml.h"
#include "platform/event_loop.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"

// Passed to posix_spawn, so the child gets this process's environment, including DISPLAY set just
// before.
extern char** environ;

namespace rp {
namespace {

namespace fs = std::filesystem;
using chattest::ServerFixture;

// The folder comes from RALLYPOINT_SCREENSHOT_DIR, or from the build default when that is unset.
// Events are processed for 300 ms, since the predicate is never true, so that pending painting is
// done before the grab. The ASSERT returns only from Shot.
void Shot(QWidget* w, const std::string& name) {
  const char* env = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  std::string dir = env ? env : RP_SCREENSHOT_DIR;
  fs::create_directories(dir);
  testing::ProcessEventsUntil([] { return false; }, 300);
  ASSERT_TRUE(w->grab().save(QString::fromStdString(dir + "/" + name + ".png")));
}

// ListenPort=0 lets the server take a free port. The single channel "Games" is the channel both
// clients join.
const char* kIni = "[Chat]\r\nListenPort=0\r\nJoinPassword=join\r\nChannelCount=1\r\nChannel1=Games\r\n";

bool BodyHas(TChatHtmlFrame& f, const QString& part) {
  // The web page body is updated asynchronously, so this waits up to 15 s for the text to appear.
  return testing::ProcessEventsUntil([&] { return f.PageBodyHtml().contains(part); }, 15000);
}

TEST(ChatWindowGui, FrameShowsAConversationSafely) {
  testing::GuiTestApp();
  ServerFixture server("gui_chat");
  server.Start(kIni);
  std::string addr = "127.0.0.1:" + std::to_string(server.Port());

  ChatStartParams params;
  params.chatServer = addr;
  params.displayName = "alice";
  params.joinPassword = "join";
  params.channelName = "Games";
  // With autoConnect true, FirstShow connects with params instead of opening the login dialog.
  TChatContainerMainForm form(params, true);  // connects once shown
  TChatHtmlFrame* frame = form.Frame();
  frame->endProgramOnCancel = false;
  form.show();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return frame->IsConnected(); }));
  EXPECT_TRUE(form.windowTitle().endsWith("  [alice]"));
  // Allows up to 30 s for the web page to finish loading.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return frame->PageReady(); }, 30000));
  auto* users = frame->findChild<QListWidget*>("lbUsers");
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return users->count() == 1; }));

  platform::EventLoop bobLoop;
  TChatClient bob("", "Games", "join", "bob", addr);
  // bob's dispatched callbacks go to bobLoop, not to the Qt event loop.
  bob.SetDispatcher([&](std::function<void()> fn) { bobLoop.Post(std::move(fn)); });
  bob.Start();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return users->count() == 2; }));
  // bob comes second because the list is sorted after alice.
  EXPECT_EQ(users->item(1)->text(), "bob");

  // One line mixes an image with an event handler, bold markup and an address. Below, the image
  // and handler must be gone while the bold text and the anchored link remain.
  bob.Say("<img src=x onerror=document.title='owned'><b>bold</b> see http://example.org/a");
  ASSERT_TRUE(BodyHas(*frame, "bold"));
  QString body = frame->PageBodyHtml();
  EXPECT_FALSE(body.contains("onerror"));
  EXPECT_FALSE(body.contains("<img"));
  EXPECT_TRUE(body.contains("<a href=\"http://example.org/a\">http://example.org/a</a>"));
  EXPECT_TRUE(body.contains("<span class=\"user_them\">bob&gt;</span>"));

  auto* text = frame->findChild<QLineEdit*>("eText");
  text->setText("hello bob");
  frame->findChild<QPushButton*>("SendBtn")->click();
  // Sending empties the line edit at once; the echo in the page arrives later.
  EXPECT_TRUE(text->text().isEmpty());
  ASSERT_TRUE(BodyHas(*frame, "hello bob"));
  EXPECT_TRUE(frame->PageBodyHtml().contains("<span class=\"user_me\">alice&gt;</span>"));
  bob.NotifyTyping();
  auto* status = frame->findChild<QLabel*>("lblStatus");
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return status->text() == "bob is typing a message."; }));
  Shot(&form, "chat_window");

  // The balloon of a long line: cut to 50 characters and "...".
  bob.Say(std::string(60, 'z'));
  ASSERT_TRUE(BodyHas(*frame, QString(60, 'z')));
  // FrameFlash returns early while the window is active, so the balloon text is checked only when
  // it is not active.
  form.lastBalloonText.clear();
  if (frame->OnFlash) frame->OnFlash();
  if (!form.isActiveWindow()) {
    EXPECT_EQ(form.lastBalloonText, QString(50, 'z') + "...");
  }

  // Exit hidden as rallydesk has it: Send takes the right edge.
  frame->SetExitButtonVisible(false);
  EXPECT_FALSE(frame->findChild<QPushButton*>("ExitBtn")->isVisible());

  bob.Terminate();
  bob.WaitFor();
  // bob's logout brings the list back to alice alone.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return users->count() == 1; }));
  frame->SetConnected(false);
  EXPECT_FALSE(frame->IsConnected());
}

TEST(ChatWindowGui, SmileyPicturesLoad) {
  testing::GuiTestApp();
  std::string folder = std::string(std::getenv("RALLYPOINT_SOURCE")) + "/parley/smiles";
  std::vector<TSmiley> smileys;
  ASSERT_TRUE(LoadSmileyList(folder, smileys));
  ASSERT_EQ(smileys.size(), 6u);
  EXPECT_EQ(smileys[0].code, ":-)");
  for (const auto& s : smileys) {
    QPixmap p(QString::fromStdString(s.path));
    EXPECT_FALSE(p.isNull()) << s.path;
    EXPECT_EQ(p.size(), QSize(16, 16)) << s.path;
  }
}

TEST(ChatWindowGui, RefusalShowsTheConnectDialogAndCancelLeavesItDisconnected) {
  testing::GuiTestApp();
  ServerFixture server("gui_refused");
  server.Start(kIni);
  // A wrong server password makes the server refuse, and the frame then opens the login dialog
  // modally; WhenModal's handler runs inside that dialog.
  TChatHtmlFrame frame;
  frame.endProgramOnCancel = false;  // as in rallydesk
  frame.Session().chatServer = "127.0.0.1:" + std::to_string(server.Port());
  frame.Session().displayName = "carol";
  frame.Session().chatPassword = "wrong";
  QString error;
  bool shot = false;
  testing::WhenModal([&](QWidget* w) {
    auto* d = qobject_cast<TChatLoginDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Chat Server Connect");
    error = d->ErrorText();
    Shot(d, "chat_login");
    shot = true;
    // A host name is refused by the dialog itself.
    d->findChild<QLineEdit*>("eChatServer")->setText("chat.example.org");
    d->accept();
    EXPECT_EQ(d->ErrorText(), "Invalid chat IP:Port specified.");
    d->reject();
  });
  frame.Connect();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return shot; }));
  // The error captured before the field was changed is the server's refusal.
  EXPECT_EQ(error, "Connection refused, server password incorrect or unspecified.");
  EXPECT_FALSE(frame.IsConnected());
}

TEST(ChatWindowGui, ParleyOpensItsWindowOnADisplay) {
  ServerFixture server("gui_program");
  server.Start(kIni);
  std::string dir = testing::ScratchDir("gui_program_bin");
  // The real program binary, started with server, display name, join password and channel options.
  std::vector<std::string> args{testing::BinDir() + "/parley", "/s:127.0.0.1:" + std::to_string(server.Port()),
                                "/d:winnie", "/jp:join", "/c:Games"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A display is named; Qt draws offscreen all the same (QT_QPA_PLATFORM from the test main).
  ::setenv("DISPLAY", ":99", 1);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Its connection is the only user of the server.
  bool joined = chattest::Eventually([&] { return server.Instance().UserCount() == 1; }, std::chrono::milliseconds(60000));
  // A stop signal closes the window, which logs out.
  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = chattest::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(30000));
  // SIGKILL is the fallback for a child that ignores SIGTERM, and waitpid then reaps it.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(joined);
  EXPECT_TRUE(ended);
  // The logout sent on close brings the user count back to zero.
  EXPECT_TRUE(chattest::Eventually([&] { return server.Instance().UserCount() == 0; }));
}

}  // namespace
}  // namespace rp
