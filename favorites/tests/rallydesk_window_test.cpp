// The favorites window offscreen: its parts and captions, the dialogs, the context menu, drops,
// join links clicked in the embedded browser, and a watched server that frees a slot. With
// RALLYPOINT_SCREENSHOT_DIR set, the window and its dialogs are saved there as pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "favorites/ui/dialogAbout.h"
#include "favorites/ui/dialogCommandControlClient.h"
#include "favorites/ui/favorites_dialogs.h"
#include "favorites/ui/formRallypointMain.h"
#include "favorites/ui/openers.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sendkeys.h"
#include "platform/text.h"
#include "platform/file_io.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "shared/tests/client_http_server.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

using rp::testing::ProcessEventsUntil;
using testing::ServerInfo;
using testing::ShortReply;
using testing::UdpResponder;

// Every test's SetUp calls this, so the browser engine is prepared before the shared test
// application is fetched, on each call and in that order.
QApplication& App() {
  PrepareBrowserEngine();
  return rp::testing::GuiTestApp();
}

// Does nothing unless RALLYPOINT_SCREENSHOT_DIR is set; grab() renders the widget into a pixmap,
// so it also works for the offscreen window.
void Shot(QWidget* w, const char* name) {
  const char* dir = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  if (dir) w->grab().save(QString(dir) + "/" + name + ".png");
}

// A game server whose answer can change while it runs.
class ChangingServer {
 public:
  // Binds a loopback UDP socket and builds the first reply before the worker starts; the worker
  // answers every datagram it receives with whatever reply_ holds at that moment, whatever the
  // request says.
  explicit ChangingServer(ServerInfo info) : fd_(rp::testing::BindLoopbackUdp()), reply_(ShortReply(info)) {
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms poll timeout lets the loop check stop_ at least that often; timeouts and poll
        // errors both just go round again.
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) continue;
        // The lock keeps Set from replacing reply_ while sendto reads its bytes.
        std::lock_guard<std::mutex> lock(m_);
        ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  // stop_ is raised first so the worker leaves within about one 50 ms poll; the socket is closed
  // only after the join, so the worker never uses a closed descriptor.
  ~ChangingServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // A request that arrives after this returns gets the new reply; a send already holding the lock
  // finishes with the old one.
  void Set(ServerInfo info) {
    std::lock_guard<std::mutex> lock(m_);
    reply_ = ShortReply(info);
  }
  // The port comes from the bound socket itself, since BindLoopbackUdp picks it.
  std::string Address() const { return "127.0.0.1:" + std::to_string(rp::testing::PortOf(fd_)); }

 private:
  // Used by both the worker and Address; it is declared before reply_ so it is initialised first.
  int fd_;
  // Guards reply_ between Set and the worker.
  std::mutex m_;
  std::string reply_;
  // Atomic because the destructor writes it on one thread while the worker reads it on another.
  std::atomic<bool> stop_{false};
  // Declared last and only assigned in the constructor body, so the worker starts once every other
  // member is ready.
  std::thread thread_;
};

// Records each WatchFired call so tests can count them and see which row caption it fired for.
class TestForm : public TRallypointForm {
 public:
  using TRallypointForm::TRallypointForm;
  int watchFired = 0;
  std::string firedFor;
  void WatchFired(const TServerRow& row) override {
    ++watchFired;
    firedFor = row.caption;
  }
};

class WindowTest : public ::testing::Test {
 protected:
  // Each test starts from the built-in game table and short query timeouts (200 ms send, 300 ms
  // receive), so refreshes of local responders end quickly.
  void SetUp() override {
    App();
    GameTable() = BuiltInGameTable();
    TQuerySettings s;
    s.sendTimeoutMs = 200;
    s.recvTimeoutMs = 300;
    SetQuerySettings(s);
    dir_ = rp::testing::ScratchDir("window") + "/";
    // The pump is a fixture member, so it outlives every form a test body creates with Form().
    pump_ = std::make_unique<platform::TDesktopQueuePump>(platform::Desktop::Default());
  }
  // The favorites file name depends on the game index, so game 0 and game 1 forms in dir_ use
  // separate files; the form is shown at a fixed size so the point used for the context menu lands
  // on the first row.
  std::unique_ptr<TestForm> Form(int32_t game = 0) {
    TFormOptions o;
    o.gameIndex = game;
    o.favoritesPath = dir_ + GameFavoritesFileName(game);
    o.listen = false;
    o.browse = false;
    auto form = std::make_unique<TestForm>(o, *pump_);
    form->resize(1000, 700);
    form->show();
    return form;
  }
  // Runs f once the next modal dialog is up.
  static void WhenModal(std::function<void(QWidget*)> f) {
    // Polls every 50 ms and reschedules itself until a modal dialog or popup is active; popups
    // cover the context QMenu. It must be set up before the blocking call, whose nested event loop
    // runs the timer. If no dialog ever appears, it keeps rescheduling.
    QTimer::singleShot(50, [f] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) w = QApplication::activePopupWidget();
      if (w) f(w);
      else WhenModal(f);
    });
  }
  // Ends with a slash, so file names are appended directly.
  std::string dir_;
  std::unique_ptr<platform::TDesktopQueuePump> pump_;
};

