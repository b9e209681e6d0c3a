#pragma once
// TForm1: the stats template editor's window. It shows the editor's state and forwards actions to
// TTemplateEditor; queries and renders run on a worker thread while the actions wait.
#include <QMainWindow>
#include <memory>
#include <thread>

#include "pageforge/pageforge_client.h"
#include "pagesmith/unitTemplateEditor.h"

class QAction;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QTableView;
class QWebEngineView;

namespace rp {

class TCodeEditor;
class TRecordTableModel;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // libraryPath: the pageforge library registered when its class is not (default: beside the program).
  explicit TForm1(const std::string& libraryPath = pageforge::DefaultLibraryPath(), QWidget* parent = nullptr);
  ~TForm1() override;

  // The steps behind the actions, without their file dialogs (tests and the command line use them).
  void OpenDatabaseFile(const QString& file);
  void OpenTemplateFile(const QString& file);
  void SaveTemplateFile(const QString& file);
  bool Busy() const { return busy_; }
  TTemplateEditor& Editor() { return editor_; }
  // The processor, or null when it could not be created or registered.
  pageforge::ITemplateProcessor* Processor() const { return processor_.get(); }

  // Action handlers, named after the actions.
  void actOpenDatabaseExecute();
  void actExecuteExecute();
  void actNewTemplateExecute();
  void actOpenTemplateExecute();
  void actSaveTemplateExecute();
  void actSaveStyleSheetExecute();
  void actPreviewExecute();
  void actHelpExecute();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateProcessor(const std::string& libraryPath);
  QAction* MakeAction(const char* name, const QString& text, const QKeySequence& key, const QString& hint);
  void lbTablesDblClick(QListWidgetItem* item);
  void lbColumnsDblClick(QListWidgetItem* item);
  void lbTablesClick();
  void eTemplateContextMenu(const QPoint& pos);
  void InsertIntoTemplate(const std::string& text);
  void ShowResult();
  void ShowError(const std::string& message);
  bool ConfirmDiscardTemplate();
  // Runs work on the worker thread, then done on the GUI thread; errors go to the error box.
  void RunInBackground(std::function<void()> work, std::function<void()> done);
  void SetBusy(bool busy);
  std::string SqlText() const;

  TTemplateEditor editor_;
  pageforge::TTemplateProcessorPtr processor_;
  std::string processorError_;
  bool busy_ = false;
  std::jthread worker_;

  QTabWidget* pcPages_;
  QListWidget* lbTables_;
  QListWidget* lbColumns_;
  TCodeEditor* eSQL_;
  QTableView* dbGrid_;
  TRecordTableModel* gridModel_;
  TCodeEditor* eTemplate_;
  TCodeEditor* eStyles_;
  QWebEngineView* wbPreview_;
  std::vector<QAction*> actions_;
};

}  // namespace rp
