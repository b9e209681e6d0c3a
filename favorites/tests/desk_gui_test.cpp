// The search page, the settings dialog and the tool editors offscreen, driven through their widgets:
// a lobby download from worldsim's services on a worker, a search and an add; the settings stored
// after validation; the tool list written back on close. Screenshots go to build/screenshots.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <filesystem>

#include "favorites/favorites_store.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/ui/dialogSettings.h"
#include "favorites/ui/dialogTools.h"
#include "favorites/ui/frameGridmoorSearch.h"
#include "favorites/unitGridmoorSearch.h"
#include "platform/file_io.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/worldsim/world_services.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Saves a PNG of the widget to RALLYPOINT_SCREENSHOT_DIR when that is set, otherwise to
// RP_SCREENSHOT_DIR, creating the directory first.
void Shot(QWidget* w, const std::string& name) {
  const char* env = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  std::string dir = env ? env : RP_SCREENSHOT_DIR;
  fs::create_directories(dir);
  // The predicate never becomes true, so events are pumped until the limit of 60 runs out, letting
  // the widget paint before it is grabbed.
  testing::ProcessEventsUntil([] { return false; }, 60);
  // grab renders the widget offscreen; a failed save fails the test.
  ASSERT_TRUE(w->grab().save(QString::fromStdString(dir + "/" + name + ".png")));
}

TEST(DeskGui, SearchPageDownloadsSearchesSortsAndAdds) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("search");
  testbed::WorldOptions o;
  // Port 0 lets the system choose a port, and the real one is read back with Port("http"); every
  // receiver gets port 0 too.
  o.httpPort = 0;
  for (const auto& r : testbed::Receivers()) o.udpPorts[r.name] = 0;
  o.outDir = dir + "/world";
  o.pageSize = 1;
  o.servers = testbed::DefaultServers();
  testbed::WorldServices world(o);
  world.Start();
  // Fetches the game table from the running world and loads it, so the search uses the world's
  // data. The last line of the test puts the built-in table back for later tests.
  THttpResponse table = HttpGet("http://127.0.0.1:" + std::to_string(world.Port("http")) + "/_zarnpad/zarnpadcfg.bin");
  ASSERT_EQ(table.status, 200);
  platform::WriteFileAtomic(dir + "/zarnpadcfg.bin", table.body);
  LoadGameTableFile(dir + "/zarnpadcfg.bin");
  TScriptedPrompt prompt;
  // The last argument runs posted work at once on the calling thread.
  TRallypointController controller(1, dir + "/zarn3fav.xml", prompt, [](std::function<void()> f) { f(); });
  controller.Load();
  // Removes any cached lobby file for game 1, so the frame starts in the no-lobby-file state
  // checked next.
  fs::remove(LobbyCacheFilePath(1));
  TGridmoorSearchFrame frame(nullptr, controller);
  frame.resize(640, 360);
  frame.show();
  EXPECT_EQ(platform::FromQString(frame.lblStatus->text()), kNoLobbyFile);
  frame.btnDownloadClick(false);
  EXPECT_FALSE(frame.isEnabled());  // the tab waits for the worker
  // Blocks until the worker finishes; the frame is enabled again afterwards.
  frame.WaitForDownload();
  EXPECT_TRUE(frame.isEnabled());
  EXPECT_NE(frame.lblStatus->text().indexOf("Gridmoor Lobby last downloaded on"), -1);
  EXPECT_EQ(frame.tcFilter->tabText(frame.tcFilter->currentIndex()), "COOP");
  ASSERT_EQ(frame.lvResults->topLevelItemCount(), 1);  // Ironveil Private
  EXPECT_EQ(frame.lvResults->topLevelItem(0)->text(3), "Yes");

  // The search text "café" in UTF-8 finds only "Café € Ironveil", although that name starts with a
  // capital letter.
  frame.eName->setText(QString::fromUtf8("caf\xC3\xA9"));
  frame.btnSearchClick();
  EXPECT_EQ(frame.tcFilter->tabText(frame.tcFilter->currentIndex()), "Results");
  ASSERT_EQ(frame.lvResults->topLevelItemCount(), 1);
  EXPECT_EQ(frame.lvResults->topLevelItem(0)->text(0), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC Ironveil"));
  frame.eName->clear();
  // An empty name lists all three servers.
  frame.btnSearchClick();
  EXPECT_EQ(frame.lvResults->topLevelItemCount(), 3);
  // Emitting sectionClicked directly acts like a click on the first column header; after the sort
  // the Café server is on top.
  emit frame.lvResults->header()->sectionClicked(0);
  EXPECT_EQ(frame.lvResults->topLevelItem(0)->text(0), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC Ironveil"));
  Shot(&frame, "search_page");
  // Add Selected: the join page gives the server's key; it is added to the shown list.
  frame.lvResults->topLevelItem(1)->setSelected(true);
  prompt.answers.push_back("Ironveil One");  // it does not answer here: the name is asked
  frame.AddSelected();
  auto rows = controller.Store().ReadList("Default");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].nk, EncodeGridmoorKey("127.0.0.1:17478", 1)) << (prompt.messages.empty() ? "" : prompt.messages[0]);
  // Restores the built-in table so later tests do not see the downloaded one.
  GameTable() = BuiltInGameTable();
}

