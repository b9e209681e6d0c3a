/*
 * Decides from the command line whether to open the window, then starts it in this order: the
 * application, the game table, the chosen game's installation check, the join-link registration,
 * the openers table, and finally the main form and the event loop. Any failure before the form
 * shows a box and returns 1.
 */
#include "favorites/ui/window_mode.h"
#include "favorites/ui/desk_openers.h"

#include <QApplication>
#include <QFileDialog>

#include <cstdlib>

#include "favorites/install_check.h"
#include "favorites/rallypoint_rules.h"
#include "favorites/ui/dialogCommandControlClient.h"
#include "favorites/ui/dialogZarnPlayerEditor.h"
#include "favorites/ui/frameRallydeskChat.h"
#include "favorites/ui/openers.h"
#include "favorites/ui/formRallypointMain.h"
#include "platform/desktop.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/qt/desktop_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

namespace {

// Any non-empty DISPLAY or WAYLAND_DISPLAY counts as a display.
bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

// Part of the start: a game that is not found is asked for until it is, or the program ends.
bool EnsureInstalled(int32_t game) {
  TInstallQuestions ask;
  ask.message = [](const std::string& text) { platform::MessageBox(nullptr, text); };
  ask.chooseFolder = [](const std::string& caption) {
    return QFileDialog::getExistingDirectory(nullptr, platform::ToQString(caption)).toStdString();
  };
  return EnsureGameInstalled(game, ask);
}

}  // namespace

bool WantsWindow(const std::vector<std::string>& args) {
  bool terminalCommand = false;
  for (const std::string& a : args) {
    // --window returns at once, so it wins even after a terminal option.
    if (a == "--window") return true;
    // Every other double-dash option marks a terminal command.
    if (a.rfind("--", 0) == 0 && a != "--list" && a != "--favorites" && a != "--verbose") terminalCommand = true;
    if (a == "-h" || a == "-v" || platform::SameText(a, "/genbin")) terminalCommand = true;
  }
  // For example, ["--list"] with DISPLAY set gives true, and ["--export"] gives false.
  return !terminalCommand && HasDisplay();
}

int RunWindow(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  PrepareBrowserEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rallypoint");
  std::string message;
  // The game table must load before the game index can be checked against it.
  if (LoadGameTableAtStartup(args, platform::DataFolder(), message) != 0) {
    platform::ErrorBox(nullptr, message);
    return 1;
  }
  TFormOptions options;
  options.gameIndex = GameIndexFromArgs(args);
  // The i + 1 bound ignores a trailing --favorites that has no path. When the option is repeated,
  // the last one wins.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--favorites") options.favoritesPath = args[i + 1];
  // The index must name a row of the table that was just loaded.
  if (options.gameIndex >= GameCount()) {
    platform::ErrorBox(nullptr, "The game table has no row " + std::to_string(options.gameIndex) + ".");
    return 1;
  }
  if (!EnsureInstalled(options.gameIndex)) return 1;
  // The join-link schemes are registered again at every start, when linkgate lies beside us.
  std::string linkgate = platform::ExecutableDir() + "/linkgate";
  if (platform::FileExists(linkgate)) {
    // A failure to start linkgate is swallowed, and the start goes on.
    try {
      platform::Process::Start(std::vector<std::string>{linkgate, "--register"}).Close();
    } catch (const std::exception&) {
    }
  }
  platform::TDesktopQueuePump pump(platform::Desktop::Default());
  // Every opener is registered before the form is constructed, since the form reads the table.
  RegisterAdministrationOpeners();
  Openers().playerEditor = OpenPlayerEditor;
  RegisterChatOpener();
  RegisterDeskOpeners();
  TRallypointForm form(options, pump);
  form.show();
  return app.exec();
}

}  // namespace rp
