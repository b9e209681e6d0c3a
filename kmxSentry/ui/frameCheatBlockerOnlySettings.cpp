/*
 * Lays out a settings group beside a players list and moves values between these controls and a
 * TCheatBlockerOnlySettings. ShowSettings and ShowPlayers fill the controls, and CollectSettings
 * writes the controls' values over a given base. Every text going in passes through FromCp1252 and
 * every text coming out through ToCp1252, so the gate's settings and player lines stay in
 * Windows-1252 bytes.
 */
#include "kmxSentry/ui/frameCheatBlockerOnlySettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/text.h"

namespace rp::sentry {

namespace {
QString FromCp1252(const std::string& text) { return QString::fromStdString(platform::Cp1252ToUtf8(text)); }
std::string ToCp1252(const QString& text) { return platform::Utf8ToCp1252(text.toStdString()); }
}  // namespace

TCheatBlockerOnlySettingsFrame::TCheatBlockerOnlySettingsFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("CheatBlockerOnlySettingsFrame");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* settings = new QGroupBox("Settings", this);
  auto* form = new QFormLayout;
  cbRequiredVersion_ = new QComboBox(settings);
  cbRequiredVersion_->setObjectName("cbRequiredVersion");
  cbRequiredVersion_->setEditable(true);
  cbRequiredVersion_->addItem("3.1.6");
  // The combo is editable, so versions not in its list are accepted; this one item is only the
  // starting value.
  cbRequiredVersion_->setCurrentText("3.1.6");
  form->addRow("Required Version:", cbRequiredVersion_);
  cbPuntAction_ = new QComboBox(settings);
  cbPuntAction_->setObjectName("cbPuntAction");
  cbPuntAction_->addItems({"Warn and Punt", "Warn Only"});
  cbPuntAction_->setCurrentIndex(0);
  form->addRow("Punt Action:", cbPuntAction_);
  lCommandKey_ = new QLabel("Command Key:", settings);
  cbCommandKey_ = new QComboBox(settings);
  cbCommandKey_->setObjectName("cbCommandKey");
  cbCommandKey_->setEditable(true);
  // The third item is built from a Windows-1252 byte, so it matches a key stored in that encoding.
  cbCommandKey_->addItems({"`", "'", FromCp1252("\xE6")});
  form->addRow(lCommandKey_, cbCommandKey_);
  cbDisallowResetGames_ = new QCheckBox("Disallow Resetgames", settings);
  cbDisallowResetGames_->setObjectName("cbDisallowResetGames");
  form->addRow(QString(), cbDisallowResetGames_);
  auto* settingsLayout = new QVBoxLayout(settings);
  settingsLayout->addLayout(form);
  settingsLayout->addWidget(new QLabel("Warning Message:", settings));
  mWarningMessage_ = new QPlainTextEdit(settings);
  mWarningMessage_->setObjectName("mWarningMessage");
  settingsLayout->addWidget(mWarningMessage_, 1);
  layout->addWidget(settings, 1);

  auto* players = new QGroupBox("Players", this);
  auto* playersLayout = new QVBoxLayout(players);
  lbPlayers_ = new QListWidget(players);
  lbPlayers_->setObjectName("lbPlayers");
  playersLayout->addWidget(lbPlayers_);
  layout->addWidget(players, 1);
}

void TCheatBlockerOnlySettingsFrame::ShowSettings(const TCheatBlockerOnlySettings& s) {
  cbRequiredVersion_->setCurrentText(FromCp1252(s.requiredVersion));
  // Any puntAction other than 1 shows as index 0, "Warn and Punt".
  cbPuntAction_->setCurrentIndex(s.puntAction == 1 ? 1 : 0);
  cbCommandKey_->setCurrentText(FromCp1252(s.commandKey));
  cbDisallowResetGames_->setChecked(s.disallowResetGames);
  mWarningMessage_->setPlainText(FromCp1252(s.warningMessage));
}

TCheatBlockerOnlySettings TCheatBlockerOnlySettingsFrame::CollectSettings(TCheatBlockerOnlySettings s) const {
  // The version is trimmed before it is stored, so " 3.1.7 " is saved as "3.1.7".
  s.requiredVersion = ToCp1252(cbRequiredVersion_->currentText().trimmed());
  s.puntAction = cbPuntAction_->currentIndex() == 1 ? 1 : 0;
  s.commandKey = ToCp1252(cbCommandKey_->currentText());
  s.disallowResetGames = cbDisallowResetGames_->isChecked();
  std::vector<std::string> lines = platform::SplitLines(ToCp1252(mWarningMessage_->toPlainText()));
  s.warningMessage.clear();
  // Lines are rejoined with CR LF and no trailing line end, so "a\nb" becomes "a\r\nb"; the gate
  // adds the final CR LF when it writes the file.
  for (size_t i = 0; i < lines.size(); ++i) s.warningMessage += (i ? "\r\n" : "") + lines[i];
  return s;
}

void TCheatBlockerOnlySettingsFrame::ShowPlayers(const std::vector<std::string>& lines) {
  lbPlayers_->clear();
  // The list is cleared first, so the lines of players who left disappear.
  for (const auto& l : lines) lbPlayers_->addItem(FromCp1252(l));
}

void TCheatBlockerOnlySettingsFrame::HideCommandKey() {
  lCommandKey_->hide();
  cbCommandKey_->hide();
}

}  // namespace rp::sentry
