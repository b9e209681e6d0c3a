#pragma once
// TCommandControlMainForm ("Command and Control Server"): the log view, the tool bar, the page
// control the plug-in modules add their pages to, and the tray icon while minimised. The service
// itself (listener, modules, game cycles) is CommandService; the window only shows and configures.
#include <QMainWindow>

#include <functional>
#include <string>

#include "commandpost/command_post.h"

class QListWidget;
class QSystemTrayIcon;
class QTabWidget;

namespace rp {

class TCommandControlMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TCommandControlMainForm(CommandPost& post, QWidget* parent = nullptr);
  ~TCommandControlMainForm() override;

  // One call adds a module page to pcPages; the page becomes a child of the page control.
  void AddModulePage(QWidget* page, const QString& caption);

  QTabWidget* Pages() const { return pcPages_; }
  QListWidget* LogView() const { return listBox_; }
  QSystemTrayIcon* TrayIcon() const { return tray_; }

  // After the window is visible (the first user message): sample ini, setup while the sample
  // administrator exists, then minimise. onReady runs when the configuration allows serving.
  std::function<void()> onReady;
  // Called once when the window closes (the program then stops like on SIGTERM).
  std::function<void()> onClosed;

  // "Config": the setup dialog for the administrator PickAdministrator chooses.
  void ConfigExecute();
  void ClearServerLogExecute();
  // The setup dialog as first show and Config open it; tests replace it to drive the real dialog.
  std::function<bool(const std::string& name, const std::string& secret, const std::string& key,
                      std::string& newName, std::string& newPassword, std::string& newKey)>
      runSetup;

  // Whether the desktop has a tray now (tests stand in for the desktop).
  std::function<bool()> trayAvailable;
  // Minimising hides the window behind the tray icon (when the desktop has a tray).
  void MinimiseToTray();
  void RestoreFromTray();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void AddLogLine(const QString& line);
  void FirstShow();
  bool SetupAdministrator(const std::string& name, const std::string& secret);

  CommandPost& post_;
  QTabWidget* pcPages_;
  QListWidget* listBox_;
  QSystemTrayIcon* tray_ = nullptr;
  bool firstShown_ = false, closed_ = false;
};

// The program's icon, drawn here (a mast with waves), for the window and the tray.
QIcon CommandPostIcon();

}  // namespace rp