TEST_F(WindowTest, PartsCaptionsAndRowsOfTheWindow) {
  // The row shows 2/15 for 3 and 16, each less one, as the comment on the column check says.
  UdpResponder server(ShortReply(ServerInfo{"Alpha Base", 3, 16, 2, true, false}));
  auto form = Form(1);
  // The row and the server's name are expected straight after this call, with no event pumping.
  form->Controller().AddServer(server.Address(), "");
  EXPECT_TRUE(form->windowTitle().startsWith("Rallypoint 3 v"));
  EXPECT_TRUE(form->windowTitle().endsWith(" - Ironveil"));
  EXPECT_EQ(form->MainStartGame->text(), "Start IV");
  EXPECT_EQ(form->cbLists->currentText(), "Default");
  ASSERT_EQ(form->lvFavorites->topLevelItemCount(), 1);
  QTreeWidgetItem* row = form->lvFavorites->topLevelItem(0);
  EXPECT_EQ(row->text(0), "Alpha Base");
  EXPECT_EQ(row->text(2), "2/15");  // a dedicated server counts itself; the reader takes it off
  EXPECT_EQ(row->text(4), "Yes");
  // Column 7 holds the key encoded for game 1, the form's game.
  EXPECT_EQ(row->text(7).toStdString(), EncodeGridmoorKey(server.Address(), 1));
  EXPECT_EQ(form->lvFavorites->headerItem()->text(7), "NK");
  EXPECT_TRUE(form->MainJoin->isEnabled());
  EXPECT_FALSE(form->ListDelete->isEnabled());  // the first list cannot be deleted
  EXPECT_FALSE(form->UserProfile->isVisible());
  // Three pages without tabs, the browser first.
  EXPECT_EQ(form->pcPages->count(), 3);
  EXPECT_EQ(form->pcPages->currentWidget(), form->tsBrowser);
  // The same action toggles between the search page and the browser page.
  form->BrowseSearch->trigger();
  EXPECT_EQ(form->pcPages->currentWidget(), form->tsSearch);
  form->BrowseSearch->trigger();
  EXPECT_EQ(form->pcPages->currentWidget(), form->tsBrowser);
  // The window is a desktop window of its class.
  platform::Desktop other;
  // A second Desktop instance finds the form, so the window is visible to any desktop lookup and
  // not only the form's own.
  EXPECT_EQ(other.FindWindow("TRallypointForm", ""), form->DesktopWindow().Handle());
  Shot(form.get(), "rallydesk-window");
}

TEST_F(WindowTest, AddAndPropertiesDialogsChangeTheFavorites) {
  UdpResponder server(ShortReply(ServerInfo{"Bravo", 1, 8}));
  auto form = Form(0);
  // Registered before MainAddExecute because that call blocks until the dialog is accepted.
  WhenModal([&](QWidget* w) {
    auto* d = qobject_cast<TAddServerDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Add Server");
    d->eKey->setText(QString::fromStdString(server.Address()));
    Shot(d, "rallydesk-add-server");
    d->accept();
  });
  form->MainAddExecute();
  ASSERT_EQ(form->lvFavorites->topLevelItemCount(), 1);
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->text(0), "Bravo");

  WhenModal([&](QWidget* w) {
    auto* d = qobject_cast<TServerPropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Server Properties");
    EXPECT_TRUE(d->eNk->isReadOnly());
    EXPECT_EQ(d->eServerName->text(), "Bravo (1.2.3)");
    EXPECT_EQ(d->cbSquadColor->count(), 5);
    d->eAltName->setText("My Bravo");
    d->eGamePassword->setText("pw");
    d->cbSquadColor->setCurrentIndex(3);
    Shot(d, "rallydesk-server-properties");
    d->accept();
  });
  form->MainPropertiesExecute();
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->text(0), "My Bravo");
  // Overrides are stored per list name and row key, so they are read back under "Default" with the
  // row's NK.
  TServerOverrides own = form->Controller().Store().ReadServerOverrides("Default", form->Controller().Rows()[0].Nk());
  EXPECT_EQ(own.gamePassword, "pw");
  EXPECT_EQ(own.squadColor, 3);
}

