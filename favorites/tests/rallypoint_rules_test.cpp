// The favorites window's rules without a window: captions, rows, sorting, the watch list, join
// links in the browser, received and dropped links, the game configuration, the stub
// configuration, the controller's values and tools, and the link listener on real sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "favorites/game_launch.h"
#include "favorites/install_check.h"
#include "favorites/link_listener.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/rallypoint_rules.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

using testing::Behaviour;
using testing::ServerInfo;
using testing::ShortReply;
using testing::UdpResponder;

class RulesTest : public ::testing::Test {
 protected:
  // Each test starts from the built-in game table, an empty install-folder cache and short query
  // timeouts, so changes made by an earlier test do not carry over. A silent server costs about
  // 250 ms instead of a full wait.
  void SetUp() override {
    GameTable() = BuiltInGameTable();
    ResetInstallDirCache();
    TQuerySettings s;
    // The 250 ms receive timeout is what RefreshDoesNotUndoAChangeMadeWhileItQueried counts on.
    // Its 50 ms sleep must land while the refresh is still waiting on the silent server.
    s.sendTimeoutMs = 200;
    s.recvTimeoutMs = 250;
    SetQuerySettings(s);
    // The trailing slash lets tests append bare file names such as "zarn2fav.xml".
    dir_ = rp::testing::ScratchDir("rules") + "/";
  }
  std::string dir_;
  // Records every message shown to the user; tests check prompt_.messages after the calls.
  TScriptedPrompt prompt_;
};

// The last word naming a game decides, matched without regard to case. For example {"zarn3",
// "zarn2"} gives 0 because "zarn2" comes last, and no words at all also give 0.
TEST_F(RulesTest, LastGameWordWinsAndCaptionsFollowTheGame) {
  EXPECT_EQ(GameIndexFromArgs({"zarn3", "zarn2"}), 0);
  EXPECT_EQ(GameIndexFromArgs({"ZARN5"}), 3);
  EXPECT_EQ(GameIndexFromArgs({"--window", "zarn2104"}), 5);
  EXPECT_EQ(GameIndexFromArgs({}), 0);
  struct Case {
    int32_t game;
    std::string caption, title, start;
  };
  // Rows 0 and 4 share the "Rallypoint 2" title and "Start Zarn2" action, and differ only in the
  // game title inside the caption. Rows 1 to 3 show the number and short start name each game
  // gets.
  const Case cases[] = {
      {0, "Rallypoint 2 v0.1.0.0 - " + GameTitle(0), "Rallypoint 2", "Start Zarn2"},
      {1, "Rallypoint 3 v0.1.0.0 - Ironveil", "Rallypoint 3", "Start IV"},
      {2, "Rallypoint 4 v0.1.0.0 - Redknife", "Rallypoint 4", "Start RKN"},
      {3, "Rallypoint 5 v0.1.0.0 - Duskrotor", "Rallypoint 5", "Start DSR"},
      {4, "Rallypoint 2 v0.1.0.0 - " + GameTitle(4), "Rallypoint 2", "Start Zarn2"},
  };
  for (const Case& c : cases) {
    // The version string is placed after the "v" in the caption.
    TWindowCaptions w = WindowCaptions(c.game, "0.1.0.0");
    EXPECT_EQ(w.caption, c.caption);
    EXPECT_EQ(w.title, c.title);
    EXPECT_EQ(w.startAction, c.start);
  }
}

// Builds a stats entry whose nk, ck and server name come from alt, so rows stay apart. The watch
// list and the refresh test find rows by nk.
TRallypointStats Entry(const std::string& alt, int players, int maximum, int ping, bool current) {
  TRallypointStats e;
  e.alternateName = alt;
  e.serverName = alt + " server";
  e.playerCount = players;
  e.playerMaximum = maximum;
  e.ping = ping;
  e.current = current;
  e.gameType = 2;
  e.dedicated = true;
  // An odd player count sets the password flag. With 3 players the row shows "Yes" in the password
  // column.
  e.password = players % 2 == 1;
  e.nk = "nk-" + alt;
  e.ck = "ck-" + alt;
  e.address = "10.0.0.1:3568";
  e.rid = 7;
  return e;
}

