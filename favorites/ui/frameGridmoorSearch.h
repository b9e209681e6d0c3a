#pragma once
// The search page of the main window: Download Pages, the filter boxes, the play-mode box, the
// filter tabs and the result list over the lobby cache file. The download runs on a worker.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>

namespace rp {

class TRallypointController;
class TLobbyFetcher;

class TGridmoorSearchFrame : public QWidget {
  Q_OBJECT
 public:
  TGridmoorSearchFrame(QWidget* parent, TRallypointController& controller);
  ~TGridmoorSearchFrame() override;

  // Handlers, public for the window and the tests.
  void btnDownloadClick(bool shiftHeld);
  void btnSearchClick();
  void AddSelected();
  void ShowResults();
  bool Downloading() const { return worker_.joinable() && !finished_; }
  void WaitForDownload();  // tests

  QPushButton* btnDownload;
  QPushButton* btnSearch;
  QLineEdit* eName;
  QComboBox* cbType;
  QLineEdit* eCountry;
  QTabBar* tcFilter;
  QTreeWidget* lvResults;
  QLabel* lblStatus;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MainStatus(const QString& text);
  void DownloadDone(int32_t seconds, const std::vector<std::string>& messages, int32_t damaged, bool openFile);

  TRallypointController& controller_;
  std::string cacheFile_;
  int32_t seconds_ = 0;
  int sortColumn_ = -1;
  bool sortDescending_ = false;
  std::unique_ptr<TLobbyFetcher> fetcher_;
  std::thread worker_;
  std::atomic<bool> finished_{true};
};

// The search page for the window's page area (the openers table's searchPage).
QWidget* MakeSearchPage(QWidget* parent, TRallypointController& controller);

}  // namespace rp
