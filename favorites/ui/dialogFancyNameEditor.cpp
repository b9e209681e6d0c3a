/*
 * Each grid cell shows one single-byte character from FancyNameGridCodes and keeps that code under
 * Qt::UserRole. Moving the current cell emits its alt text, and a double click or the space bar
 * emits Picked. The dialog connects the alt text to its label and Picked to inserting the current
 * cell's character at the name edit's caret. Execute loads the text with the caret at the end,
 * runs modally and hands back the trimmed text only on OK.
 */
#include "favorites/ui/dialogFancyNameEditor.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"
#include "platform/text.h"
#include "shared/unitZarnPlayerFile.h"

namespace rp {

TFancyCharGrid::TFancyCharGrid(QWidget* parent) : QTableWidget(kFancyGridRows, kFancyGridColumns, parent) {
  setObjectName("sgCharacters");
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  QFont font("Arial");
  font.setPointSize(10);
  setFont(font);
  auto codes = FancyNameGridCodes();
  for (int r = 0; r < kFancyGridRows; ++r) {
    setRowHeight(r, 20);
    for (int c = 0; c < kFancyGridColumns; ++c) {
      // Codes are read row by row, so cell (1, 2) takes codes[kFancyGridColumns + 2].
      uint8_t code = codes[static_cast<size_t>(r * kFancyGridColumns + c)];
      auto* item = new QTableWidgetItem(platform::ToQString(std::string(1, static_cast<char>(code))));
      item->setTextAlignment(Qt::AlignCenter);
      item->setData(Qt::UserRole, code);
      setItem(r, c, item);
    }
  }
  for (int c = 0; c < kFancyGridColumns; ++c) setColumnWidth(c, 20);
  // Without polishing first, frameWidth() could still report the unstyled value and the fixed size
  // below would clip the cells.
  ensurePolished();  // the style's frame width is known from here on
  // Each dimension is its cells at 20 pixels plus the frame on both sides and 2 more, so the whole
  // grid fits with no scroll bars.
  setFixedSize(kFancyGridColumns * 20 + 2 * frameWidth() + 2, kFancyGridRows * 20 + 2 * frameWidth() + 2);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(this, &QTableWidget::currentCellChanged, this, [this](int, int, int, int) { emit AltTextChanged(AltText()); });
  connect(this, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) { emit Picked(CodeAt(r, c)); });
}

uint8_t TFancyCharGrid::CodeAt(int row, int column) const {
  const QTableWidgetItem* i = item(row, column);
  // A cell without an item gives code 0.
  return i ? static_cast<uint8_t>(i->data(Qt::UserRole).toUInt()) : 0;
}

QString TFancyCharGrid::AltText() const {
  if (currentRow() < 0 || currentColumn() < 0) return {};
  return platform::ToQString(FancyNameAltText(CodeAt(currentRow(), currentColumn())));
}

void TFancyCharGrid::InsertInto(QLineEdit* edit) const {
  if (!edit || currentRow() < 0 || currentColumn() < 0) return;
  std::string text = platform::FromQString(edit->text());
  size_t caret = static_cast<size_t>(edit->cursorPosition());
  // A maximum that is not positive, or is QLineEdit's default of 32767 or more, is passed on as 0.
  size_t max = edit->maxLength() > 0 && edit->maxLength() < 32767 ? static_cast<size_t>(edit->maxLength()) : 0;
  // If InsertAtCaret refuses, the edit keeps its text and caret. Otherwise the text is written
  // back and the caret moves to the value caret holds after the call.
  if (!InsertAtCaret(text, caret, static_cast<char>(CodeAt(currentRow(), currentColumn())), max)) return;
  edit->setText(platform::ToQString(text));
  edit->setCursorPosition(static_cast<int>(caret));
}

void TFancyCharGrid::keyPressEvent(QKeyEvent* e) {
  // With no current cell, space falls through to the normal table handling.
  if (e->key() == Qt::Key_Space && currentRow() >= 0 && currentColumn() >= 0) {
    emit Picked(CodeAt(currentRow(), currentColumn()));
    return;
  }
  QTableWidget::keyPressEvent(e);
}

TFancyNameEditorDialog::TFancyNameEditorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFancyNameEditorDialog");
  setWindowTitle("Name Editor");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Name:", this));
  eName_ = new QLineEdit(this);
  eName_->setObjectName("eName");
  layout->addWidget(eName_);
  grid_ = new TFancyCharGrid(this);
  layout->addWidget(grid_);
  lblAlt_ = new QLabel(this);
  lblAlt_->setObjectName("lblAltCode");
  layout->addWidget(lblAlt_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(grid_, &TFancyCharGrid::AltTextChanged, lblAlt_, &QLabel::setText);
  // The emitted code is ignored, and InsertInto reads the grid's current cell itself.
  connect(grid_, &TFancyCharGrid::Picked, this, [this](uint8_t) { grid_->InsertInto(eName_); });
  platform::ApplyTranslucent(this);
}

void TFancyNameEditorDialog::SetText(const std::string& text) {
  eName_->setText(platform::ToQString(text));
  // The caret starts at the end, so a pick with no caret move appends.
  eName_->setCursorPosition(static_cast<int>(eName_->text().size()));
}

std::string TFancyNameEditorDialog::Text() const { return platform::Trim(platform::FromQString(eName_->text())); }

bool TFancyNameEditorDialog::Execute(std::string& text) {
  SetText(text);
  if (exec() != QDialog::Accepted) return false;
  text = Text();
  return true;
}

bool EditFancyName(QWidget* parent, const std::string& text, std::string& result) {
  TFancyNameEditorDialog dialog(parent);
  // Result is seeded with the input, so on Cancel it still holds the original text.
  result = text;
  return dialog.Execute(result);
}

}  // namespace rp
