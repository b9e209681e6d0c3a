#pragma once
// The player editors ("Player Editor") of the three player file formats: one implementation,
// TZarn2PlayerEditorDialog, TZarn3PlayerEditorDialog and TZarn4PlayerEditorDialog by name. The
// list page renames and reorders players; a player's tab edits its kit and its ten messages.
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "shared/unitZarnPlayerFile.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace rp {

class TFancyCharGrid;
class TVtlSearchEdit;

class TZarnPlayerEditorDialog : public QDialog {
  Q_OBJECT
 public:
  // Reads the file; throws (the editor does not open) when it cannot be read or is damaged.
  TZarnPlayerEditorDialog(const TPlayerFileLayout& layout, std::string path, QWidget* parent = nullptr);
  ~TZarnPlayerEditorDialog() override;

  // The tab shown: 0 the list, 1-5 a player.
  void ShowTab(int tab);
  int CurrentTab() const { return tab_; }
  const TZarnPlayerFile& File() const { return file_; }

  void accept() override;

 private:
  void BuildListPage(QWidget* page);
  void BuildPlayerPage(QWidget* page);
  void FillList(int select);
  void UpdateButtons();
  void LoadPlayerPage(int player);
  void StorePlayerPage();
  void SetName();
  void Move(int delta);

  std::string path_;
  TZarnPlayerFile file_;
  int tab_ = 0;
  QTabBar* tabs_;
  QStackedWidget* pages_;
  QListWidget* lbPlayers_;
  QLineEdit* eName_;
  QPushButton *btnSet_, *btnUp_, *btnDown_;
  TFancyCharGrid* grid_;
  QLineEdit *ePlayerName_, *eKdr_;
  std::vector<QComboBox*> slots_;
  std::vector<TVtlSearchEdit*> messages_;
};

using TZarn2PlayerEditorDialog = TZarnPlayerEditorDialog;
using TZarn3PlayerEditorDialog = TZarnPlayerEditorDialog;
using TZarn4PlayerEditorDialog = TZarnPlayerEditorDialog;

// The main window's opener: the editor of the row's player file, modally; "Player editor not
// available for this game type." for other rows; a file that cannot be read is reported.
void OpenPlayerEditor(QWidget* parent, int32_t gameIndex);
// rallydesk GAME --open players: the editor alone, as a program; 0 when it closed with OK.
int RunPlayerEditorWindow(int32_t gameIndex, int argc, char** argv);

}  // namespace rp
