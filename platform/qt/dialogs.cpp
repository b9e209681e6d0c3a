#include "platform/qt/dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"

namespace rp::platform {

namespace {

QString BoxText(const std::string& text) {
  QString t = ToQString(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QChar('\r'), QChar('\n'));
  return t;
}

}  // namespace

bool InputQueryBox(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& value,
                   bool password) {
  QInputDialog box(parent);
  box.setWindowTitle(ToQString(caption));
  box.setLabelText(ToQString(prompt));
  box.setTextValue(ToQString(value));
  box.setTextEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
  ApplyTranslucent(&box);
  if (box.exec() != QDialog::Accepted) return false;
  value = FromQString(box.textValue());
  return true;
}

void MessageBox(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), BoxText(text), QMessageBox::Ok,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ErrorBox(QWidget* parent, const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Critical,
                  caption.empty() ? QApplication::applicationDisplayName() : ToQString(caption), BoxText(text),
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool YesNoBox(QWidget* parent, const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, ToQString(caption), BoxText(text), QMessageBox::Yes | QMessageBox::No,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace rp::platform
