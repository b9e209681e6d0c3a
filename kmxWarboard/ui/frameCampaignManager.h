#pragma once
// TCampaignManagerFrame: the page "Campaign" of commandpost's main window. It shows the campaign
// manager's state and passes every action to it; the rules live in TCampaignManager.
#include <QListWidget>
#include <QPointer>
#include <QWidget>

#include "kmxWarboard/unitCampaignManager.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QPushButton;

namespace rp {

// The map list: INSERT and DEL, rows dragged onto rows, colours by the front's side.
class TCampaignMapList : public QListWidget {
  Q_OBJECT
 public:
  explicit TCampaignMapList(QWidget* parent);
 signals:
  void insertPressed();
  void deletePressed(bool shift);
  void rowDropped(int from, int to);  // to -1: onto empty space

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

class TCampaignManagerFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TCampaignManagerFrame(QWidget* parent);
  ~TCampaignManagerFrame() override;

  // The dialogs of this page; tests put a scripted prompt behind it with SetScript.
  ICampaignPrompt* Prompt();
  void SetScript(ICampaignPrompt* script);
  // Fills a page with this frame.
  void PlaceInto(QWidget* page);
  // Binds to the manager (which outlives the binding) and shows its state; Detach lets go.
  void Attach(TCampaignManager* manager);
  void Detach();
  void Refresh();

  // The handlers, named after the controls and events.
  void btnForceMapClick();
  void btnStartFirstClick();
  void btnNewClick();
  void btnOpenClick();
  void btnExportClick();
  void btnImportClick();
  void btnApplyClick();
  void lbMapListInsert();
  void lbMapListDelete(bool shift);
  void lbMapListDragDrop(int from, int to);
  void lbMapListClick(int row);

 private:
  template <typename F>
  void Guarded(F&& action);

  class TFramePrompt;
  std::unique_ptr<TFramePrompt> prompt_;
  TCampaignManager* manager_ = nullptr;
  bool refreshing_ = false;
  QLineEdit *eCampaignName_, *eBlueName_, *eRedName_;
  QComboBox *cbGameMode_, *cbTimeOfDay_, *cbMode_;
  QCheckBox *cbUseTimeOfDay_, *cbUseWeather_;
  TCampaignMapList* lbMapList_;
  QPlainTextEdit* mInformation_;
};

}  // namespace rp
