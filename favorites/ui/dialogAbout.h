#pragma once
// TAboutDialog: the about box. Our picture fills it; the version, two notices and the
// acknowledgements of the libraries the client is built on stand over it. A click on the picture
// or any label closes it.
#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace rp {

class TAboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutDialog(QWidget* parent = nullptr);
  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label3;
  QLabel* Label5;
  QPlainTextEdit* Memo1;

  // The picture, drawn by the program itself.
  static QPixmap Picture(int width, int height);
  static const char* const kAcknowledgements;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace rp
