/*
 * Fills the shared openers with the lobby search page maker and a settings opener. The settings
 * opener pauses the controller's refresh around a modal settings dialog. It rereads settings only
 * when the dialog is accepted and resumes refresh either way.
 */
#include "favorites/ui/desk_openers.h"

#include "favorites/rallypoint_controller.h"
#include "favorites/ui/dialogSettings.h"
#include "favorites/ui/frameGridmoorSearch.h"
#include "favorites/ui/openers.h"
#include "platform/data_folder.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

void RegisterDeskOpeners() {
  TOpeners& o = Openers();
  o.searchPage = MakeSearchPage;
  o.settings = [](QWidget* parent, TRallypointController& controller) {
    controller.SuspendRefresh();
    TSettingsDialog d(parent, controller.GameIndex(), controller.Store().Path(), controller.Locator().configDownloadUrl,
                      platform::DataFolder() + kTableFileName);
    if (d.exec() == QDialog::Accepted) controller.ReadSettings();
    controller.ResumeRefresh();
  };
}

}  // namespace rp
