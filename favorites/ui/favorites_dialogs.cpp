/*
 * Two modal forms for the favorites list, each built in code with an OK/Cancel row and a
 * translucent window. TAddServerDialog collects a key-or-address and a display name, read back
 * trimmed once exec() returns. TServerPropertiesDialog starts from a copy of the stored
 * properties. Only the alternate name, the two passwords and the squad colour can be edited.
 * Properties() merges those edits back into that copy.
 */
#include "favorites/ui/favorites_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;

namespace {

// OK and Cancel are wired straight to accept() and reject(), so exec() returns Accepted or
// Rejected without any further handler.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

TAddServerDialog::TAddServerDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TAddServerDialog");
  setWindowTitle("Add Server");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  eKey = new QLineEdit(this);
  eKey->setObjectName("eKey");
  eKey->setPlaceholderText("NK=...&CK=...& or 10.0.0.5:3568");
  eName = new QLineEdit(this);
  eName->setObjectName("eName");
  form->addRow("Gridmoor Key or IP/Port:", eKey);
  form->addRow("Server Name:", eName);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
  resize(420, sizeHint().height());
  platform::ApplyTranslucent(this);
}

// Leading and trailing blanks are stripped here, so a key pasted with spaces still reaches the
// caller as typed. An all-blank field comes back as an empty string.
std::string TAddServerDialog::KeyOrAddress() const { return FromQString(eKey->text().trimmed()); }
std::string TAddServerDialog::ServerName() const { return FromQString(eName->text().trimmed()); }

TServerPropertiesDialog::TServerPropertiesDialog(const TServerProperties& p, QWidget* parent)
    : QDialog(parent), properties_(p) {
  setObjectName("TServerPropertiesDialog");
  setWindowTitle("Server Properties");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // Makes one line edit that belongs to the dialog, named so it can be found by object name. NK
  // and the server line are read-only because they identify the server.
  auto line = [this](const char* name, const std::string& text, bool readOnly) {
    auto* e = new QLineEdit(ToQString(text), this);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    return e;
  };
  eNk = line("eNk", p.nk, true);
  eServerName = line("eServerName", p.NameLine(), true);
  eAltName = line("eAltName", p.alternateName, false);
  eGamePassword = line("eGamePassword", p.gamePassword, false);
  eSquadPassword = line("eSquadPassword", p.squadPassword, false);
  cbSquadColor = new QComboBox(this);
  cbSquadColor->setObjectName("cbSquadColor");
  for (const char* c : kSquadColorNames) cbSquadColor->addItem(c);
  // A stored colour outside 0–4 opens on the first entry rather than leaving the combo with no
  // selection.
  cbSquadColor->setCurrentIndex(p.squadColor >= 0 && p.squadColor <= 4 ? p.squadColor : 0);
  form->addRow("NK:", eNk);
  form->addRow("Server:", eServerName);
  form->addRow("Alternate Name:", eAltName);
  form->addRow("Game Password:", eGamePassword);
  form->addRow("Squad Password:", eSquadPassword);
  form->addRow("Squad Color:", cbSquadColor);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
  resize(440, sizeHint().height());
  platform::ApplyTranslucent(this);
}

// Starts from the copy taken at construction, so NK, the name line and every other field the
// dialog does not show come back unchanged. Only the editable fields are overwritten. The
// passwords are not trimmed.
TServerProperties TServerPropertiesDialog::Properties() const {
  TServerProperties p = properties_;
  p.alternateName = FromQString(eAltName->text());
  p.gamePassword = FromQString(eGamePassword->text());
  p.squadPassword = FromQString(eSquadPassword->text());
  p.squadColor = cbSquadColor->currentIndex();
  return p;
}

}  // namespace rp