TEST_F(RulesTest, RowsCarryTheTextsIconsAndFullRule) {
  TFavoritesSettings s;
  s.fastServer = 100;
  s.slowServer = 300;
  TServerRow r = MakeServerRow(Entry("Alpha", 3, 16, 100, true), s);
  EXPECT_EQ(r.caption, "Alpha");
  // Sub-items in column order are: server name, players/maximum, game type name, dedicated, ping,
  // password, nk, ck, address and rid. Both "Yes" texts come from dedicated being true and from 3
  // being odd.
  const std::array<std::string, kSubItemCount> texts = {"Alpha server", "3/16", GameTypeName(2), "Yes",  "100",
                                                        "Yes",          "nk-Alpha", "ck-Alpha",  "10.0.0.1:3568", "7"};
  EXPECT_EQ(r.subItems, texts);
  struct Case {
    int players, maximum, ping;
    bool current;
    int icon;
    bool full;
  };
  // The ping limits are inclusive. With fast 100 and slow 300, ping 100 is fast, 101 to 300 is
  // medium and 301 is slow. A row is full once players reach the maximum, so 17/16 is full and 0/0
  // is not. A row that is not current gets no status icon and never counts as full.
  const Case cases[] = {
      {3, 16, 100, true, riFast, false},  {3, 16, 101, true, riMedium, false}, {3, 16, 300, true, riMedium, false},
      {3, 16, 301, true, riSlow, false},  {16, 16, 50, true, riFast, true},    {17, 16, 50, true, riFast, true},
      {16, 16, 50, false, riNoStatus, false}, {0, 0, 50, true, riFast, false},
  };
  for (const Case& c : cases) {
    TServerRow row = MakeServerRow(Entry("x", c.players, c.maximum, c.ping, c.current), s);
    EXPECT_EQ(row.icon, c.icon) << c.ping;
    EXPECT_EQ(row.Full(), c.full) << c.players << "/" << c.maximum;
  }
}

// Column 0 sorts by caption and column n by subItems[n-1], so column 2 is players and column 5 is
// ping.
TEST_F(RulesTest, SortingByNumbersAndByTextWithoutCase) {
  TFavoritesSettings s;
  std::vector<TServerRow> rows = {MakeServerRow(Entry("bravo", 10, 16, 30, true), s),
                                  MakeServerRow(Entry("Alpha", 9, 16, 200, true), s),
                                  MakeServerRow(Entry("charlie", 2, 16, 1000, true), s)};
  auto captions = [&] {
    std::string out;
    for (const auto& r : rows) out += r.caption + " ";
    return out;
  };
  SortRows(rows, 0, false);
  EXPECT_EQ(captions(), "Alpha bravo charlie ");
  SortRows(rows, 2, false);  // Players: 2, 9, 10 (not "10" < "2")
  EXPECT_EQ(captions(), "charlie Alpha bravo ");
  // Pings are 30, 200 and 1000, so descending order puts charlie (1000) first and bravo (30) last.
  SortRows(rows, 5, true);  // Ping descending
  EXPECT_EQ(captions(), "charlie Alpha bravo ");
  SortRows(rows, 5, false);
  EXPECT_EQ(captions(), "bravo Alpha charlie ");
}

TEST_F(RulesTest, WatchedServerFiresOnceWhenASlotFreesAndLeavesTheWatchList) {
  TFavoritesSettings s;
  TWatchList watch;
  TServerRow full = MakeServerRow(Entry("A", 16, 16, 50, true), s);
  TServerRow open = MakeServerRow(Entry("B", 3, 16, 50, true), s);
  // Check reports whether the row was taken onto the watch list.
  EXPECT_FALSE(watch.Check(open));  // only a full server can be watched
  EXPECT_TRUE(watch.Check(full));
  // AfterReload looks up each watched nk in the new rows and returns it only when that row is no
  // longer full.
  EXPECT_EQ(watch.AfterReload({open, full}), std::nullopt);  // still full
  EXPECT_TRUE(watch.Watched("nk-A"));
  TServerRow freed = MakeServerRow(Entry("A", 15, 16, 50, true), s);
  // 15/16 has a free slot, so nk-A is returned once and dropped from the list.
  EXPECT_EQ(watch.AfterReload({open, freed}), std::optional<std::string>("nk-A"));
  // The next reloads do not fire again: the join happened, the row left the list.
  EXPECT_EQ(watch.AfterReload({open, freed}), std::nullopt);
  EXPECT_TRUE(watch.Empty());
  // A watched row that vanished from the list is forgotten.
  watch.Check(full);
  EXPECT_EQ(watch.AfterReload({open}), std::nullopt);
  EXPECT_TRUE(watch.Empty());
}