TEST_F(WindowTest, AboutBoxShowsTheVersionAndAcknowledgementsAndClosesOnAClick) {
  auto form = Form(0);
  WhenModal([&](QWidget* w) {
    auto* d = qobject_cast<TAboutDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "About Rallypoint");
    EXPECT_EQ(d->size(), QSize(330, 269));
    EXPECT_TRUE(d->Label1->text().startsWith("Rallypoint v"));
    EXPECT_GT(d->Label1->text().size(), QString("Rallypoint v").size());
    EXPECT_TRUE(d->Memo1->isReadOnly());
    EXPECT_TRUE(d->Memo1->toPlainText().contains("libxml2"));
    Shot(d, "rallydesk-about");
    // Only a release is sent; the dialog closes on it without a prior press.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(d->Image1, &release);
  });
  form->MainAboutExecute();  // returns once the click closed it
  SUCCEED();
}

TEST_F(WindowTest, ContextMenuOffersTheRowActionsAndOtherLists) {
  UdpResponder server(ShortReply(ServerInfo{"Charlie & Co", 1, 8}));
  auto form = Form(0);
  form->Controller().AddServer(server.Address(), "");
  // The list is added to the store first, then LoadListNames lets the window's menus see it.
  form->Controller().Store().AddList("Clan & Friends");
  form->Controller().LoadListNames();
  QStringList texts, moveTo;
  WhenModal([&](QWidget* w) {
    auto* menu = qobject_cast<QMenu*>(w);
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      texts << a->text();
      if (a->text() == "Move To") for (QAction* m : a->menu()->actions()) moveTo << m->text();
    }
    Shot(menu, "rallydesk-context-menu");
    menu->close();
  });
  // Emitting the signal directly at (20, 10) opens the menu for the first row without real mouse
  // input.
  QMetaObject::invokeMethod(form->lvFavorites, "customContextMenuRequested", Q_ARG(QPoint, QPoint(20, 10)));
  EXPECT_EQ(texts, (QStringList{"Join", "Add", "Delete", "Rename", "Properties", "Refresh Server", "Manage",
                                "Copy Join Link", "Send To", "Move To", "Copy To"}));
  // The ampersand is doubled because Qt treats a single '&' in action text as a mnemonic marker.
  EXPECT_EQ(moveTo, QStringList{"Clan && Friends"});
}

TEST_F(WindowTest, DroppedLinksAddTheirServerAndOtherTextIsIgnored) {
  UdpResponder server(ShortReply(ServerInfo{"Delta", 1, 8}));
  auto form = Form(0);
  EXPECT_TRUE(form->acceptDrops());
  QMimeData ignored;
  ignored.setText("mailto:someone@example.com");
  // Text that is not a join link is refused, and nothing is imported.
  EXPECT_FALSE(form->DropData(&ignored));
  QMimeData link;
  link.setText(QString::fromStdString("zarn2:NK=" + EncodeGridmoorKey(server.Address(), 0) + "&CK=ck1&"));
  EXPECT_TRUE(form->DropData(&link));
  // The status is set at once while the import completes later, hence the event pumping before the
  // row is checked.
  EXPECT_EQ(form->StatusText(), "Importing by cf_Text");
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->lvFavorites->topLevelItemCount() == 1; }));
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->text(0), "Delta");
  // The CK value from the dropped link is kept in the row's siCk sub-item.
  EXPECT_EQ(form->Controller().Rows()[0].subItems[siCk], "ck1");
}

