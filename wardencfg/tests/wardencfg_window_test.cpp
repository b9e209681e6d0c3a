// The configurator's window offscreen: the side bar and its pages, the folder browser, installing
// a game, the beta click, Escape. With RALLYPOINT_SCREENSHOT_DIR set, each page is saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/qt/testing/gui_test_app.h"
#include "shared/tests/client_http_server.h"
#include "shared/ui/compVtlSearchEdit.h"
#include "shared/unitZarnToolsBasic.h"
#include "wardencfg/tests/warden_test_support.h"
#include "wardencfg/ui/dialogZarn23WorldPatchEnabler.h"
#include "wardencfg/update_verify.h"

namespace rp::wardencfg {
namespace {

using testing::MakeGameFolder;
using testing::MakeProgramFolder;

// Fixture for the window tests. SetUp starts the GUI test application and makes a program folder
// with the real stub. Tests change settings or prompt before calling Open, so the config is built
// with those values.
class WardenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    rp::testing::GuiTestApp();
    QApplication::setApplicationDisplayName("CB Config");
    folder = MakeProgramFolder(testing::Stub::Real);
  }
  // Looks a child up by object name. A missing child fails the test but still returns null, so
  // dereferencing it afterwards crashes the test.
  template <typename T>
  T* Find(const char* name) {
    T* w = dialog->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Open() {
    // The dialog is declared after the config, so it is destroyed first.
    config = std::make_unique<TWardenConfig>(folder, settings, prompt);
    dialog = std::make_unique<TZarn23WorldPatchEnablerDialog>(*config);
  }

  std::string folder;
  TWardenSettings settings;
  // Scripted prompt: it records messages, errors, questions and file choices, and answers file
  // choices from the queued files.
  TScriptedWardenPrompt prompt;
  std::unique_ptr<TWardenConfig> config;
  std::unique_ptr<TZarn23WorldPatchEnablerDialog> dialog;
};

TEST_F(WardenWindow, SideBarItemsSwitchPagesAndCaption) {
  Open();
  EXPECT_EQ(dialog->windowTitle(), "Rallypoint Cheat Blocker Configuration");
  EXPECT_EQ(dialog->size(), QSize(563, 412));
  auto* pages = Find<QStackedWidget>("PageControl1");
  auto* caption = Find<QLabel>("lblCaption");
  EXPECT_EQ(pages->currentWidget()->objectName(), "tsSetup");
  EXPECT_EQ(caption->text(), "   Setup");
  const char* names[] = {"tsSetup", "tsZarn2", "tsZarn3", "tsZarn4", "tsTest", "tsDEM"};
  const char* captions[] = {"Setup", "Stormline 2", "Ironveil", "Redknife", "Test", "DEM"};
  // Pages are visited out of order so that each check depends on the click just made, not on the
  // page shown before it. Captions carry three leading spaces.
  for (int i : {4, 1, 2, 3, 5, 0}) {
    QTest::mouseClick(dialog->LookoutItem(i), Qt::LeftButton);
    EXPECT_EQ(pages->currentWidget()->objectName(), names[i]);
    EXPECT_EQ(caption->text(), QString("   ") + captions[i]);
    EXPECT_EQ(dialog->LookoutItem(i)->text(), captions[i]);
  }
  EXPECT_EQ(dialog->LookoutItem(5)->toolTip(), "DEM Lobby Setup");
  // The object names are checked so that lookups by name keep working.
  for (const char* name : {"O32LookoutBar1", "eServerIP", "ServerLookupBtn", "eFileVersion", "Button1", "lblAboutUpdate",
                           "InstallAllGamesBtn", "lblAboutInstall", "eFolder2", "eFolder3", "eFolder4",
                           "cbServerEnabled2", "cbResetGames4", "lblAboutCB3", "eSquadCode2", "eAuthCode4",
                           "lblAboutLobby2", "Button2", "Button3", "Button4", "TestBtn", "cbDEMEnabled", "eDEMServer",
                           "eDEMPort", "Button5", "HelpBtn", "CancelBtn", "lblWebSite", "lblDEMPage"})
    EXPECT_NE(dialog->findChild<QWidget*>(name), nullptr) << name;
  EXPECT_EQ(Find<QLabel>("lblAboutCB2")->text().toStdString(),
            "These settings affect how the Cheat Blocker operates on your computer.\n\nThe CB Server Enabled setting "
            "determines whether your computer will send CB status messages to the game host.\n\nThe Allow "
            "Resetgames setting determines whether, while playing (not hosting), if the resetgames glitch is "
            "permitted.");
  EXPECT_EQ(Find<QLineEdit>("eFileVersion")->text(), "3.1.6.0");
  // Each game page's button carries its page index plus 2 as a tag: Button4 belongs to Redknife,
  // game index 2, so its tag is 4.
  EXPECT_EQ(Find<QPushButton>("Button4")->property("tag").toInt(), 4);
}

TEST_F(WardenWindow, F4BrowsesInstallGameFilesInstallsEscapeCloses) {
  const std::string game = MakeGameFolder("iv", "zarniv.exe");
  Open();
  dialog->show();
  QTest::mouseClick(dialog->LookoutItem(2), Qt::LeftButton);
  auto* edit = Find<TVtlSearchEdit>("eFolder3");
  prompt.files.push_back(game + "zarniv.exe");
  edit->setFocus();
  // F4 on the folder edit asks the prompt for a file. The request names the game's executable in
  // upper case and gives a filter. The queued answer's folder then appears in the edit and is
  // recorded as install folder 1; the cache is cleared first so the recorded value is read fresh.
  QTest::keyClick(edit, Qt::Key_F4);
  ASSERT_EQ(prompt.choices.size(), 1u);
  EXPECT_EQ(prompt.choices[0].fileName, "ZARNIV.EXE");
  EXPECT_EQ(prompt.choices[0].filter, "ZARNIV|ZARNIV.EXE");
  EXPECT_EQ(edit->text().toStdString(), game);
  ResetInstallDirCache();
  EXPECT_EQ(GameInstallDir(1), game);

  Find<QCheckBox>("cbServerEnabled3")->setChecked(true);
  Find<QLineEdit>("eSquadCode3")->setText("12");
  QTest::mouseClick(Find<QPushButton>("Button3"), Qt::LeftButton);
  ASSERT_EQ(prompt.messages.size(), 1u) << (prompt.errors.empty() ? "" : prompt.errors[0]);
  // Messages shown by the window break lines with "\r", where the command line uses "\n".
  EXPECT_EQ(prompt.messages[0], "Rallypoint World Patch Updated.\r\rCB Server notification enabled.\r");
  EXPECT_TRUE(platform::FileExists(game + "linkwire.so"));
  EXPECT_TRUE(platform::FileExists(game + "corewire.so"));
  EXPECT_NE(platform::ReadFileBytes(game + "linkwire.ini").find("SquadCode=12\r\n"), std::string::npos);

  // The error of a refused squad code; the field keeps what was typed.
  Find<QLineEdit>("eSquadCode3")->setText("abc");
  QTest::mouseClick(Find<QPushButton>("Button3"), Qt::LeftButton);
  EXPECT_EQ(prompt.errors, std::vector<std::string>{kSquadCodeError});
  EXPECT_EQ(Find<QLineEdit>("eSquadCode3")->text(), "abc");
  // The busy count returns to 0 after a failed operation as well.
  EXPECT_EQ(prompt.busy, 0);

  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(WardenWindow, ShiftClickOffersTheBeta) {
  rp::testing::LobbyServer web;
  const std::string keys = rp::testing::ScratchDir("keys") + "/";
  MakeSigningKey(keys + "k.pem", keys + "k.keys");
  const std::string host = web.Url("").substr(7);
  const std::string doc = "[check]\r\nlinkwire.so=1.0.0.0\r\ncorewire.so=3.2.0.7\r\n\r\n[files]\r\n";
  web.Server().Get("/kestrava/rallydesk_where.xml", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content("<where address=\"" + host + "\"/>", "text/xml");
  });
  web.Server().Get("/_zarnpad/cbversion.txt", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(doc, "text/plain");
  });
  web.Server().Get("/_zarnpad/cbversion.txt.sig", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(SignData(doc, keys + "k.pem"), "text/plain");
  });
  settings.locatorHost = host;
  settings.updateKeysFile = keys + "k.keys";
  Open();
  dialog->show();
  auto* button = Find<QPushButton>("Button1");
  QTest::mouseClick(button, Qt::LeftButton);
  // A plain click reports up to date and asks nothing, because the beta is offered only with
  // Shift. The lookup also fills eServerIP with the located host and sets its tag to 1.
  EXPECT_EQ(prompt.messages, std::vector<std::string>{kUpToDate});
  EXPECT_TRUE(prompt.questions.empty());
  EXPECT_EQ(Find<QLineEdit>("eServerIP")->text().toStdString(), host);
  EXPECT_EQ(Find<QLineEdit>("eServerIP")->property("tag").toInt(), 1);
  QTest::mouseClick(button, Qt::LeftButton, Qt::ShiftModifier);
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0].rfind("Cheat Blocker BETA v3.2.0.7 is available.", 0), 0u);
  QTest::mouseClick(button, Qt::LeftButton);  // the Shift of the last click does not stick
  EXPECT_EQ(prompt.messages.back(), kUpToDate);
  EXPECT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.busy, 0);
}

TEST_F(WardenWindow, EveryPageAsAPicture) {
  const std::string game = MakeGameFolder("zarn2", "zarn2.exe");
  SetGameInstallDir(0, game);
  settings.webSite = "http://www.rallypoint.example/";
  Open();
  dialog->show();
  const char* dir = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  const char* names[] = {"setup", "zarn2", "ironveil", "redknife", "test", "dem"};
  // Every page must render at the fixed 563x412. Pictures are saved only when the environment
  // variable is set.
  for (int i = 0; i < 6; ++i) {
    QTest::mouseClick(dialog->LookoutItem(i), Qt::LeftButton);
    QApplication::processEvents();
    QImage shot = dialog->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(563, 412));
    if (dir) shot.save(QString(dir) + "/wardencfg-" + names[i] + ".png");
  }
}

}  // namespace
}  // namespace rp::wardencfg
