// The favorites store: new files, every operation and its messages, live status refreshes and
// adds through lobby pages on an in-process HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "favorites/downloaded_servers.h"
#include "favorites/favorites_store.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/tests/client_http_server.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/unitGridmoorGLB.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

using testing::Behaviour;
using testing::ServerInfo;
using testing::ShortReply;
using testing::UdpResponder;

using testing::LobbyServer;

// Each test gets the built-in game table, short UDP timeouts (200 ms send, 250 ms receive) so that
// silent servers fail fast, and a fresh scratch directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameTable() = BuiltInGameTable();
    TQuerySettings s;
    s.sendTimeoutMs = 200;
    s.recvTimeoutMs = 250;
    SetQuerySettings(s);
    dir_ = rp::testing::ScratchDir("store") + "/";
  }
  // Each call builds a new store for the game, replacing the previous one, and creates its file if
  // needed. A returned reference is valid only until the next call.
  TFavoritesStore& Store(int32_t game = 0) {
    store_ = std::make_unique<TFavoritesStore>(game, dir_ + GameFavoritesFileName(game), prompt_);
    store_->EnsureFile();
    return *store_;
  }
  // Raw bytes of the game's favorites file, used to compare before and after an operation.
  std::string FileText(int32_t game = 0) { return platform::ReadFileBytes(dir_ + GameFavoritesFileName(game)); }
  // Adds a server that answers with the given name; returns its nk.
  std::string AddLive(TFavoritesStore& store, UdpResponder& server, const std::string& list = "Default") {
    // The empty name makes the store take the name the server reports.
    return store.AddServer(list, server.Address(), "");
  }

  // Ends with "/" so that file names can be appended directly.
  std::string dir_;
  TScriptedPrompt prompt_;
  std::unique_ptr<TFavoritesStore> store_;
};

TEST_F(StoreTest, NewFilesFollowTheGameRow) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n";
  // The whole text is compared, so the attribute order matters: for game 0 the root is
  // <rallypoint> and gridmoor follows slow-server.
  EXPECT_EQ(TFavoritesStore::NewFileText(0),
            decl + "<rallypoint>\r\n  <settings fast-server=\"250\" slow-server=\"500\" gridmoor=\"" +
                GameRow(0).lobbyPublic.str() +
                "\" game-password=\"\" squad-password=\"\" join-keystrokes=\"AN\" join-start-delay=\"7\" "
                "join-key-delay=\"4\" join-close-delay=\"15\" auto-refresh-enabled=\"0\" auto-refresh-rate=\"8\" "
                "squad-color=\"0\"/>\r\n  <serverlist name=\"Default\"/>\r\n</rallypoint>\r\n");
  // Rows 1 to 3 write <rallypoint3> with the auto-refresh attributes moved forward. Each pair
  // supplies that row's keystrokes and start delay, which are spliced into the middle.
  const std::pair<int32_t, std::string> rows[] = {{1, "NA\" join-start-delay=\"7"}, {2, "NA\" join-start-delay=\"7"},
                                                  {3, "MJ\" join-start-delay=\"8"}};
  for (const auto& [row, keys] : rows) {
    EXPECT_EQ(TFavoritesStore::NewFileText(row),
              decl + "<rallypoint3>\r\n  <settings fast-server=\"250\" slow-server=\"500\" auto-refresh-enabled=\"0\" "
                     "auto-refresh-rate=\"8\" gridmoor=\"" +
                  GameRow(row).lobbyPublic.str() + "\" game-password=\"\" squad-password=\"\" join-keystrokes=\"" +
                  keys + "\" join-key-delay=\"4\" join-close-delay=\"15\" squad-color=\"0\"/>\r\n"
                         "  <serverlist name=\"Default\"/>\r\n</rallypoint3>\r\n");
  }
  // A missing or empty file gets the template; one with content is kept.
  std::string path = dir_ + "zarn5fav.xml";
  platform::WriteFileAtomic(path, "");
  TFavoritesStore s(3, path, prompt_);
  // true when the template was written; false once the file has content.
  EXPECT_TRUE(s.EnsureFile());
  EXPECT_EQ(platform::ReadFileBytes(path), TFavoritesStore::NewFileText(3));
  EXPECT_FALSE(s.EnsureFile());
  TFavoritesSettings settings = s.ReadSettings();
  EXPECT_EQ(settings.joinKeystrokes, "MJ");
  EXPECT_FALSE(settings.autoRefreshEnabled);
  EXPECT_EQ(settings.autoRefreshRate, 8);
}

