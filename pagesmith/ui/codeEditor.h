#pragma once
// A plain-text editor with line numbers in a margin, for the template, SQL and style sheet.
#include <QPlainTextEdit>

namespace rp {

class TCodeEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TCodeEditor(QWidget* parent = nullptr);
  int LineNumberAreaWidth() const;
  void PaintLineNumbers(QPaintEvent* event);
  // Puts the caret at the start of a line (1-based) and shows it.
  void GoToLine(int line);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateMargin();
  void UpdateLineNumberArea(const QRect& rect, int dy);
  QWidget* lineNumbers_;
};

}  // namespace rp