TEST(DeskGui, SettingsDialogStoresValidatedValuesOnEveryPage) {
  testing::GuiTestApp();
  GameTable() = BuiltInGameTable();
  std::string dir = testing::ScratchDir("settings");
  TSettingsDialog d(nullptr, 1, dir + "/zarn3fav.xml", "", dir + "/zarnpadcfg.bin");
  d.show();
  // The game-1 default for the keystrokes is "NA".
  EXPECT_EQ(d.eKeypresses->text(), "NA");
  // 301 and "quick" are stored as 10 and 250 by the checks below, so the dialog corrects these
  // entries rather than refusing OK.
  d.eAutoRefresh->setText("301");
  d.eFastServer->setText("quick");
  d.eUdpRecvTimeout->setText("800");
  d.cbSquadColor->setCurrentIndex(2);
  const char* pages[] = {"settings_game", "settings_ping_rates", "settings_auto_join", "settings_other"};
  for (int i = 0; i < 4; ++i) {
    d.ShowPage(i);
    Shot(&d, pages[i]);
  }
  d.btnOKClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  std::string file = platform::ReadFileBytes(dir + "/zarn3fav.xml");
  EXPECT_NE(file.find("auto-refresh-rate=\"10\""), std::string::npos) << file;
  EXPECT_NE(file.find("fast-server=\"250\""), std::string::npos) << file;
  EXPECT_NE(file.find("squad-color=\"2\""), std::string::npos) << file;
  // The receive timeout is checked through the process-wide query settings, not in the file.
  EXPECT_EQ(QuerySettings().recvTimeoutMs, 800);
}

TEST(DeskGui, ToolsEditorWritesTheWholeListBackWhenItCloses) {
  testing::GuiTestApp();
  GameTable() = BuiltInGameTable();
  std::string dir = testing::ScratchDir("tools");
  std::string path = dir + "/zarn3fav.xml";
  // Starts from a fresh game-1 file that holds two tools.
  platform::WriteFileAtomic(path, TFavoritesStore::NewFileText(1));
  WriteUserTools(path, {{"{A}", "First", "/bin/true", "", ""}, {"{B}", "Second", "https://x.example/", "", ""}});
  TToolsEditorDialog d(nullptr, path);
  d.show();
  ASSERT_EQ(d.lbTools->count(), 2);
  // Replaces the editor with a lambda that fills in the new tool and returns true, so btnAddClick
  // adds it without any user input.
  d.edit = [](TToolInfo& t) {
    t.title = "Added", t.command = "/bin/echo", t.parameters = "$(IP)";
    return true;
  };
  d.btnAddClick();
  ASSERT_EQ(d.lbTools->count(), 3);
  EXPECT_EQ(d.Tools()[2].key.size(), 38u);  // a fresh GUID
  d.lbTools->setCurrentRow(0);
  // Deleting row 0 leaves "Second" selected.
  d.btnDeleteClick();
  EXPECT_EQ(d.lbTools->currentItem()->text(), "Second");  // the next one is selected
  Shot(&d, "tools_editor");
  // A separate editor on the first remaining tool, opened only for a screenshot.
  TToolEditorDialog editor(nullptr, d.Tools()[0]);
  editor.show();
  Shot(&editor, "tool_editor");
  d.btnClose->click();  // "Close" keeps the changes
  // The file is read back after closing: two tools, in list order.
  auto tools = ReadUserTools(path);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].title, "Second");
  EXPECT_EQ(tools[1].title, "Added");
}

}  // namespace
}  // namespace rp
