#pragma once
// TCommandPostSetupDialog ("Command and Control Server Setup"): the window over CommandPostSetup.
// The rules live there; the dialog binds its controls to them.
#include <QDialog>

#include <functional>
#include <string>

#include "commandpost/setup_rules.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace rp {

class TVtlSearchEdit;

class TCommandPostSetupDialog : public QDialog {
  Q_OBJECT
 public:
  TCommandPostSetupDialog(CommandPost& post, QWidget* parent = nullptr);

  void SetAccount(const std::string& name);
  // A stored secret that is no typed password (a hash) is kept unless a new password is typed.
  void SetPassword(const std::string& password);
  void SetCommandKey(const std::string& key);
  // True when closed with OK.
  bool Show();
  std::string Account() const { return setup_.Account(); }
  std::string Password() const { return setup_.Password(); }
  std::string CommandKey() const { return setup_.CommandKey(); }

  // The map monitor's file dialog: (title, folder, file name, filter) -> chosen path or empty.
  // Tests replace it.
  std::function<QString(const QString&, const QString&, const QString&, const QString&)> chooseFile;
  // "New Message File": the name asked for, false when cancelled. Tests replace it.
  std::function<bool(std::string& name)> askMessageName;

  void accept() override;

 private:
  void FillStockMessages(const std::string& justCreated = {});
  void ShowSelectedMessage();
  void UpdateEditorActions();
  void NewMessage();
  void DeleteMessage();
  void SaveMessage();
  void SearchMapMonitor(bool& found, QString& key);

  CommandPostSetup setup_;
  std::string storedSecret_;
  QTabWidget* pages_;
  QLineEdit *eAccount_, *ePassword_;
  QComboBox* cbCommandChar_;
  QSpinBox* eGameCycleWait_;
  QComboBox *cbGameCycleMessage_, *cbStockMessages_, *cbWebRemoteGameType_;
  QCheckBox* cbAutoNetDelay_;
  QPlainTextEdit* eStockMessage_;
  QPushButton *btnNew_, *btnDelete_, *btnSave_;
  TVtlSearchEdit* eMapMonitor_;
  bool messageChanged_ = false, loading_ = false;
};

}  // namespace rp