TEST_F(StoreTest, AddByAddressUsesTheRowPortAndUpdatesTheSameServer) {
  TFavoritesStore& s = Store(0);
  prompt_.answers = {};
  std::string nk = s.AddServer("Default", "127.0.0.1", "Nobody Home");
  EXPECT_EQ(nk, EncodeGridmoorKey("127.0.0.1:3568", 0));
  auto entries = s.ReadList("Default");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].alternateName, "Nobody Home");
  EXPECT_FALSE(entries[0].current);
  // The same server spelled differently updates the element.
  s.AddServer("Default", " 127.0.0.1 : 3568", "Renamed");
  entries = s.ReadList("Default");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].alternateName, "Renamed");
  // The status list shows the retry sent while waiting for the absent server.
  EXPECT_NE(std::find(prompt_.statuses.begin(), prompt_.statuses.end(), "Resending request for server information..."),
            prompt_.statuses.end());
}

TEST_F(StoreTest, AddTakesTheReportedNameOrAsks) {
  TFavoritesStore& s = Store(0);
  ServerInfo info;
  // The reported name carries ~digit codes and a trailing space; it is stored as "Alpha Base".
  info.name = "~1Alpha~2 Base ";
  UdpResponder live(ShortReply(info));
  std::string nk = AddLive(s, live);
  auto entries = s.ReadList("Default");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].nk, nk);
  EXPECT_EQ(entries[0].alternateName, "Alpha Base");
  EXPECT_TRUE(entries[0].current);
  EXPECT_EQ(entries[0].playerMaximum, 16);

  // A silent server without a name: the user is asked; cancel adds nothing.
  UdpResponder silent("", Behaviour::Silent);
  std::string before = FileText();
  // std::nullopt stands for cancelling the name prompt: "" is returned and the file stays
  // unchanged.
  prompt_.answers = {std::nullopt};
  EXPECT_EQ(s.AddServerByKey("Default", "NK=" + EncodeGridmoorKey(silent.Address(), 0) + "&CK=zz&", "", 0), "");
  // The question joins the caption, the label and the default with '|'; the default is empty here.
  EXPECT_EQ(prompt_.questions.back(), "Server Name|Enter Server Name:|");
  EXPECT_EQ(FileText(), before);
  prompt_.answers = {std::string("Quiet One")};
  s.AddServerByKey("Default", "NK=" + EncodeGridmoorKey(silent.Address(), 0) + "&CK=zz&", "", 0);
  entries = s.ReadList("Default");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].alternateName, "Quiet One");
  // The CK value is taken from "&CK=zz&" in the key text.
  EXPECT_EQ(entries[1].ck, "zz");

  // An NK value that does not decode fails with the invalid-key message.
  EXPECT_EQ(testing::ErrorText([&] { s.AddServerByKey("Default", "NK=abcdefghi", "", 0); }),
            "Response contains an invalid Gridmoor Key.");
  EXPECT_EQ(testing::ErrorText([&] { s.AddServer("Default", "  ", "x"); }),
            "You must provider either a Gridmoor Key or an IP adress.");
}