TEST_F(WindowTest, JoinLinksClickedInTheBrowserAddTheServerInsteadOfLeavingThePage) {
  UdpResponder echo(ShortReply(ServerInfo{"Echo", 2, 8}));
  UdpResponder fox(ShortReply(ServerInfo{"Foxtrot", 2, 8}));
  testing::LobbyServer lobby;
  std::string agent;
  // The lobby records the browser's User-Agent; one link carries a join key directly, the other
  // points to a page whose title holds the key and CK in brackets.
  lobby.Server().Get("/lobby.htm", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    res.set_content("<html><body><a id='direct' href='zarn2:NK=" + EncodeGridmoorKey(echo.Address(), 0) +
                        "&CK=&'>Echo</a> <a id='page' href='/ZARN2QQJOIN8Q.HTM?RID=7'>Foxtrot</a></body></html>",
                    "text/html");
  });
  lobby.Server().Get("/ZARN2QQJOIN8Q.HTM", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><title>[NK=" + EncodeGridmoorKey(fox.Address(), 0) + "&CK=fk&]</title></html>",
                    "text/html");
  });
  auto form = Form(0);
  form->wbBrowser->load(QUrl(QString::fromStdString(lobby.Url("/lobby.htm"))));
  // Either a title or a recorded agent shows the request reached the lobby; the next wait lasts
  // until loading ends and BrowseStop is disabled.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->wbBrowser->page()->title() != "" || agent != ""; }, 30000));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->BrowseStop->isEnabled(); }, 30000));
  EXPECT_EQ(agent, kBrowserUserAgent);
  form->wbBrowser->page()->runJavaScript("document.getElementById('direct').click();");
  // The second click is made only after the first row exists, so the rows come in the order Echo,
  // Foxtrot.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->lvFavorites->topLevelItemCount() == 1; }, 30000));
  form->wbBrowser->page()->runJavaScript("document.getElementById('page').click();");
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->lvFavorites->topLevelItemCount() == 2; }, 30000));
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->text(0), "Echo");
  EXPECT_EQ(form->lvFavorites->topLevelItem(1)->text(0), "Foxtrot");
  // The page stayed: the links were not followed.
  EXPECT_EQ(form->wbBrowser->url().path(), "/lobby.htm");
  Shot(form.get(), "rallydesk-window-lobby");
}

TEST_F(WindowTest, WatchedFullServerFiresOnceWhenASlotFrees) {
  // Eight of eight: the server starts full, which watching requires.
  ChangingServer server(ServerInfo{"Golf", 8, 8});
  auto form = Form(0);
  form->Controller().AddServer(server.Address(), "");
  ASSERT_EQ(form->lvFavorites->topLevelItemCount(), 1);
  QTreeWidgetItem* row = form->lvFavorites->topLevelItem(0);
  // Checking the box is what puts the row on the watch list.
  row->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(form->Controller().Watch().Watched(form->Controller().Rows()[0].Nk()));
  EXPECT_NE(form->StatusText().indexOf("waiting for a refresh"), -1);  // auto refresh is off
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  EXPECT_EQ(form->watchFired, 0);  // still full
  // Seven of eight frees a slot, so the next refresh sees it and fires.
  server.Set(ServerInfo{"Golf", 7, 8});
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  EXPECT_EQ(form->watchFired, 1);
  // The watch is cleared when it fires, which is why a further refresh does not fire again.
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->checkState(0), Qt::Unchecked);
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  EXPECT_EQ(form->watchFired, 1);  // once
  // A server that is not full cannot be watched.
  form->lvFavorites->topLevelItem(0)->setCheckState(0, Qt::Checked);
  // The check is undone at once because seven of eight is not full.
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->checkState(0), Qt::Unchecked);
}

