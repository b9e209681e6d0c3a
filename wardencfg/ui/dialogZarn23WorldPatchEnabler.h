#pragma once
// TZarn23WorldPatchEnablerDialog: the cheat-blocker configurator's window. It shows the
// configurator's view model and forwards each click to TWardenConfig.
#include <QDialog>

#include <array>

#include "wardencfg/warden_config.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace rp {
class TVtlSearchEdit;
}

namespace rp::wardencfg {

class TZarn23WorldPatchEnablerDialog : public QDialog {
  Q_OBJECT
 public:
  TZarn23WorldPatchEnablerDialog(TWardenConfig& config, QWidget* parent = nullptr);

  // The command line's game: its box set to the enable flag, then ApplyGame. True when it worked
  // (the confirmation was shown); after a failure the error was shown.
  bool ApplyCommandLine(const TCommandLine& line);

  // The side bar's items, for tests and the screenshots.
  QToolButton* LookoutItem(int index) const { return items_[index]; }

 public slots:
  void O32LookoutBar1ItemClick(int index);
  void Zarn2ApplyBtnClick();
  void InstallAllGamesBtnClick();
  void Button5Click();
  void ServerLookupBtnClick();
  void GetUpdatesBtnClick();
  void TestBtnClick();
  void HelpBtnClick();
  void CancelBtnClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void BuildWindow();
  QWidget* BuildSetupPage();
  QWidget* BuildGamePage(int index);
  QWidget* BuildTestPage();
  QWidget* BuildDemPage();
  void FolderSearchText(int index);
  // Fields into the model before an operation, the model back into the fields after it.
  void ReadFields();
  void ShowFields();
  void Operate(const std::function<void()>& operation);

  TWardenConfig& config_;
  QLabel* lblCaption = nullptr;
  QStackedWidget* PageControl1 = nullptr;
  std::array<QToolButton*, 6> items_{};
  QLineEdit *eServerIP = nullptr, *eFileVersion = nullptr;
  QPushButton* Button1 = nullptr;
  std::array<TVtlSearchEdit*, kGameCount> eFolder{};
  std::array<QCheckBox*, kGameCount> cbServerEnabled{}, cbResetGames{};
  std::array<QLineEdit*, kGameCount> eSquadCode{}, eAuthCode{};
  QCheckBox* cbDEMEnabled = nullptr;
  QLineEdit *eDEMServer = nullptr, *eDEMPort = nullptr;
  Qt::KeyboardModifiers clickModifiers_ = Qt::NoModifier;
};

}  // namespace rp::wardencfg