TEST_F(StoreTest, JoinLinksMustFitTheGame) {
  struct Case {
    int32_t game;
    std::string link, error;
  };
  // Each case pairs a game with a link its store refuses, and the exact message expected.
  const Case cases[] = {
      {1, "zarn2:NK=x", "Unable to import non-Zarn3 link into Rallypoint 3."},
      {0, "ZARN3:NK=x", "Unable to import non-Zarn2 link into Rallypoint 2."},
      {0, "zarn4:NK=x", "Unable to import non-Zarn4 link into Rallypoint 4."},
      {2, "zarn5:NK=x", "Unable to import non-Zarn5 link into Rallypoint 5."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testing::ErrorText([&] { Store(c.game).AddServerByLink("Default", c.link); }), c.error);
  ServerInfo info;
  info.name = "Linked";
  UdpResponder live(ShortReply(info));
  TFavoritesStore& s = Store(4);
  // A game-4 store accepts this zarn2: link, whose key is encoded for game 4.
  s.AddServerByLink("Default", "zarn2:NK=" + EncodeGridmoorKey(live.Address(), 4) + "&CK=k1&");
  ASSERT_EQ(s.ReadList("Default").size(), 1u);
  EXPECT_EQ(s.ReadList("Default")[0].alternateName, "Linked");
}

TEST_F(StoreTest, AddByLobbyPageFollowsRedirectsAndReadsTheKey) {
  ServerInfo info;
  info.name = "Lobby Server";
  UdpResponder live(ShortReply(info));
  const std::string key = EncodeGridmoorKey(live.Address(), 1);
  LobbyServer lobby;
  std::string seenQuery;
  // Records the query the join page received (rid, or the a and b parameters) and answers with a
  // title holding the key.
  lobby.Server().Get("/games/join.htm", [&](const httplib::Request& req, httplib::Response& r) {
    seenQuery = req.has_param("rid") ? "rid=" + req.get_param_value("rid") : "";
    if (req.has_param("a")) seenQuery = "a=" + req.get_param_value("a") + "&b=" + req.get_param_value("b");
    r.set_content("<html><title>[NK=" + key + "&CK=c9&]</title></html>", "text/html");
  });
  lobby.Server().Get("/games/empty.htm", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<html>no key</html>", "text/html");
  });

  TFavoritesStore& s = Store(1);
  s.AddServerByLink("Default", lobby.Url("/games/join.htm?RID=4711"));
  auto entries = s.ReadList("Default");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].alternateName, "Lobby Server");
  EXPECT_EQ(entries[0].ck, "c9");
  // The rid from the link is stored with the server.
  EXPECT_NE(FileText(1).find("rid=\"4711\""), std::string::npos);

  // Lobby redirects: the join address is rebuilt from success and rid, or success and DATA.
  s.AddServerByLink("Default", lobby.Url("/games/redirect.asp?success=join.htm&rid=12%33"));
  EXPECT_EQ(seenQuery, "rid=123");
  // DATA is URL-decoded ("%3D" to "=", "+" to a space, "%26" to "&") and becomes the join page's
  // query.
  s.AddServerByLink("Default", lobby.Url("/games/redirect.asp?success=join.htm&DATA=a%3D1+2%26b%3D3"));
  EXPECT_EQ(seenQuery, "a=1 2&b=3");
  // Both redirected adds lead to the same key, so the list still holds one entry.
  EXPECT_EQ(s.ReadList("Default").size(), 1u);

  EXPECT_EQ(testing::ErrorText([&] { s.AddServerByLink("Default", lobby.Url("/games/empty.htm")); }),
            "Response from server is invalid.");
  EXPECT_EQ(testing::ErrorText([&] { s.AddServerByLink("Default", lobby.Url("/games/absent.htm")); }),
            "Unable to read from server.");
  // The last status holds the HTTP reason phrase.
  EXPECT_EQ(prompt_.statuses.back(), "Not Found");
  try {
    s.AddServerByLink("Default", lobby.Url("/games/absent.htm"));
  } catch (const std::exception& e) {
    // CauseOf gives the underlying HTTP error together with the full URL.
    EXPECT_EQ(CauseOf(e), "HTTP 404 Not Found from " + lobby.Url("/games/absent.htm"));
  }
}

