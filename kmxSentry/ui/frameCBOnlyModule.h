#pragma once
// TCBOnlyModuleFrame: the "CB Only" page of commandpost: the settings frame, and below it
// "Cheat Blocker Only Enabled", "Apply" and "Help". It binds the gate to the views; the gate keeps
// every rule.
#include <QWidget>

#include "kmxSentry/unitCheatBlockerOnly.h"

class QCheckBox;
class QPushButton;

namespace rp::sentry {

class TCheatBlockerOnlySettingsFrame;

class TCBOnlyModuleFrame : public QWidget {
 public:
  // Fills `page` (the "tsCBOnly" tab) and shows the gate's settings.
  TCBOnlyModuleFrame(TCheatBlockerOnlyGate& gate, QWidget* page);
  ~TCBOnlyModuleFrame() override;
  // The gate is going: the page stays, inert.
  void Detach();

  void ApplyClick();
  void HelpClick();
  // The players list from the gate (after each pass).
  void RefreshPlayers();
  // "file://" + the data folder + "ReadmeCbOnly.htm".
  static std::string HelpUrl();

 private:
  TCheatBlockerOnlyGate* gate_;
  TCheatBlockerOnlySettingsFrame* settings_;
  QCheckBox* cbEnabled_;
  QPushButton* bApply_;
  QPushButton* bHelp_;
};

}  // namespace rp::sentry
