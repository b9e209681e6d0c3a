// The settings dialog's rules: its template, show with defaults, validation in order, OK's
// attributes and registry values.
#include <gtest/gtest.h>

#include "favorites/favorites_store.h"
#include "favorites/lobby_fetch.h"
#include "favorites/unitSettings.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// Each case runs ValidateSettings on its input in place and compares five fields with its own
// expectation. The six delay, colour and timeout fields are checked against the same values in
// every case, whether left at their defaults or given bad text: startDelay "6", keyDelay "3",
// closeDelay "15", squadColor 0, udpRecvTimeout "1750" and webTransferTimeout "60000".
TEST(Settings, ValidationInOrder) {
  // The built-in table is put back first so the expected lobby address for game 1 does not depend
  // on what an earlier test left in GameTable().
  GameTable() = BuiltInGameTable();
  struct Case {
    int32_t game;
    TSettingsValues in;
    TSettingsValues want;
  };
  auto with = [](std::function<void(TSettingsValues&)> f) {
    TSettingsValues v;
    v.gridmoor = "http://lobby/";
    v.keypresses = "AN";
    f(v);
    return v;
  };
  // Rates "1", "301" and "x" all become "10" while "300" is kept, so 300 is accepted and 301 is
  // not. For game 1 a one-space lobby and empty keys become that game's public lobby and "NA",
  // while game 2 fills empty keys with "AN". Server values "fast" and "-1" end as the
  // default-constructed values.
  Case cases[] = {
      {0, with([](auto& v) { v.fastServer = "fast"; v.slowServer = "-1"; }), with([](auto&) {})},
      {0, with([](auto& v) { v.autoRefreshRate = "1"; }), with([](auto& v) { v.autoRefreshRate = "10"; })},
      {0, with([](auto& v) { v.autoRefreshRate = "301"; }), with([](auto& v) { v.autoRefreshRate = "10"; })},
      {0, with([](auto& v) { v.autoRefreshRate = "300"; }), with([](auto& v) { v.autoRefreshRate = "300"; })},
      {0, with([](auto& v) { v.autoRefreshRate = "x"; }), with([](auto& v) { v.autoRefreshRate = "10"; })},
      {1, with([](auto& v) { v.gridmoor = " "; v.keypresses = ""; }),
       with([](auto& v) { v.gridmoor = GameRow(1).lobbyPublic.str(); v.keypresses = "NA"; })},
      {2, with([](auto& v) { v.keypresses = ""; }), with([](auto& v) { v.keypresses = "AN"; })},
      {0, with([](auto& v) { v.startDelay = "a"; v.keyDelay = ""; v.closeDelay = "z"; v.squadColor = -1; }),
       with([](auto&) {})},
      {0, with([](auto& v) { v.udpRecvTimeout = "0"; v.webTransferTimeout = "fast"; }), with([](auto&) {})},
  };
  for (auto& c : cases) {
    ValidateSettings(c.game, c.in);
    EXPECT_EQ(c.in.fastServer, c.want.fastServer);
    EXPECT_EQ(c.in.slowServer, c.want.slowServer);
    EXPECT_EQ(c.in.autoRefreshRate, c.want.autoRefreshRate);
    EXPECT_EQ(c.in.gridmoor, c.want.gridmoor);
    EXPECT_EQ(c.in.keypresses, c.want.keypresses);
    EXPECT_EQ(c.in.startDelay, "6");
    EXPECT_EQ(c.in.keyDelay, "3");
    EXPECT_EQ(c.in.closeDelay, "15");
    EXPECT_EQ(c.in.squadColor, 0);
    EXPECT_EQ(c.in.udpRecvTimeout, "1750");
    EXPECT_EQ(c.in.webTransferTimeout, "60000");
  }
}

// Shows the dialog over a favorites path in a scratch folder and checks the file it writes: a
// windows-1252 XML header, CRLF line ends, a rallypoint3 root and settings opening with
// fast-server="250". Game 1's values come back as keys "NA", close delay "15", auto refresh on and
// no locator URL.
TEST(Settings, ShowWritesItsTemplateAppendsSettingsAndOkStoresEverything) {
  GameTable() = BuiltInGameTable();
  std::string dir = rp::testing::ScratchDir("settings") + "/";
  std::string path = dir + "zarn3fav.xml";
  TSettingsValues v = LoadSettingsDialog(1, path);
  std::string file = platform::ReadFileBytes(path);
  EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<rallypoint3>\r\n  <settings fast-server=\"250\"\r\n", 0), 0u) << file;
  EXPECT_NE(file.find("    join-keystrokes=\"NA\"\r\n"), std::string::npos);
  EXPECT_EQ(v.keypresses, "NA");
  EXPECT_EQ(v.closeDelay, "15");
  EXPECT_TRUE(v.autoRefresh);
  EXPECT_EQ(v.locatorUrl, "");

  // A file without settings gets them, with the shorter close delay.
  platform::WriteFileAtomic(path, "<rallypoint><serverlist name=\"Default\"/></rallypoint>");
  // Game 0's join keys default to "AN", where game 1's were "NA".
  v = LoadSettingsDialog(0, path);
  EXPECT_EQ(v.closeDelay, "10");
  EXPECT_EQ(v.keypresses, "AN");

  // Bad and padded entries go through validation before OK. The read-back shows fast server "text"
  // stored as 250, rate "1" as 10, and the branding URL with its spaces trimmed.
  v.fastServer = "text";
  v.autoRefreshRate = "1";
  v.autoRefresh = false;
  v.brandingUrl = " http://b/brand.xml ";
  v.locatorUrl = "http://loc/";
  v.serverEnabled = true;
  v.squadColor = 3;
  v.udpRecvTimeout = "900";
  ValidateSettings(0, v);
  SaveSettingsDialog(0, path, v);
  TScriptedPrompt prompt;
  // A store opened on the same file reads the saved attributes back as typed settings, apart from
  // the dialog's own loading.
  TFavoritesStore store(0, path, prompt);
  TFavoritesSettings s = store.ReadSettings();
  EXPECT_EQ(s.fastServer, 250);
  EXPECT_EQ(s.autoRefreshRate, 10);
  EXPECT_FALSE(s.autoRefreshEnabled);
  EXPECT_EQ(s.branding, "http://b/brand.xml");
  EXPECT_EQ(s.squadColor, 3);
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::CurrentUser, kClientRegistryKey, "LocatorURL", ""), "http://loc/");
  EXPECT_EQ(platform::RegistryReadInteger(platform::Hive::CurrentUser, kClientRegistryKey, "FavoritesServerEnabled", 0), 1);
  EXPECT_EQ(QuerySettings().recvTimeoutMs, 900);  // applied at once
  // Loading again shows the saved receive timeout rather than the "1750" default.
  EXPECT_EQ(LoadSettingsDialog(0, path).udpRecvTimeout, "900");

  // Unparsable XML makes loading throw std::runtime_error.
  platform::WriteFileAtomic(path, "<broken");
  EXPECT_THROW(LoadSettingsDialog(0, path), std::runtime_error);
}

}  // namespace
}  // namespace rp