TEST_F(StoreTest, DuskrotorAddLooksUpTheDownloadedList) {
  TFavoritesStore& s = Store(3);
  UdpResponder silent("", Behaviour::Silent);
  // A directory without dsrdservers.xml: the server is not found, a message says so, and it is
  // added manually.
  s.SetDownloadedServers(dir_ + "none", "http://x/?rid=");
  s.AddServer("Default", "127.0.0.1:17479", "Manual");
  EXPECT_EQ(prompt_.messages.back(), "Unable to locate server in Gridmoor lobby\rAdding manually.");
  EXPECT_EQ(s.ReadList("Default").size(), 1u);

  // Found in the downloaded list: the service's join page gives the key, the rid comes along.
  ServerInfo info;
  info.name = "Dusk";
  UdpResponder live(testing::LongReply(info));
  LobbyServer lobby;
  lobby.Server().Get("/dsrjoin.htm", [&](const httplib::Request& req, httplib::Response& r) {
    // The join page must be asked with the rid from the downloaded list.
    EXPECT_EQ(req.get_param_value("rid"), "55");
    r.set_content("[NK=" + EncodeGridmoorKey(live.Address(), 3) + "&CK=dk&]", "text/html");
  });
  platform::WriteFileAtomic(dir_ + "dsrdservers.xml",
                            "<?xml version=\"1.0\"?>\r\n<serverlist>\r\n<server rid=\"55\" ip=\"127.0.0.1\"/>\r\n"
                            "</serverlist>\r\n");
  s.SetDownloadedServers(dir_, lobby.Url("/dsrjoin.htm?rid="));
  s.AddServer("Default", "127.0.0.1:" + std::to_string(live.Port()), "");
  auto entries = s.ReadList("Default");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].alternateName, "Dusk");
  EXPECT_EQ(entries[1].ck, "dk");
  EXPECT_NE(FileText(3).find("rid=\"55\""), std::string::npos);
}

TEST_F(StoreTest, DownloadedServerListBecomesLocalPages) {
  // Two NUL-terminated strings, 16 bytes in all; the length argument keeps the embedded NULs.
  std::string strings = std::string("\1name\0\1gametype\0", 16);
  // The 4 raw bytes of v in host byte order.
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // Header, then a STRS chunk whose length field counts the entry count plus the strings.
  std::string glb = "GLB " + i32(0) + "STRS" + i32(4 + static_cast<int32_t>(strings.size())) + i32(2) + strings;
  // Three DATA records that differ only in 100+group and in the name Srv0 to Srv2. By the checks
  // below these values become rids 100 to 102.
  for (int group = 0; group < 3; ++group)
    glb += "DATA" + i32(0) + i32(2) + i32(1) + i32(0) + i32(0) + i32(1) + i32(100 + group) +
           i32(0x0100007F) + i32(0) + "Srv" + std::to_string(group) + std::string("\0", 1) + "CTF" + std::string("\0", 1);
  glb += "XXXX";
  // Scrambles the buffer in place before it is served.
  ScrambleGlb(glb);
  LobbyServer lobby;
  lobby.Server().Get("/dsrlobby2.htm", [&](const httplib::Request&, httplib::Response& r) {
    // The lobby page gives the list URL and a join link with an @RID@ placeholder; the text before
    // the placeholder becomes joinUrlPrefix.
    r.set_content("<param gamelisturl=\"" + lobby.Url("/list.glb") + "\"><a href=\"http://dsr.test/j.htm?rid=@RID@\">",
                  "text/html");
  });
  lobby.Server().Get("/list.glb", [&](const httplib::Request&, httplib::Response& r) { r.set_content(glb, "x/y"); });
  // Page building reads the stylesheet from the output directory, so it is copied there from the
  // source tree.
  platform::WriteFileAtomic(dir_ + "dsrpage.xsl",
                            platform::ReadFileBytes(std::string(RP_FAVORITES_SOURCE_DIR) + "/dsrpage.xsl"));

  TDownloadedServers d = DownloadAndBuildServerPages(lobby.Url("/dsrlobby2.htm"), dir_);
  EXPECT_EQ(d.joinUrlPrefix, "http://dsr.test/j.htm?rid=");
  EXPECT_EQ(d.servers, 3u);
  EXPECT_EQ(d.firstPage, dir_ + "dsrpage0.htm");
  // Groups after the shift: 0, 0, 1; the public CTF page lists the third server only.
  std::string xml = platform::ReadFileBytes(dir_ + "dsrdservers.xml");
  EXPECT_NE(xml.find("rid=\"102\" data1=\"0\" data2=\"0\" ip=\"127.0.0.1\" group=\"1\""), std::string::npos);
  std::string ctf = platform::ReadFileBytes(dir_ + "dsrpage1CTF.htm");
  EXPECT_NE(ctf.find("http://dsr.test/j.htm?rid=102"), std::string::npos);
  EXPECT_EQ(ctf.find("rid=101"), std::string::npos);
  // The first page lists rid 100.
  EXPECT_NE(platform::ReadFileBytes(d.firstPage).find("rid=100"), std::string::npos);

  // The add dialog of the same game finds the server there.
  TFavoritesStore& s = Store(3);
  s.SetDownloadedServers(dir_, d.joinUrlPrefix);
  // Port 17479 and game 3 lead to rid 100's join URL.
  EXPECT_EQ(FindDownloadedServer(EncodeGridmoorKey("127.0.0.1:17479", 3), 3, dir_, d.joinUrlPrefix),
            "http://dsr.test/j.htm?rid=100");
}

