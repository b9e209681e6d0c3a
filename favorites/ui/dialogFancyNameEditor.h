#pragma once
// TFancyNameEditorDialog ("Name Editor"): a name with the games' special characters, picked from
// the 24 x 10 character grid; and the grid itself, which the player editors show too.
#include <QDialog>
#include <QTableWidget>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;

namespace rp {

// The character grid: selecting a cell shows "ALT + 0169" (AltText), a double click or the space
// bar on a cell picks its character.
class TFancyCharGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TFancyCharGrid(QWidget* parent = nullptr);
  uint8_t CodeAt(int row, int column) const;
  QString AltText() const;
  // Inserts the current cell's character at the caret of the edit (within its maximum length).
  void InsertInto(QLineEdit* edit) const;

 signals:
  void Picked(uint8_t code);
  void AltTextChanged(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

class TFancyNameEditorDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TFancyNameEditorDialog(QWidget* parent = nullptr);
  // Shows the dialog with the text (Windows-1252); on OK, true and the edited, trimmed text.
  bool Execute(std::string& text);
  // The same without showing (for tests and callers that run it themselves).
  void SetText(const std::string& text);
  std::string Text() const;
  TFancyCharGrid* Grid() const { return grid_; }

 private:
  QLineEdit* eName_;
  TFancyCharGrid* grid_;
  QLabel* lblAlt_;
};

// The name editor for the client's plug-in interface and dialogs: true and the new text on OK.
bool EditFancyName(QWidget* parent, const std::string& text, std::string& result);

}  // namespace rp
