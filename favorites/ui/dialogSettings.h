#pragma once
// "Settings": the per-game settings of the favorites file and the locator address, four pages
// behind flat buttons, OK, Cancel and Download Config.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "favorites/unitSettings.h"
#include "shared/ui/compVtlSearchEdit.h"

namespace rp {

class TSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // configUrl: the locator's configuration download address (empty: not possible).
  TSettingsDialog(QWidget* parent, int32_t gameIndex, std::string favoritesPath, std::string configUrl,
                  std::string tablePath);
  void ShowPage(int index);
  // Handlers, public for the tests.
  void btnOKClick();
  void btnDownloadConfigClick();

  TVtlSearchEdit* eGridmoor;
  QLineEdit *eGamePassword, *eSquadPassword;
  QComboBox* cbSquadColor;
  QLineEdit *eFastServer, *eSlowServer, *eAutoRefresh;
  QCheckBox* cbAutoRefresh;
  QLineEdit *eUdpSendTimeout, *eUdpRecvTimeout, *eWebConnectTimeout, *eWebTransferTimeout;
  QLineEdit *eKeypresses, *eStartDelay, *eKeyDelay, *eCloseDelay;
  TVtlSearchEdit *eBrandingURL, *eFavServerURL;
  QCheckBox* cbFavoritesServerEnabled;
  QPushButton *btnOK, *btnCancel, *btnDownloadConfig;
  QToolButton* pageButtons[4];
  QStackedWidget* pages;

 private:
  void Fill(const TSettingsValues& v);
  TSettingsValues Values() const;

  int32_t gameIndex_;
  std::string path_, configUrl_, tablePath_;
};

}  // namespace rp