TEST_F(StoreTest, DeleteRenameCopyMoveAndProperties) {
  TFavoritesStore& s = Store(0);
  std::string a = s.AddServer("Default", "10.0.0.1:1", "A");
  std::string b = s.AddServer("Default", "10.0.0.2:1", "B");
  s.AddList("Other");

  // The answer is trimmed; an all-space answer returns false and keeps the old name.
  prompt_.answers = {std::string("  New A  ")};
  EXPECT_TRUE(s.RenameServer("Default", a));
  // The prompt's default is the current name.
  EXPECT_EQ(prompt_.questions.back(), "Rename Server|Enter Server Name:|A");
  prompt_.answers = {std::string("   ")};
  EXPECT_FALSE(s.RenameServer("Default", a));
  EXPECT_EQ(s.ReadList("Default")[0].alternateName, "New A");

  s.CopyServer("Default", a, "Other");
  s.CopyServer("Default", a, "Other");  // the same server is not listed twice
  // Moving removes b from Default and appends it to Other, after the copied a.
  s.MoveServer("Default", b, "Other");
  ASSERT_EQ(s.ReadList("Default").size(), 1u);
  auto other = s.ReadList("Other");
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0].alternateName, "New A");
  EXPECT_EQ(other[1].nk, b);

  TServerProperties p = s.ReadServerProperties("Other", b);
  EXPECT_EQ(p.squadColor, 0);
  // No overrides have been set yet.
  EXPECT_FALSE(s.ReadServerOverrides("Other", b).Any());
  p.alternateName = "Bee";
  p.gamePassword = "pw";
  p.squadColor = 3;
  // Writes the new name and the overrides; Any is true once one is set.
  s.WriteServerProperties("Other", p);
  TServerOverrides o = s.ReadServerOverrides("Other", b);
  EXPECT_EQ(o.gamePassword, "pw");
  EXPECT_EQ(o.squadColor, 3);
  EXPECT_TRUE(o.Any());
  EXPECT_EQ(s.ReadList("Other")[1].alternateName, "Bee");

  s.DeleteServer("Other", b);
  EXPECT_EQ(s.ReadList("Other").size(), 1u);
  std::string before = FileText();
  // Deleting a server that is already gone throws with the path it searched, and the file is not
  // touched.
  EXPECT_EQ(testing::ErrorText([&] { s.DeleteServer("Other", b); }),
            "Unable to load configuration node: serverlist[@name=\"Other\"]/server[@nk=\"" + b + "\"]");
  EXPECT_EQ(FileText(), before);
}

TEST_F(StoreTest, ListsAddDeleteAndQuotesInNames) {
  TFavoritesStore& s = Store(0);
  // The surrounding spaces are trimmed, and quotes of both kinds survive and still work in later
  // lookups.
  prompt_.answers = {std::string(" Clan \"A\" 'B' ")};
  EXPECT_EQ(s.AddList(), "Clan \"A\" 'B'");
  EXPECT_EQ(prompt_.questions.back(), "Add Server List|Enter Server List Name:|");
  s.AddServer("Clan \"A\" 'B'", "10.1.1.1:5", "Q");
  EXPECT_EQ(s.ReadList("Clan \"A\" 'B'").size(), 1u);
  std::string before = FileText();
  // The duplicate check ignores case, so "default" collides with "Default".
  EXPECT_EQ(testing::ErrorText([&] { s.AddList("default"); }), "List name already exists.");
  EXPECT_EQ(testing::ErrorText([&] { s.DeleteList("Default"); }), "Default list cannot be removed.");
  EXPECT_EQ(FileText(), before);
  s.DeleteList("Clan \"A\" 'B'");
  EXPECT_EQ(s.ListNames(), std::vector<std::string>{"Default"});
  // Names are Windows-1252 in memory and in the file.
  s.AddList("Caf\xE9 & Co");
  EXPECT_EQ(s.ListNames(), (std::vector<std::string>{"Default", "Caf\xE9 & Co"}));
  EXPECT_NE(FileText().find("<serverlist name=\"Caf\xE9 &amp; Co\"/>\r\n"), std::string::npos);
}