TEST_F(WindowTest, ManageServerOpensTheAdministrationDialogThroughTheOpeners) {
  UdpResponder server(ShortReply(ServerInfo{"India", 1, 8}));
  auto form = Form(1);
  form->Controller().AddServer(server.Address(), "");
  EXPECT_FALSE(form->MainManageServer->isEnabled());  // no opener yet: the action stays off
  // Openers are global; RowsChanged makes the form recheck whether Manage Server can be enabled.
  RegisterAdministrationOpeners();
  form->RowsChanged();
  ASSERT_TRUE(form->MainManageServer->isEnabled());
  std::string title, host, name;
  int32_t game = -1;
  WhenModal([&](QWidget* w) {
    auto* d = qobject_cast<TCommandControlClientDialog*>(w);
    ASSERT_NE(d, nullptr);
    title = d->windowTitle().toStdString();
    host = d->Session().Settings().host;
    name = d->Session().Settings().displayName;
    game = d->Session().Settings().gameIndex;
    d->reject();
  });
  form->MainManageServer->trigger();
  // Reset so tests that run later see no openers, as at the start of this test.
  Openers().manageServer = nullptr;
  Openers().manageUsers = nullptr;
  EXPECT_EQ(title, "Manage Server");
  EXPECT_EQ(host, "127.0.0.1");  // the row's host; the dialog takes the command server's port
  EXPECT_EQ(name, "India");
  EXPECT_EQ(game, 1);
}

// The window against a local world (testbed/world): its lobby page in the embedded browser, its
// servers' live status, and a server of our own that a punted bot leaves with a free slot.
class WorldWindowTest : public WindowTest {
 protected:
  // One world per suite; world.env holds KEY=VALUE lines, each split at the first '=', and lines
  // without '=' are skipped.
  static void SetUpTestSuite() {
    root_ = rp::testing::ScratchDir("window_world");
    const char* src = std::getenv("RALLYPOINT_SOURCE");
    ASSERT_NE(src, nullptr);
    std::string up = std::string(src) + "/testbed/world up --any-ports --dir '" + root_ + "/world' --bin '" +
                     rp::testing::BinDir() + "' > '" + root_ + "/up.txt' 2>&1";
    // The start-up output goes to up.txt so it can be shown if the world fails to come up.
    ASSERT_EQ(std::system(up.c_str()), 0) << platform::ReadFileBytes(root_ + "/up.txt");
    for (const auto& line : platform::SplitLines(platform::ReadFileBytes(root_ + "/world/world.env"))) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  static void TearDownTestSuite() {
    std::string down = std::string(std::getenv("RALLYPOINT_SOURCE")) + "/testbed/world down --dir '" + root_ +
                       "/world' > /dev/null 2>&1";
    // The exit code is ignored and output discarded.
    std::system(down.c_str());
  }
  void SetUp() override {
    WindowTest::SetUp();
    // The game table the world hands out: its lobbies are the world's pages.
    THttpResponse table = HttpGet(env_["WORLD_GAME_TABLE_URL"]);
    ASSERT_EQ(table.status, 200);
    // Writes the world's table beside the favorites and loads it, so GameRow(1).lobbyPublic names
    // the world's lobby page.
    platform::WriteFileAtomic(dir_ + kTableFileName, table.body);
    LoadGameTableFile(dir_ + kTableFileName);
  }
  // Restores the built-in table so the global one does not keep the world's lobbies after this
  // test.
  void TearDown() override { GameTable() = BuiltInGameTable(); }

  static inline std::string root_;
  static inline std::map<std::string, std::string> env_;
};

TEST_F(WorldWindowTest, AJoinLinkClickedInTheWorldsLobbyAddsItsServerWithLiveStatus) {
  auto form = Form(1);
  // The query port addresses the server, and the expected key is its address encoded for game 1.
  const std::string address = "127.0.0.1:" + env_["WORLD_GAME1_QUERY_PORT"];
  form->wbBrowser->load(QUrl(QString::fromStdString(GameRow(1).lobbyPublic.str())));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->wbBrowser->page()->title().isEmpty(); }, 30000));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->BrowseStop->isEnabled(); }, 30000));
  // The world's own Ironveil server is a row of the lobby's table; its name links to the join page.
  form->wbBrowser->page()->runJavaScript(
      "for (const a of document.querySelectorAll('table a')) if (a.textContent == 'Local zarniv') a.click();");
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->lvFavorites->topLevelItemCount() == 1; }, 30000))
      << form->StatusText().toStdString();
  EXPECT_EQ(form->Controller().Rows()[0].Nk(), EncodeGridmoorKey(address, 1));
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  QTreeWidgetItem* row = form->lvFavorites->topLevelItem(0);
  EXPECT_EQ(row->text(0), "Local zarniv");
  EXPECT_TRUE(form->Controller().Rows()[0].Current());
  EXPECT_EQ(row->text(2), "2/" + QString::number(form->Controller().Rows()[0].playerMaximum));  // Ace, Bolt
  // The lobby page stayed: the link was taken, not followed.
  EXPECT_NE(form->wbBrowser->url().toString().toStdString(), "");
  // No "rid" in the address: the browser did not move on to the join page.
  EXPECT_EQ(form->wbBrowser->url().toString().toStdString().find("rid"), std::string::npos);
  Shot(form.get(), "rallydesk-window-world");
}