TEST_F(RulesTest, BrowserJoinLinksAreRecognisedButTheServiceHostIsNot) {
  // Join links are recognised by the game scheme, by the join page names, by an NK parameter or by
  // the servlet name. The false rows show that the letters "rid" inside a host name do not make a
  // join link, and neither does a lobby page.
  const std::pair<const char*, bool> cases[] = {
      {"zarn3:NK=abc&CK=def&", true},
      {"http://lobby.gridmoor.example/ZARN2QQJOIN8Q.HTM?RID=5", true},
      {"http://lobby.gridmoor.example/zarniv_9_joinx_pub.joi?rid=5", true},
      {"http://www.gridmoor.example/ip4zarn2.asp", true},
      {"http://x.example/page?NK=123", true},
      {"http://x.example/servletSimpleJoinGame", true},
      {"http://ironveil.gridmoor.example/zarniv_9_lobbyx_pub.lob", false},  // "rid" inside "gridmoor"
      {"http://lobby.gridmoor.example/ZARN2QQLOBBY8Q.HTM?page=2", false},
      {"http://RIDGE.example/", false},
  };
  for (const auto& [url, join] : cases) EXPECT_EQ(IsJoinLinkUrl(url), join) << url;
}

TEST_F(RulesTest, ReceivedLinksAreWebAddressesJoinLinksOrNothing) {
  struct Case {
    const char* text;
    TLinkKind kind;
    const char* rest;
  };
  // Web addresses are kept whole. Join links are trimmed and lose their "zarnN:" prefix, even with
  // spaces around the scheme, leaving only the parameters. A bare parameter string, an ftp address
  // or plain text give None with empty text.
  const Case cases[] = {
      {"http://lobby.example/join?rid=3", TLinkKind::WebAddress, "http://lobby.example/join?rid=3"},
      {" ZARN3 :NK=abc&CK=&", TLinkKind::JoinLink, "NK=abc&CK=&"},
      {"zarn5:NK=q", TLinkKind::JoinLink, "NK=q"},
      {"NK=abc&CK=def&", TLinkKind::None, ""},
      {"ftp://files.example/", TLinkKind::None, ""},
      {"plain words", TLinkKind::None, ""},
  };
  for (const Case& c : cases) {
    TLinkAction a = ClassifyLink(c.text);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.text, c.rest) << c.text;
  }
}

TEST_F(RulesTest, DropsTakeTheFirstAcceptableDataWithItsStatus) {
  struct Case {
    TDropData data;
    const char* link;
    const char* status;
  };
  std::vector<Case> cases;
  // The four drop fields are tried in order: URL list, bookmark text, file contents, plain text.
  // Here the URL list wins: its comment line is skipped and its first address is taken, so the
  // other fields, even a valid join link, are ignored.
  cases.push_back({{"# comment\r\nhttp://a.example/j?rid=1\r\nhttp://b.example/\r\n", "http://c/", {}, "zarn3:x"},
                   "http://a.example/j?rid=1", "Importing by cf_url"});
  // Bookmark data keeps only its first line; the server title after the newline is dropped.
  cases.push_back({{{}, "zarn3:NK=1&CK=2&\nServer title", {}, {}}, "zarn3:NK=1&CK=2&", "Importing by cf_NetscapeBookmark"});
  // A file URI in the URL field is not taken as a link, so the shortcut's URL= line in the file
  // contents supplies it.
  cases.push_back({{"file:///home/u/Desktop/server.url", {}, "[InternetShortcut]\r\nURL=zarn3:NK=9&CK=&\r\n", {}},
                   "zarn3:NK=9&CK=&", "Importing by cf_FileContents"});
  // Plain text is trimmed, but the case of the scheme is kept as dropped.
  cases.push_back({{{}, {}, {}, "  Zarn3:NK=5&CK=6&  "}, "Zarn3:NK=5&CK=6&", "Importing by cf_Text"});
  // Data with no acceptable link leaves both the link and the status empty.
  cases.push_back({{{}, {}, {}, "ftp://files.example/"}, "", ""});
  cases.push_back({{{}, {}, {}, "mailto:someone@example.com"}, "", ""});
  for (const Case& c : cases) {
    TDropResult r = LinkFromDrop(c.data);
    EXPECT_EQ(r.link, c.link);
    EXPECT_EQ(r.status, c.status);
  }
  // The path is percent-decoded and accepted with an empty host or localhost. Another host, or a
  // file that is not a shortcut by its extension, gives an empty path; .URL counts in any case.
  EXPECT_EQ(ShortcutPathOfUriList("file:///tmp/My%20Server.desktop\r\n"), "/tmp/My Server.desktop");
  EXPECT_EQ(ShortcutPathOfUriList("file://localhost/tmp/a.URL"), "/tmp/a.URL");
  EXPECT_EQ(ShortcutPathOfUriList("file://otherhost/tmp/a.url"), "");
  EXPECT_EQ(ShortcutPathOfUriList("file:///tmp/picture.png"), "");
  EXPECT_EQ(LinkOfShortcut(std::string(5000, 'x') + "URL=http://late/"), "");  // past the first 4 KiB
}