TEST_F(StoreTest, ExportAndImport) {
  TFavoritesStore& s = Store(0);
  s.AddServer("Default", "10.0.0.9:3568", "Nine");
  std::string exportDir = rp::testing::ScratchDir("export") + "/";
  s.ExportList("Default", exportDir + "Default.xml");
  std::string exported = platform::ReadFileBytes(exportDir + "Default.xml");
  // The export opens with the declaration and a serverlist root that carries name and game-type.
  EXPECT_EQ(exported.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<serverlist name=\"Default\" game-type=\"0\">", 0), 0u);

  // Name taken: the file's base name; taken too: the user is asked.
  EXPECT_EQ(s.ImportList(exportDir + "Default.xml"), "");
  EXPECT_EQ(prompt_.questions.back(), "Import Favorites|Enter Favorite List Name:|");
  EXPECT_EQ(s.ListNames(), (std::vector<std::string>{"Default"}));
  platform::WriteFileAtomic(exportDir + "Mine.xml", exported);
  EXPECT_EQ(s.ImportList(exportDir + "Mine.xml"), "Mine");
  EXPECT_EQ(s.ReadList("Mine").size(), 1u);
  // The game-type attribute is not kept in the store.
  EXPECT_EQ(FileText().find("game-type=\"0\">"), std::string::npos);
  prompt_.answers = {std::string("Third")};
  // Mine is taken now, so the user is asked and answers "Third".
  EXPECT_EQ(s.ImportList(exportDir + "Mine.xml"), "Third");
  EXPECT_EQ(prompt_.questions.back(), "Import Favorites|Enter Favorite List Name:|");
  // Cancelling returns ""; a blank answer throws; a name that matches an existing list in another
  // case throws.
  prompt_.answers = {std::nullopt};
  EXPECT_EQ(s.ImportList(exportDir + "Mine.xml"), "");
  prompt_.answers = {std::string(" ")};
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportDir + "Mine.xml"); }), "Name not provided, import canceled.");
  prompt_.answers = {std::string("third")};
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportDir + "Mine.xml"); }), "Server list already exists.");
  EXPECT_EQ(s.ImportList(exportDir + "Mine.txt"), "");  // other extensions are ignored

  platform::WriteFileAtomic(exportDir + "bad.xml", "<favorites/>");
  platform::WriteFileAtomic(exportDir + "broken.xml", "<serverlist");
  platform::WriteFileAtomic(exportDir + "neg.xml", "<serverlist name=\"n\" game-type=\"-1\"/>");
  platform::WriteFileAtomic(exportDir + "g1.xml", "<serverlist name=\"n\" game-type=\"1\"/>");
  // A wrong root, unparseable XML, a negative game-type and another game's type each fail with
  // their own message.
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportDir + "bad.xml"); }), "Not a valid Rallypoint 2 export file.");
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportDir + "broken.xml"); }), "Unable to load export file.");
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportDir + "neg.xml"); }), "Not a valid Rallypoint 2 export file.");
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportDir + "g1.xml"); }),
            "Unable to import non-Zarn2 list into Rallypoint 2.");
  // A list without game-type is treated as game 0, so game 2's store refuses it.
  platform::WriteFileAtomic(exportDir + "g0.xml", "<serverlist name=\"n\"/>");
  EXPECT_EQ(testing::ErrorText([&] { Store(2).ImportList(exportDir + "g0.xml"); }),
            "Unable to import non-Zarn3 list into Rallypoint 3.");
}

