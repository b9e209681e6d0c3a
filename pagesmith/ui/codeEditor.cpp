/*
 * Provides a plain-text editor with a line-number gutter. The gutter is a child widget that asks
 * the editor for its width and hands its painting back to PaintLineNumbers. The editor reserves a
 * left viewport margin of that width, places the gutter over the margin on every resize, and
 * scrolls or repaints it whenever the view sends updateRequest. Because the width depends on how
 * many digits the last line number has, a change in block count recomputes the margin.
 */
#include "pagesmith/ui/codeEditor.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>

namespace rp {
namespace {

class LineNumberArea : public QWidget {
 public:
  explicit LineNumberArea(TCodeEditor* editor) : QWidget(editor), editor_(editor) {}
  QSize sizeHint() const override { return {editor_->LineNumberAreaWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { editor_->PaintLineNumbers(event); }

 private:
  TCodeEditor* editor_;
};

}  // namespace

TCodeEditor::TCodeEditor(QWidget* parent) : QPlainTextEdit(parent), lineNumbers_(new LineNumberArea(this)) {
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // A tab advances two space widths in the fixed-pitch system font.
  setTabStopDistance(fontMetrics().horizontalAdvance(' ') * 2);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateMargin(); });
  connect(this, &QPlainTextEdit::updateRequest, this, &TCodeEditor::UpdateLineNumberArea);
  UpdateMargin();
}

int TCodeEditor::LineNumberAreaWidth() const {
  // For example, 1500 lines give 4 digits, so the width is 10 plus four digit widths. Documents
  // under 1000 lines still reserve three digits, so the margin does not grow as the first hundred
  // lines are typed.
  int digits = QString::number(qMax(1, blockCount())).size();
  return 10 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * qMax(3, digits);
}

void TCodeEditor::UpdateMargin() { setViewportMargins(LineNumberAreaWidth(), 0, 0, 0); }

void TCodeEditor::UpdateLineNumberArea(const QRect& rect, int dy) {
  // A nonzero dy means the text scrolled, so the gutter's pixels are shifted by the same amount.
  // Otherwise only the dirty strip is repainted.
  if (dy) lineNumbers_->scroll(0, dy);
  else lineNumbers_->update(0, rect.y(), lineNumbers_->width(), rect.height());
  // An update that covers the whole viewport may follow a font or size change, so the margin is
  // recomputed.
  if (rect.contains(viewport()->rect())) UpdateMargin();
}

void TCodeEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  QRect cr = contentsRect();
  // The gutter is laid over the contents rect, not the viewport, so it sits in the margin that
  // UpdateMargin reserved.
  lineNumbers_->setGeometry(QRect(cr.left(), cr.top(), LineNumberAreaWidth(), cr.height()));
}

void TCodeEditor::PaintLineNumbers(QPaintEvent* event) {
  QPainter painter(lineNumbers_);
  painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
  painter.setPen(palette().color(QPalette::PlaceholderText));
  QTextBlock block = firstVisibleBlock();
  int number = block.blockNumber();
  // Block geometry is document-relative; adding contentOffset gives viewport y. The loop then
  // walks down block by block until it passes the bottom of the dirty rect, drawing only visible
  // blocks that overlap it.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top()) {
      painter.drawText(0, top, lineNumbers_->width() - 5, fontMetrics().height(), Qt::AlignRight,
                       QString::number(number + 1));
    }
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
    ++number;
  }
}

void TCodeEditor::GoToLine(int line) {
  // Line numbers are 1-based and blocks are 0-based. Zero or a negative line goes to the first
  // line, and a line past the end finds no valid block and does nothing.
  QTextBlock block = document()->findBlockByNumber(qMax(0, line - 1));
  if (!block.isValid()) return;
  QTextCursor c(block);
  setTextCursor(c);
  centerCursor();
  setFocus();
}

}  // namespace rp
