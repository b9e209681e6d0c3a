/*
 * Builds the connect dialog from five labelled line edits, an error label and OK/Cancel buttons,
 * with object names the tests look up. SetValues fills the fields and the error label. accept
 * checks the entered values with CheckChatLogin and keeps the dialog open with the error shown
 * when the check fails, so Values only ever holds values that passed.
 */
#include "parley/ui/dialogChatLogin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/qt_text.h"

namespace rp {

TChatLoginDialog::TChatLoginDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TChatLoginDialog");
  setWindowTitle("Chat Server Connect");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // Each edit is owned by the dialog. The secret fields use password echo so their text is not
  // shown.
  auto edit = [this, form](const char* name, const char* label, bool secret) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    if (secret) e->setEchoMode(QLineEdit::Password);
    form->addRow(label, e);
    return e;
  };
  eDisplayName_ = edit("eDisplayName", "Display Name:", false);
  // Typing stops at kChatDisplayNameMax characters.
  eDisplayName_->setMaxLength(static_cast<int>(kChatDisplayNameMax));
  eChatServer_ = edit("eChatServer", "Chat Server (IP:Port):", false);
  eChatPassword_ = edit("eChatPassword", "Server Password:", true);
  eChannelName_ = edit("eChannelName", "Channel:", false);
  eChannelPassword_ = edit("eChannelPassword", "Channel Password:", true);
  layout->addLayout(form);
  lblError_ = new QLabel(this);
  lblError_->setObjectName("lblError");
  lblError_->setWordWrap(true);
  lblError_->setStyleSheet("color: #a00000;");
  layout->addWidget(lblError_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A fixed width of 360 with the height the layout asks for.
  resize(360, sizeHint().height());
}

void TChatLoginDialog::SetValues(const TChatLoginValues& v, const std::string& error) {
  eDisplayName_->setText(platform::ToQString(v.displayName));
  eChatServer_->setText(platform::ToQString(v.chatServer));
  eChatPassword_->setText(platform::ToQString(v.chatPassword));
  eChannelName_->setText(platform::ToQString(v.channelName));
  eChannelPassword_->setText(platform::ToQString(v.channelPassword));
  lblError_->setText(platform::ToQString(error));
}

QString TChatLoginDialog::ErrorText() const { return lblError_->text(); }

void TChatLoginDialog::accept() {
  TChatLoginValues v{platform::FromQString(eDisplayName_->text()), platform::FromQString(eChatServer_->text()),
                     platform::FromQString(eChatPassword_->text()), platform::FromQString(eChannelName_->text()),
                     platform::FromQString(eChannelPassword_->text())};
  std::string error = CheckChatLogin(v);
  eChatServer_->setText(platform::ToQString(v.chatServer));
  if (!error.empty()) {
    lblError_->setText(platform::ToQString(error));
    // Returning without QDialog::accept keeps the dialog open, and values_ keeps its previous
    // contents.
    return;
  }
  values_ = v;
  QDialog::accept();
}

}  // namespace rp