TEST_F(StoreTest, RefreshStoresWhatTheServersAnswered) {
  TFavoritesStore& s = Store(0);
  ServerInfo info;
  info.name = "Up";
  info.players = 4;
  UdpResponder up(ShortReply(info));
  UdpResponder down("", Behaviour::Silent);
  // One server stored under a spelling of its address that is not the normal one.
  std::string odd = EncodeGridmoorKey(up.Address(), 0);
  std::string file = FileText();
  std::string oddAddress = up.Address();
  // Inserts a space before the colon: a different spelling of the same address.
  oddAddress.replace(oddAddress.find(':'), 1, " :");
  std::string raw = oddAddress;
  // Pads the text to 21 characters and adds the row's scrambleKey byte by byte, which gives an nk
  // unlike odd, as checked next.
  raw.resize(21, ' ');
  std::string oddNk;
  for (size_t i = 0; i < raw.size(); ++i)
    oddNk += static_cast<char>(raw[i] + GameRow(0).scrambleKey[i]);
  ASSERT_NE(oddNk, odd);
  // 28 is the length of <serverlist name="Default"/>.
  file.replace(file.find("<serverlist name=\"Default\"/>"), 28,
               "<serverlist name=\"Default\"><server nk=\"" + oddNk +
                   "\" alternate-server-name=\"Mine\"/><server nk=\"" + EncodeGridmoorKey(down.Address(), 0) +
                   "\" alternate-server-name=\"Gone\" stats-current=\"1\"/></serverlist>");
  platform::WriteFileAtomic(s.Path(), file);

  // The server that answers gets an empty status, and the silent one gets "Did not respond.".
  auto entries = s.RefreshListStats("Default");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].statusText, "");
  EXPECT_EQ(entries[1].statusText, "Did not respond.");
  auto stored = s.ReadList("Default");
  ASSERT_EQ(stored.size(), 2u);
  // Refresh replaced the odd nk with the normal key, took the reported name and player count and
  // kept the alternate name; the silent server's current flag of 1 was cleared.
  EXPECT_EQ(stored[0].nk, odd);
  EXPECT_EQ(stored[0].serverName, "Up");
  EXPECT_EQ(stored[0].alternateName, "Mine");
  EXPECT_EQ(stored[0].playerCount, 4);
  EXPECT_TRUE(stored[0].current);
  EXPECT_FALSE(stored[1].current);
  // An unknown list throws with its path.
  EXPECT_EQ(testing::ErrorText([&] { s.RefreshListStats("Nope"); }),
            "Unable to load configuration node: serverlist[@name=\"Nope\"]");
}

TEST_F(StoreTest, ControlBytesFromServersKeepTheFileReadable) {
  // The long reply layout passes the name on as the server sent it.
  TFavoritesStore& s = Store(3);
  ServerInfo info;
  // 11 bytes, including the \x01 and \x1B control bytes.
  info.name = std::string("Dusk\x01Storm\x1B", 11);
  UdpResponder up(testing::LongReply(info));
  std::string file = FileText(3);
  file.replace(file.find("<serverlist name=\"Default\"/>"), 28,
               "<serverlist name=\"Default\"><server nk=\"" + EncodeGridmoorKey(up.Address(), 3) +
                   "\" alternate-server-name=\"Mine\"/></serverlist>");
  platform::WriteFileAtomic(s.Path(), file);
  ASSERT_TRUE(s.RefreshListStats("Default")[0].current);
  auto stored = s.ReadList("Default");
  ASSERT_EQ(stored.size(), 1u);
  // Each control byte became '?'.
  EXPECT_EQ(stored[0].serverName, "Dusk?Storm?");
  EXPECT_EQ(stored[0].alternateName, "Mine");
}

TEST_F(StoreTest, LobbyHostOverrideMovesTheRowsUrls) {
  // Only the host of the override is used: the row's URLs keep their paths and move to
  // my.lobby.test.
  ApplyLobbyHostOverride(1, "http://my.lobby.test/whatever.htm");
  const TGameDefinition& row = GameRow(1);
  EXPECT_EQ(row.lobbyPublic.str(), "http://my.lobby.test/zarniv_9_lobbyx_pub.lob");
  EXPECT_EQ(row.joinPrivate.str(), "http://my.lobby.test/zarniv_9_joinx_pri.joi?rid=%s");
  EXPECT_EQ(row.startPage.str(), "http://my.lobby.test/zarn3start9.htm");
  std::string before = GameRow(2).lobbyPublic.str();
  ApplyLobbyHostOverride(2, before);  // the same URL changes nothing
  // An unparseable URL is ignored as well.
  ApplyLobbyHostOverride(2, "not a url");
  EXPECT_EQ(GameRow(2).lobbyPublic.str(), before);
}