TEST_F(RulesTest, JoinValuesAndTheGameConfiguration) {
  TFavoritesSettings s;
  s.gamePassword = "settings-pw";
  s.squadPassword = "squad";
  s.squadColor = 2;
  // With no overrides every join value comes from the settings.
  TJoinValues v = EffectiveJoinValues(s, TServerOverrides{});
  EXPECT_EQ(v.gamePassword, "settings-pw");
  EXPECT_EQ(v.squadColor, 2);
  // An override's non-empty password wins, while the empty squad password falls back to the
  // settings value "squad". Its squad color 4 replaces 2.
  v = EffectiveJoinValues(s, TServerOverrides{"own", "", 4});
  EXPECT_EQ(v.gamePassword, "own");
  EXPECT_EQ(v.squadPassword, "squad");
  EXPECT_EQ(v.squadColor, 4);

  std::string cfg = dir_ + "zarn2.cfg";
  // The file repeats game_password and team_req on purpose, and holds a comment line and an
  // unrelated key.
  platform::WriteFileAtomic(cfg,
                            "// options\r\ngame_password = \"old\"\r\ngame_password=\"tight\"\r\nlogin_password = x\r\n"
                            "squad_password = y\r\nteam_req       = 0\r\nteam_req = 1\r\nno_anim = 0\r\nother = 5\r\n");
  // An imported password cannot add lines or close its quotes early.
  PrepareGameConfig(cfg, {"pw\r\nplayer_index = 9\"", "sq", 3});
  // Only the first line of each known key is rewritten, with the key padded before "=", and later
  // duplicates stay as they were. login_password receives the game password, team_req the squad
  // color 3, and no_anim becomes 1. The CR, LF and quote are removed from the imported password,
  // other lines keep their place, and play_exit_credits = 0 is appended because the file lacked
  // it.
  EXPECT_EQ(platform::ReadFileBytes(cfg),
            "// options\r\ngame_password   = \"pwplayer_index = 9\"\r\ngame_password=\"tight\"\r\n"
            "login_password  = \"pwplayer_index = 9\"\r\nsquad_password  = \"sq\"\r\nteam_req        = 3\r\n"
            "team_req = 1\r\nno_anim          = 1\r\nother = 5\r\nplay_exit_credits = 0\r\n");
  PrepareGameConfig(dir_ + "missing.cfg", v);  // nothing happens to a missing file
  EXPECT_FALSE(platform::FileExists(dir_ + "missing.cfg"));
}

TEST_F(RulesTest, LinksOfTheGameRows) {
  // The row picks the scheme: row 0 gives zarn2 and row 3 gives zarn5. Join links carry no
  // trailing "&", while clipboard links have no scheme and do end in "&".
  EXPECT_EQ(JoinLink(0, "NKX", "CKY"), "zarn2:NK=NKX&CK=CKY");
  EXPECT_EQ(JoinLink(3, "a", ""), "zarn5:NK=a&CK=");
  EXPECT_EQ(ClipboardLink("a", "b"), "NK=a&CK=b&");
  // Rows 4 and 5 have no link form, so JoinLink throws with the message checked here.
  for (int32_t row : {4, 5}) {
    try {
      JoinLink(row, "a", "b");
      // Reached only if JoinLink returned instead of throwing.
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Unable to generate game link for this game type.");
    }
  }
}

TEST_F(RulesTest, StubConfigurationIsWrittenBesideTheClientAndCopiedIntoTheGame) {
  std::string program = rp::testing::ScratchDir("client") + "/";
  std::string game = rp::testing::ScratchDir("game") + "/";
  platform::WriteFileAtomic(program + "linkwire.so", "stub");
  platform::WriteFileAtomic(program + "corewire.so", "library");
  SetGameInstallDir(1, game);
  // The cache is cleared after setting the folder so the stub calls look up the new game folder.
  ResetInstallDirCache();
  EXPECT_EQ(ReadStubState(1), 0);
  EXPECT_EQ(StubActionFor(0).caption, "CB: DISABLED");
  // Enabling writes linkwire1.ini beside the client with Host/Server set to the given host. It
  // copies both libraries into the game folder and tells the user through the prompt.
  WriteStubConfig(1, true, false, "community.example", prompt_, program);
  EXPECT_EQ(prompt_.messages.back(), "CB Support has been ENABLED.");
  EXPECT_EQ(ReadStubState(1), 1);
  EXPECT_EQ(platform::IniFile(program + "linkwire1.ini").ReadString("Host", "Server", ""), "community.example");
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.so"), "stub");
  EXPECT_EQ(platform::ReadFileBytes(game + "corewire.so"), "library");
  EXPECT_EQ(StubActionFor(1).hint, "Disables the Zarn World cheat blocker support");
  // Copies that fail raise unless silent.
  std::filesystem::remove(program + "corewire.so");
  // The two calls differ only in the third argument. With corewire.so gone the copy fails: the
  // first call throws and the second stays quiet.
  EXPECT_THROW(WriteStubConfig(1, false, false, "", prompt_, program), std::exception);
  EXPECT_NO_THROW(WriteStubConfig(1, false, true, "", prompt_, program));
}

