/*
 * Checks that the game's install folder is known. When it is not, it asks the user for a folder
 * again and again until one holds the game's executable or the dialog is cancelled.
 */
#include "favorites/install_check.h"

#include "platform/paths.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

bool EnsureGameInstalled(int32_t game, const TInstallQuestions& ask) {
  try {
    // Only whether GameInstallDir throws matters; its value is discarded.
    GameInstallDir(game);
    return true;
  } catch (const EZarn2NotInstalled&) {
  }
  const std::string title = GameTitle(game);
  ask.message("Rallypoint is unable to locate your default installation\r\nof " + title +
              ".\r\n\r\nYou will now be presented with a directory selection dialog. Please\r\n"
              "specify the location of your " + title +
              " directory and the program will\r\ncorrect the registry with the location that you specify.");
  for (;;) {
    std::string dir = ask.chooseFolder("Choose " + title + " Folder");
    if (dir.empty()) {
      ask.message("Rallypoint will not operate correctly without the path\r\nbeing corrected. "
                  "The program will now end.");
      return false;
    }
    std::string folder = platform::IncludeTrailingDelimiter(dir);
    if (platform::FileExists(folder + GameExeName(game))) {
      SetGameInstallDir(game, folder);
      // The cache is reset after the new folder is stored, so later lookups see it.
      ResetInstallDirCache();
      return true;
    }
    // A folder without the executable leads back to the folder dialog.
    ask.message("Unable to locate correct program file in the specified folder.\r\nPlease try again or cancel.");
  }
}

}  // namespace rp
