#include "shared/ui/compVtlSearchEdit.h"

#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>

namespace rp {

TVtlSearchEdit::TVtlSearchEdit(QWidget* parent) : QLineEdit(parent), button_(new QToolButton(this)) {
  button_->setObjectName(QStringLiteral("SearchButton"));
  button_->setText(QStringLiteral("..."));
  button_->setCursor(Qt::ArrowCursor);
  button_->setFocusPolicy(Qt::NoFocus);
  connect(button_, &QToolButton::clicked, this, [this] { DoSearchText(); });
  // The text stops short of the button.
  setTextMargins(0, 0, kButtonWidth, 0);
  PlaceButton();
}

void TVtlSearchEdit::DoSearchText() {
  bool found = false;
  QString key;
  if (OnSearchText) OnSearchText(this, found, key);
  if (found) searchKey_ = key;
}

void TVtlSearchEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_F4:
      if (event->modifiers() == Qt::NoModifier) {
        event->accept();
        DoSearchText();
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Kept in the box: no line break, and no default button of the dialog.
      event->accept();
      return;
    default:
      break;
  }
  QLineEdit::keyPressEvent(event);
}

void TVtlSearchEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // After the mouse press that gave the focus has placed the cursor.
  QTimer::singleShot(0, this, [this] { selectAll(); });
}

void TVtlSearchEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceButton();
}

void TVtlSearchEdit::PlaceButton() {
  button_->setGeometry(width() - kButtonWidth, 0, kButtonWidth, height());
}

}  // namespace rp
