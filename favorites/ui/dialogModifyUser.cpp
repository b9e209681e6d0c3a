/*
 * Runs a small modal form for a user's name, password and level, where the UserDialogMode decides
 * which fields can be edited. Callers set the starting name and level, then call Show, which
 * applies the mode through Prepare and runs the dialog. accept converts both texts and passes
 * them, with the level's combo position, to CheckUserDialog. The dialog closes only when that
 * check returns no refusal, and it then keeps the trimmed name and password for Username and
 * Password.
 */
#include "favorites/ui/dialogModifyUser.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "favorites/command_control.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"
#include "platform/text.h"

namespace rp {

TModifyUserDialog::TModifyUserDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TModifyUserDialog");
  setWindowTitle("Modify User");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(" User Properties ", this);
  auto* form = new QFormLayout(group);
  eUsername_ = new QLineEdit(group);
  eUsername_->setObjectName("eUsername");
  // The name and the password share the length limit kProtocolNameLength.
  eUsername_->setMaxLength(kProtocolNameLength);
  ePassword_ = new QLineEdit(group);
  ePassword_->setObjectName("ePassword");
  ePassword_->setMaxLength(kProtocolNameLength);
  ePassword_->setEchoMode(QLineEdit::Password);
  cbLevel_ = new QComboBox(group);
  cbLevel_->setObjectName("cbLevel");
  for (const char* entry : kLevelEntries) cbLevel_->addItem(entry);
  // The first level entry is shown until SetLevel picks another one.
  cbLevel_->setCurrentIndex(0);
  form->addRow("Username:", eUsername_);
  form->addRow("Password:", ePassword_);
  form->addRow("Level:", cbLevel_);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  platform::ApplyTranslucent(this);
}

void TModifyUserDialog::Prepare(UserDialogMode mode) {
  mode_ = mode;
  setWindowTitle(UserDialogCaption(mode));
  // The name can be edited only when adding a user, the password is disabled only in ChangeLevel,
  // and the level is disabled only in ChangePassword.
  eUsername_->setEnabled(mode == UserDialogMode::Add);
  ePassword_->setEnabled(mode != UserDialogMode::ChangeLevel);
  cbLevel_->setEnabled(mode != UserDialogMode::ChangePassword);
}

bool TModifyUserDialog::Show(UserDialogMode mode) {
  Prepare(mode);
  return exec() == QDialog::Accepted;
}

// The name is trimmed before it is shown.
void TModifyUserDialog::SetUsername(const std::string& name) { eUsername_->setText(platform::ToQString(platform::Trim(name))); }

// Level values and combo positions are mapped through PositionOfLevel here and through
// LevelOfPosition in Level.
void TModifyUserDialog::SetLevel(int32_t level) { cbLevel_->setCurrentIndex(PositionOfLevel(level)); }

int32_t TModifyUserDialog::Level() const { return LevelOfPosition(cbLevel_->currentIndex()); }

void TModifyUserDialog::accept() {
  std::string name, password;
  if (!platform::TryFromQString(eUsername_->text(), name) || !platform::TryFromQString(ePassword_->text(), password)) {
    platform::ErrorBox(this, "The name and the password can only hold characters of Windows-1252.");
    return;
  }
  // The check sees the untrimmed texts; the values are trimmed only after it passes, when they are
  // stored.
  std::string refusal = CheckUserDialog(mode_, name, password, cbLevel_->currentIndex());
  if (!refusal.empty()) {
    platform::ErrorBox(this, refusal);
    return;
  }
  username_ = platform::Trim(name);
  password_ = platform::Trim(password);
  QDialog::accept();
}

}  // namespace rp