TEST_F(RulesTest, AWindowsGameUnderWineGetsTheWindowsBuildsOfTheStub) {
  std::string program = rp::testing::ScratchDir("client") + "/";
  std::string game = rp::testing::ScratchDir("wingame") + "/";
  platform::WriteFileAtomic(program + "linkwire.dll", "MZ stub");
  platform::WriteFileAtomic(program + "corewire.dll", "MZ library");
  // The game program starts with the "MZ" mark of a Windows executable. The explicit length of 4
  // keeps the NUL byte.
  platform::WriteFileAtomic(game + GameExeName(1), std::string("MZ\x90\0", 4));
  SetGameInstallDir(1, game);
  ResetInstallDirCache();
  // Because the game is a Windows build, the .dll files are copied and no .so file is placed in
  // the game folder.
  WriteStubConfig(1, true, false, "community.example", prompt_, program);
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.dll"), "MZ stub");
  EXPECT_EQ(platform::ReadFileBytes(game + "corewire.dll"), "MZ library");
  EXPECT_FALSE(platform::FileExists(game + "linkwire.so"));
  EXPECT_EQ(ReadStubState(1), 1);
}

TEST_F(RulesTest, FavoritesFileIsReadableByItsOwnerOnly) {
  TFavoritesStore store(0, dir_ + "zarn2fav.xml", prompt_);
  store.EnsureFile();
  store.WriteSetting("game-password", "secret");
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "zarn2fav.xml").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving the permissions, which must be read and
  // write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.ReadSettings().gamePassword, "secret");
}

