/*
 * Builds the "CB Only" tab's contents and ties them to a TCheatBlockerOnlyGate held by pointer.
 * The constructor fills the given page with this frame, shows the gate's settings and players, and
 * installs the gate's onPassDone callback so the players list is rebuilt after each pass. Apply
 * collects the controls over the gate's current settings, stores them and switches the gate,
 * showing any thrown error in a message box. Detach and the destructor both clear the callback,
 * and after Detach every handler returns without touching the gate.
 */
#include "kmxSentry/ui/frameCBOnlyModule.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kmxSentry/ui/frameCheatBlockerOnlySettings.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace rp::sentry {

TCBOnlyModuleFrame::TCBOnlyModuleFrame(TCheatBlockerOnlyGate& gate, QWidget* page) : QWidget(page), gate_(&gate) {
  setObjectName("CBOnlyModuleFrame");
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(this);  // the frame fills the page

  auto* layout = new QVBoxLayout(this);
  settings_ = new TCheatBlockerOnlySettingsFrame(this);
  settings_->HideCommandKey();
  layout->addWidget(settings_, 1);
  auto* bottom = new QHBoxLayout;
  cbEnabled_ = new QCheckBox("Cheat Blocker Only Enabled", this);
  cbEnabled_->setObjectName("cbEnabled");
  bApply_ = new QPushButton("Apply", this);
  bApply_->setObjectName("bApply");
  bHelp_ = new QPushButton("Help", this);
  bHelp_->setObjectName("bHelp");
  bottom->addWidget(cbEnabled_);
  bottom->addStretch(1);
  bottom->addWidget(bApply_);
  bottom->addWidget(bHelp_);
  layout->addLayout(bottom);

  TCheatBlockerOnlySettings s = gate.Settings();
  settings_->ShowSettings(s);
  cbEnabled_->setChecked(s.enabled);
  RefreshPlayers();
  connect(bApply_, &QPushButton::clicked, this, [this] { ApplyClick(); });
  connect(bHelp_, &QPushButton::clicked, this, [this] { HelpClick(); });
  QPointer<TCBOnlyModuleFrame> self(this);
  // QPointer becomes null when the frame is destroyed, so a pass that ends after that skips the
  // refresh.
  gate.onPassDone = [self] {
    if (self) self->RefreshPlayers();
  };
}

TCBOnlyModuleFrame::~TCBOnlyModuleFrame() {
  if (gate_) gate_->onPassDone = nullptr;
}

void TCBOnlyModuleFrame::Detach() {
  if (gate_) gate_->onPassDone = nullptr;
  gate_ = nullptr;
  setEnabled(false);
}

void TCBOnlyModuleFrame::ApplyClick() {
  if (!gate_) return;
  try {
    // Collecting over the gate's current settings keeps the fields that have no control, such as
    // badPackets; SetSettings must come before Apply, which saves whatever settings the gate then
    // holds.
    gate_->SetSettings(settings_->CollectSettings(gate_->Settings()));
    gate_->Apply(cbEnabled_->isChecked());
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "Error", QString::fromStdString(e.what()));
  }
}

std::string TCBOnlyModuleFrame::HelpUrl() { return "file://" + platform::DataFolder() + "ReadmeCbOnly.htm"; }

void TCBOnlyModuleFrame::HelpClick() { platform::ShellOpen(HelpUrl()); }

void TCBOnlyModuleFrame::RefreshPlayers() {
  if (gate_) settings_->ShowPlayers(gate_->PlayerLines());
}

}  // namespace rp::sentry
