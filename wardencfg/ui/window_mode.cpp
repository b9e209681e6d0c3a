/*
 * Runs the window mode. HasDisplay reports whether an X11 or Wayland display variable is set and
 * non-empty. RunWindow builds the Qt application, the prompt, the configurator and its dialog.
 */
#include "wardencfg/ui/window_mode.h"

#include <QApplication>

#include <cstdlib>

#include "platform/data_folder.h"
#include "wardencfg/ui/dialogZarn23WorldPatchEnabler.h"
#include "wardencfg/ui/qt_warden_prompt.h"
#include "wardencfg/warden_config.h"

namespace rp::wardencfg {

bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

int RunWindow(int argc, char** argv, const std::vector<std::string>& words) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("wardencfg");
  QApplication::setApplicationDisplayName("CB Config");
  TQtWardenPrompt prompt;
  TWardenConfig config(platform::DataFolder(), ReadWardenSettings(), prompt);
  TZarn23WorldPatchEnablerDialog dialog(config);
  // The prompt exists before the dialog that owns its boxes, so its parent is set only after the
  // dialog is built.
  prompt.SetParent(&dialog);
  const TCommandLine line = ParseCommandLine(words);
  // A game word that applies cleanly ends the program with 0; otherwise the window opens.
  if (line.game >= 0 && dialog.ApplyCommandLine(line)) return 0;
  dialog.show();
  return app.exec();
}

}  // namespace rp::wardencfg