TEST_F(StoreTest, UnreadableFilesFailWithTheConfigurationText) {
  // Malformed XML, a missing settings node and an undecodable nk each fail with their own message.
  platform::WriteFileAtomic(dir_ + "zarn2fav.xml", "<rallypoint><settings></rallypoint>");
  TFavoritesStore s(0, dir_ + "zarn2fav.xml", prompt_);
  EXPECT_EQ(testing::ErrorText([&] { s.ListNames(); }), "Unable to load configuration.");
  platform::WriteFileAtomic(dir_ + "zarn2fav.xml", "<rallypoint/>");
  EXPECT_EQ(testing::ErrorText([&] { s.ReadSettings(); }), "Unable to load configuration node: settings");
  platform::WriteFileAtomic(dir_ + "zarn2fav.xml",
                            "<rallypoint><serverlist name=\"Default\"><server nk=\"garbage\"/></serverlist></rallypoint>");
  EXPECT_EQ(testing::ErrorText([&] { s.ReadList("Default"); }), "Not a valid IP:Port number.");
}

// A save never leaves a file that does not load: names the file's Windows-1252 cannot hold are
// refused before anything is written, and the old file stays as it was.
TEST_F(StoreTest, NamesTheFileCannotHoldAreRefusedAndTheOldFileKept) {
  const std::string refused = "Unable to save configuration: the name \"?\" cannot be written to the file.";
  TFavoritesStore& s = Store();
  std::string exportFile = dir_ + "shared.xml";
  // The import file's list name is one that Windows-1252 cannot hold.
  platform::WriteFileAtomic(exportFile, rp::testing::SourceFile("favorites/tests/data/favorites_import_nonlatin_attr_name.xml"));
  std::string before = FileText();
  EXPECT_EQ(testing::ErrorText([&] { s.ImportList(exportFile); }), refused);
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(s.ListNames(), std::vector<std::string>{"Default"});

  // A file in another encoding loads, but its names cannot be saved in Windows-1252.
  platform::WriteFileAtomic(dir_ + "zarn2fav.xml",
                            rp::testing::SourceFile("favorites/tests/data/favorites_save_breaks_reload.xml"));
  before = FileText();
  // The file still loads and its settings can be read.
  EXPECT_EQ(s.ReadSettings().fastServer, 250);
  try {
    s.AddList("Second");
    ADD_FAILURE() << "saved";
  } catch (const std::exception& e) {
    // Only the start of the message is checked.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to save configuration: the name \"gr", 0), 0u) << e.what();
  }
  EXPECT_EQ(FileText(), before);
  // After the refused save the file still loads.
  EXPECT_NO_THROW(s.ReadSettings());
}

// Entities are never expanded: a document declaring any is refused as not loadable.
TEST_F(StoreTest, DocumentsDeclaringEntitiesAreRefused) {
  platform::WriteFileAtomic(dir_ + "zarn2fav.xml",
                            rp::testing::SourceFile("favorites/tests/data/favorites_entity_expansion.xml"));
  TFavoritesStore s(0, dir_ + "zarn2fav.xml", prompt_);
  // This file declares entities, so loading fails.
  EXPECT_EQ(testing::ErrorText([&] { s.ListNames(); }), "Unable to load configuration.");
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
      "<serverlist name=\"&x;\" game-type=\"0\"/>";
  platform::WriteFileAtomic(dir_ + "ext.xml", external);
  Store();
  // ImportList refuses an export file that declares an external entity.
  EXPECT_EQ(testing::ErrorText([&] { store_->ImportList(dir_ + "ext.xml"); }), "Unable to load export file.");
  TXmlDocument plain;
  // A DOCTYPE without declarations loads, and character references are still decoded: "&amp;&#65;"
  // reads as "&A".
  EXPECT_TRUE(plain.LoadText("<?xml version=\"1.0\"?><!DOCTYPE r><r a=\"&amp;&#65;\"/>"));
  EXPECT_EQ(GetAttr(plain.Root(), "a"), "&A");
}

}  // namespace
}  // namespace rp