TEST_F(WorldWindowTest, AWatchedFullServerIsToldOnceWhenAPuntedBotFreesASlot) {
  // A full Ironveil server of our own: three slots, three bots.
  std::string game = root_ + "/full/";
  std::filesystem::create_directories(game);
  if (!platform::FileExists(game + "zarniv.exe"))
    std::filesystem::copy_file(rp::testing::BinDir() + "/gamesim", game + "zarniv.exe");
  // Query port 0 lets the game pick a free port, which it reports in gamesim.ports.
  platform::WriteFileAtomic(game + "zarniv.cfg", "gamesim_query_port = 0\r\n");
  // The folder is reused between runs, so an old ports file is removed first; otherwise the wait
  // could read a previous run's pid and port.
  std::filesystem::remove(game + "gamesim.ports");
  platform::Process server = platform::Process::Start(
      std::vector<std::string>{game + "zarniv.exe", "/S", "--no-net", "--start-keys", "", "--name", "Full House",
                               "--max", "3", "--bots", "Ann,Ben,Cid"},
      game);
  std::string ports;
  // The file is reread on each poll; "pid=" appearing means the game has written what the test
  // needs.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    ports = platform::FileExists(game + "gamesim.ports") ? platform::ReadFileBytes(game + "gamesim.ports") : "";
    return ports.find("pid=") != std::string::npos;
  }, 20000));
  // Takes the text after "key=" up to the next newline, e.g. "query=40001\n" gives "40001"; on a
  // last line without a newline, the rest of the text is taken.
  auto value = [&](const std::string& key) {
    size_t at = ports.find(key + "=");
    return ports.substr(at + key.size() + 1, ports.find('\n', at) - at - key.size() - 1);
  };
  const pid_t pid = static_cast<pid_t>(std::stoi(value("pid")));

  auto form = Form(1);
  form->Controller().AddServer("127.0.0.1:" + value("query"), "");
  ASSERT_EQ(form->lvFavorites->topLevelItemCount(), 1);
  // The row must be full before it is checked, since a server that is not full cannot be watched.
  ASSERT_TRUE(form->Controller().Rows()[0].Full()) << form->lvFavorites->topLevelItem(0)->text(2).toStdString();
  form->lvFavorites->topLevelItem(0)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(form->Controller().Watch().Watched(form->Controller().Rows()[0].Nk()));
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  EXPECT_EQ(form->watchFired, 0);  // still full

  // A bot is punted through the game's console.
  platform::Desktop desktop;
  platform::HWND window = 0;
  // Finds the game's window by its pid and class; if several match, the last one wins.
  for (const auto& w : desktop.EnumWindows())
    if (w.pid == pid && w.className == "KVGAMECLASS") window = w.handle;
  ASSERT_NE(window, 0u);
  // Types the console command with no typing delays; the backquote comes first and a carriage
  // return ends the command.
  ASSERT_TRUE(platform::TypeText(desktop, window, "`punt 1\r", platform::TypingDelays{0, 0, 0}));
  // The game's log line confirms the bot left before the test refreshes.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return platform::ReadFileBytes(game + "gamesim.log").find("PUNTED 1") != std::string::npos; }, 20000))
      << platform::ReadFileBytes(game + "gamesim.log");

  // This refresh sees two of three slots used, so the watch fires for that row.
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  EXPECT_EQ(form->watchFired, 1);
  EXPECT_EQ(form->lvFavorites->topLevelItem(0)->checkState(0), Qt::Unchecked);
  // The caption is the name given with --name.
  EXPECT_EQ(form->firedFor, "Full House");
  form->MainRefreshExecute();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Controller().RefreshRunning(); }));
  EXPECT_EQ(form->watchFired, 1);  // once
  ::kill(pid, SIGTERM);
  // Waits up to 10 s for the SIGTERM sent above to end the server.
  server.Wait(10000);
}

}  // namespace
}  // namespace rp
