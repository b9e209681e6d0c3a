#pragma once
// TVtlSearchEdit: a one-line edit box with a search button ("...", 21 pixels, at the right).
// Clicking the button or pressing F4 runs DoSearchText: the OnSearchText handler (a file dialog,
// a user chooser, a default value...) says whether it found something and which key; only a
// success replaces SearchKey. The box never changes its own text; the handlers do. Enter inserts
// nothing and goes nowhere; receiving the focus selects the whole text.
#include <QLineEdit>
#include <QString>

#include <functional>

class QToolButton;

namespace rp {

class TVtlSearchEdit : public QLineEdit {
  Q_OBJECT
 public:
  // (Sender, in-out AFound, in-out AKey)
  using TSearchTextEvent = std::function<void(TVtlSearchEdit* sender, bool& found, QString& key)>;

  static constexpr int kButtonWidth = 21;

  explicit TVtlSearchEdit(QWidget* parent = nullptr);

  TSearchTextEvent OnSearchText;
  const QString& SearchKey() const { return searchKey_; }
  QToolButton* Button() const { return button_; }

  virtual void DoSearchText();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceButton();
  QToolButton* button_;
  QString searchKey_;
};

}  // namespace rp
