#pragma once
// TGameServerOptionsDialog ("Game Server Options"): the startup options of a game server, built
// from the option table of server_options.h; each control is bound to a GameServerOptions value.
#include <QDialog>

#include <map>
#include <string>
#include <vector>

#include "favorites/server_options.h"
#include "favorites/unitZarnPadIntegrationIntf.h"

class QComboBox;
class QLineEdit;
class QTabWidget;

namespace rp {

class TVtlSearchEdit;

class TGameServerOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  // pad: the main window's interface (game index, decorated-name editor); may be null.
  TGameServerOptionsDialog(const std::string& gameName, IPadPrimary* pad, int32_t gameIndex, QWidget* parent = nullptr);

  // Fills the controls; EConvertError when a number is none (the dialog then does not open).
  void LoadOptions(const std::vector<std::string>& lines);
  bool Show() { return exec() == QDialog::Accepted; }
  // The option lines of the controls; a choice with nothing chosen is left out.
  std::vector<std::string> BuildOptions() const { return model_; }

  QTabWidget* Pages() const { return pages_; }
  void accept() override;

 private:
  void ToControls();
  void EditGameName(bool& found, QString& key);

  IPadPrimary* pad_;
  GameServerOptions options_;
  std::vector<std::string> model_;
  QTabWidget* pages_;
  std::map<std::string, QComboBox*> choices_;
  std::map<std::string, QLineEdit*> edits_;
};

}  // namespace rp