TEST_F(RulesTest, RefreshDoesNotUndoAChangeMadeWhileItQueried) {
  UdpResponder silent(ShortReply(ServerInfo{}), Behaviour::Silent);
  UdpResponder live(ShortReply(ServerInfo{}));
  TFavoritesStore store(0, dir_ + "zarn2fav.xml", prompt_);
  store.EnsureFile();
  // The silent server is added by an encoded key and the live one by address. The refresh
  // therefore queries one server that never answers and one that does.
  std::string nkSilent = store.AddServerByKey("Default", "NK=" + EncodeGridmoorKey(silent.Address(), 0) + "&CK=&",
                                              "Silent", 0);
  std::string nkLive = store.AddServer("Default", live.Address(), "");
  ASSERT_EQ(store.ReadList("Default").size(), 2u);
  std::thread refresh([&] { store.RefreshListStats("Default"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the queries wait 250 ms for the silent one
  // The delete lands while the refresh still waits for the silent server. The refresh's write-back
  // must not bring that row back.
  store.DeleteServer("Default", nkSilent);
  refresh.join();
  std::vector<TRallypointStats> after = store.ReadList("Default");
  ASSERT_EQ(after.size(), 1u);
  // Only the live server is left, and the refresh has still marked it current.
  EXPECT_EQ(after[0].nk, nkLive);
  EXPECT_TRUE(after[0].current);
}

// --- The controller -----------------------------------------------------------------------------

struct Posted {
  std::vector<std::function<void()>> work;
  std::mutex m;
  // Work the controller posts, from any thread, is only queued here; the test thread runs it in
  // Run, as a message loop would.
  TRallypointController::PostFn Fn() {
    return [this](std::function<void()> f) {
      std::lock_guard<std::mutex> lock(m);
      work.push_back(std::move(f));
    };
  }
  void Run() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(m);
      // The queue is swapped out under the lock and run outside it. Work that posts more work
      // therefore does not deadlock, and that new work waits for the next Run.
      now.swap(work);
    }
    for (auto& f : now) f();
  }
};

TEST_F(RulesTest, GetValueAnswersFromTheBagThenTheTable) {
  Posted posted;
  // The controller is built for game 1, which is why GameMode answers "1".
  TRallypointController c(1, dir_ + "zarniv.xml", prompt_, posted.Fn());
  c.Load();
  c.Locator().chatServer = "chat.example:7116";
  c.Locator().userId = 42;
  c.SetMainFormAddress(1234);
  const std::pair<const char*, const char*> cases[] = {
      {"GameMode", "1"},        {"fastserver", "250"},        {"SLOWSERVER", "500"},
      {"autorefreshenabled", "0"}, {"autorefreshrate", "8"}, {"joinkeystrokes", "NA"},
      {"joinstartdelay", "7"},  {"chatserverurl", "chat.example:7116"}, {"useinlinebrowser", "1"},
      {"worlduserid", "42"},    {"mainform", "1234"},         {"padupdateavailable", "0"},
      {"no-such-name", ""},
  };
  // Names are matched without regard to case, and an unknown name gives an empty string rather
  // than an error.
  for (const auto& [name, value] : cases) EXPECT_EQ(c.GetValue(name), value) << name;
  // A value set in the bag hides a table value of the same name; keys in the bag also ignore case.
  c.SetValue("Web-Site", "http://site.example/");
  c.SetValue("gamemode", "bag wins");
  EXPECT_EQ(c.GetValue("web-site"), "http://site.example/");
  EXPECT_EQ(c.GetValue("GAMEMODE"), "bag wins");
}

// A tool written against the C interface, as a plug-in would be.
struct FakeTool {
  IPadTool iface;
  bool allowJoin = true;
  std::vector<std::string> calls;
};
// Turns the interface pointer back into its FakeTool, relying on iface being the first member.
FakeTool* Self(IPadTool* t) { return reinterpret_cast<FakeTool*>(t); }
// Slots follow the IPadToolVtbl order, and null slots are left unset. Texts are made with strdup,
// and the last slot frees them with std::free.
const IPadToolVtbl kFakeToolVtbl = {
    [](IPadTool*, const PadGuid*, void**) -> int32_t { return PAD_E_NOINTERFACE; },
    [](IPadTool*) -> int32_t { return -1; },
    [](IPadTool*) -> int32_t { return -1; },
    [](IPadTool*) -> char* { return ::strdup("fake-key"); },
    nullptr,
    nullptr,
    [](IPadTool*) -> char* { return ::strdup("Fake Tool"); },
    [](IPadTool*) -> char* { return ::strdup("A tool for tests"); },
    nullptr,
    [](IPadTool*) -> int32_t { return PAD_TOOL_TOOLS_MENU | PAD_TOOL_CONTEXT_MENU; },
    [](IPadTool* t, IPadPrimary*, PadElement, int32_t) { Self(t)->calls.push_back("execute"); },
    [](IPadTool* t, IPadPrimary* p, const char* nk) -> PadBool {
      // The mode text belongs to the primary, so it is handed back through its own FreeText.
      char* mode = p->vtbl->GetValue(p, "gamemode");
      Self(t)->calls.push_back(std::string("before join ") + nk + " mode " + mode);
      p->vtbl->FreeText(p, mode);
      return Self(t)->allowJoin ? PAD_TRUE : PAD_FALSE;
    },
    [](IPadTool* t, IPadPrimary*, const char* nk) -> PadBool {
      Self(t)->calls.push_back(std::string("after join ") + nk);
      return PAD_TRUE;
    },
    [](IPadTool*, IPadPrimary*) -> PadBool { return PAD_TRUE; },
    [](IPadTool*, IPadPrimary*) -> PadBool { return PAD_FALSE; },
    nullptr,
    [](IPadTool* t, IPadPrimary*) { Self(t)->calls.push_back("settings changed"); },
    [](IPadTool*, char* text) { std::free(text); },
};

TEST_F(RulesTest, ToolsRegisterThroughThePrimaryInterfaceAndAreAskedInSlotOrder) {
  Posted posted;
  TRallypointController c(0, dir_ + "zarn2fav.xml", prompt_, posted.Fn());
  c.Load();
  FakeTool tool{{&kFakeToolVtbl}};
  IPadPrimary* p = c.Primary();
  void* same = nullptr;
  // Asking the primary for its own interface returns the same pointer.
  EXPECT_EQ(p->vtbl->QueryInterface(p, &IID_IPadPrimary, &same), PAD_S_OK);
  EXPECT_EQ(same, p);
  // The primary reports -1 from both AddRef and Release.
  EXPECT_EQ(p->vtbl->AddRef(p), -1);
  EXPECT_EQ(p->vtbl->Release(p), -1);
  EXPECT_EQ(p->vtbl->GetGameMode(p), 0);
  p->vtbl->RegisterTool(p, &tool.iface);
  ASSERT_EQ(c.Tools().Tools().size(), 1u);
  EXPECT_EQ(TToolRegistry::Text(&tool.iface, &IPadToolVtbl::Caption), "Fake Tool");
  // Reading settings tells every registered tool, which records "settings changed".
  c.ReadSettings();
  EXPECT_TRUE(c.Tools().BeforeJoin(p, "NKV"));
  tool.allowJoin = false;
  // One tool refusing is enough for BeforeJoin to refuse the join.
  EXPECT_FALSE(c.Tools().BeforeJoin(p, "NKV"));
  EXPECT_FALSE(c.Tools().AfterStart(p));
  // The recorded calls show the exact order; AfterStart left no entry because its slot records
  // nothing.
  EXPECT_EQ(tool.calls, (std::vector<std::string>{"settings changed", "before join NKV mode 0", "before join NKV mode 0"}));
  // The address helpers and the favorites element.
  char* nk = p->vtbl->EncodeAddress(p, "127.0.0.1:3568");
  char* host = nullptr;
  int32_t port = 0;
  EXPECT_EQ(p->vtbl->DecodeNk(p, nk, &host, &port), PAD_TRUE);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(port, 3568);
  p->vtbl->FreeText(p, nk);
  p->vtbl->FreeText(p, host);
  PadElement settings = p->vtbl->FavoritesNode(p, "settings");
  ASSERT_NE(settings, nullptr);
  SetAttr(settings, "join-keystrokes", "ZZ");
  // The changed attribute reaches the favorites file, as reading the settings back from the store
  // shows.
  p->vtbl->SaveFavorites(p, settings);
  EXPECT_EQ(c.Store().ReadSettings().joinKeystrokes, "ZZ");
  EXPECT_EQ(p->vtbl->FavoritesNode(p, "no-such-node"), nullptr);  // errors never cross the interface
}

TEST_F(RulesTest, AutoRefreshRunsOnlyForTheLastPendingTick) {
  Posted posted;
  TRallypointController c(0, dir_ + "zarn2fav.xml", prompt_, posted.Fn());
  UdpResponder live(ShortReply(ServerInfo{}));
  c.Load();
  c.Store().WriteSetting("auto-refresh-enabled", "1");
  c.ReadSettings();
  c.AddServer(live.Address(), "");
  ASSERT_EQ(c.Rows().size(), 1u);
  // Each tick adds one pending refresh, and each message removes one. Only the message that brings
  // the count to zero starts a refresh, and only when no user operation holds refreshing.
  c.AutoRefreshTick();
  c.AutoRefreshTick();
  c.OnAutoRefreshMessage();  // 2 -> 1: nothing yet
  EXPECT_FALSE(c.RefreshRunning());
  c.SuspendRefresh();
  c.OnAutoRefreshMessage();  // held by a user operation: nothing
  EXPECT_FALSE(c.RefreshRunning());
  c.ResumeRefresh();
  // The message received while suspended still used up its pending tick, so nothing is left
  // waiting after resuming.
  EXPECT_EQ(c.PendingRefresh(), 0);
  c.AutoRefreshTick();
  c.OnAutoRefreshMessage();  // 1 -> 0: refresh
  EXPECT_TRUE(c.RefreshRunning());
  // The refresh results arrive as posted work, so the row and the running flag change only once
  // posted.Run executes it.
  c.WaitForRefresh();
  posted.Run();
  EXPECT_FALSE(c.RefreshRunning());
  EXPECT_EQ(c.Rows()[0].icon != riNoStatus, true);
}

TEST_F(RulesTest, QueuedLinksAreImportedInOrderAndStrangersCannotPickTheAddress) {
  Posted posted;
  TRallypointController c(0, dir_ + "zarn2fav.xml", prompt_, posted.Fn());
  c.Load();
  UdpResponder a(ShortReply(ServerInfo{"First", 1, 8}));
  UdpResponder b(ShortReply(ServerInfo{"Second", 1, 8}));
  // Five links are queued: a zarn2 link, another game's link, text without a colon, a web address
  // on a host that is not the service, and a second zarn2 link.
  c.QueueLink("zarn2:NK=" + EncodeGridmoorKey(a.Address(), 0) + "&CK=c1&", true);
  c.QueueLink("zarn3:NK=" + EncodeGridmoorKey(b.Address(), 0) + "&CK=&", true);  // another game's link
  c.QueueLink("no colon here", true);
  c.QueueLink("http://127.0.0.1:1/anything?rid=1", true);  // not a service host: never fetched
  c.QueueLink("zarn2:NK=" + EncodeGridmoorKey(b.Address(), 0) + "&CK=c2&", false);
  EXPECT_EQ(c.QueuedLinks(), 5u);
  c.ImportQueuedLinks();
  EXPECT_EQ(c.QueuedLinks(), 0u);
  ASSERT_EQ(c.Rows().size(), 2u);
  EXPECT_EQ(c.Rows()[0].caption, "First");
  EXPECT_EQ(c.Rows()[1].caption, "Second");
  // Only the other game's link produces a message; the text without a colon and the foreign web
  // address are dropped silently.
  EXPECT_EQ(prompt_.messages, (std::vector<std::string>{"Unable to import non-Zarn2 link into Rallypoint 2."}));
  // Only an address on the lobby host counts as a service address. The same path on another host
  // is refused.
  EXPECT_TRUE(c.IsServiceAddress("http://" + std::string(kLobbyHostL) + "/ZARN2QQJOIN8Q.HTM?RID=1"));
  EXPECT_FALSE(c.IsServiceAddress("http://evil.example/ZARN2QQJOIN8Q.HTM?RID=1"));
}

TEST_F(RulesTest, LinkListenerHandsOverEveryLinkAndBoundsEachConnection) {
  std::mutex m;
  std::vector<std::string> links;
  int connections = 0;
  TLinkListener listener([&] { std::lock_guard<std::mutex> l(m); ++connections; },
                         [&](std::string text) { std::lock_guard<std::mutex> l(m); links.push_back(std::move(text)); });
  // Port 0 lets the system choose a free port, which Port() then reports.
  listener.Start("127.0.0.1", 0);
  ASSERT_GT(listener.Port(), 0);
  SendLinkDirect("127.0.0.1", listener.Port(), "zarn2:NK=one&CK=");
  SendLinkDirect("127.0.0.1", listener.Port(), "zarn2:NK=two&CK=");
  SendLinkDirect("127.0.0.1", listener.Port(), std::string(5000, 'x'));
  // This connection still counts as a connection but hands over no link, so four connections yield
  // three links.
  SendLinkDirect("127.0.0.1", listener.Port(), "");  // nothing sent: nothing handed over
  // Polls for up to 200 times 10 ms, about 2 s, until every callback has run.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> l(m);
      if (links.size() >= 3 && connections >= 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  listener.Stop();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], "zarn2:NK=one&CK=");
  EXPECT_EQ(links[1], "zarn2:NK=two&CK=");
  // The 5000-byte payload is cut to kMaxLinkBytes before being handed over.
  EXPECT_EQ(links[2].size(), TLinkListener::kMaxLinkBytes);
  EXPECT_EQ(connections, 4);
  // Once the listener is stopped, nothing accepts on the port and sending throws.
  EXPECT_THROW(SendLinkDirect("127.0.0.1", listener.Port(), "late"), std::exception);
}

