#pragma once
// TCheatBlockerOnlySettingsFrame: the gate's settings and its players list. A view only: it shows
// settings and players and gives back what the user entered; texts are converted from and to
// Windows-1252 here and nowhere else.
#include <QWidget>
#include <string>
#include <vector>

#include "kmxSentry/unitCheatBlockerOnly.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace rp::sentry {

class TCheatBlockerOnlySettingsFrame : public QWidget {
 public:
  explicit TCheatBlockerOnlySettingsFrame(QWidget* parent = nullptr);

  void ShowSettings(const TCheatBlockerOnlySettings& settings);
  // The controls' values over `base` (the values without a control stay).
  TCheatBlockerOnlySettings CollectSettings(TCheatBlockerOnlySettings base) const;
  void ShowPlayers(const std::vector<std::string>& lines);
  // Inside the host the console key is the host's own.
  void HideCommandKey();

 private:
  QComboBox* cbRequiredVersion_;
  QComboBox* cbPuntAction_;
  QLabel* lCommandKey_;
  QComboBox* cbCommandKey_;
  QCheckBox* cbDisallowResetGames_;
  QPlainTextEdit* mWarningMessage_;
  QListWidget* lbPlayers_;
};

}  // namespace rp::sentry