TEST_F(RulesTest, AMissingInstallationIsAskedForUntilAFolderHoldsTheGame) {
  const int32_t game = 2;
  std::string empty = rp::testing::ScratchDir("not_the_game"), folder = rp::testing::ScratchDir("the_game");
  platform::WriteFileAtomic(folder + "/" + GameExeName(game), "");
  std::vector<std::string> messages, captions;
  std::vector<std::string> choices;
  TInstallQuestions ask;
  // Only the first line of each message, up to the first CR, is recorded.
  ask.message = [&](const std::string& text) { messages.push_back(text.substr(0, text.find('\r'))); };
  // Each call takes the next queued folder; an empty answer means the user cancelled.
  ask.chooseFolder = [&](const std::string& caption) {
    captions.push_back(caption);
    std::string next = choices.empty() ? "" : choices.front();
    if (!choices.empty()) choices.erase(choices.begin());
    return next;
  };
  ASSERT_THROW(GameInstallDir(game), EZarn2NotInstalled);
  // Cancelled at once: told, then told that the program ends; nothing is stored.
  EXPECT_FALSE(EnsureGameInstalled(game, ask));
  EXPECT_EQ(messages, (std::vector<std::string>{"Rallypoint is unable to locate your default installation",
                                                "Rallypoint will not operate correctly without the path"}));
  EXPECT_THROW(GameInstallDir(game), EZarn2NotInstalled);
  // A folder without the game's program is refused and asked again; the next one is taken.
  messages.clear(), captions.clear();
  // The empty folder lacks the game's program and is refused with a message. The folder is then
  // asked for again, and the next choice is accepted.
  choices = {empty, folder};
  EXPECT_TRUE(EnsureGameInstalled(game, ask));
  EXPECT_EQ(messages, (std::vector<std::string>{"Rallypoint is unable to locate your default installation",
                                                "Unable to locate correct program file in the specified folder."}));
  EXPECT_EQ(captions, std::vector<std::string>(2, "Choose " + GameTitle(game) + " Folder"));
  // The accepted folder is stored with a trailing slash.
  EXPECT_EQ(GameInstallDir(game), folder + "/");
  // Installed now: nothing is asked.
  messages.clear();
  // With the folder stored, EnsureGameInstalled succeeds without showing anything or asking for a
  // folder.
  EXPECT_TRUE(EnsureGameInstalled(game, ask));
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace rp
