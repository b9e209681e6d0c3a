/*
 * Builds a fixed-size about box: a label covering the whole dialog shows a picture painted in
 * code, and three bold labels plus a read-only acknowledgements box lie over it. On the first show
 * the version, read from the running executable, is appended to the first label, with "Unknown"
 * when that fails. An event filter on the picture and the labels accepts the dialog on a mouse
 * release, so a click anywhere but the text box closes it.
 */
#include "favorites/ui/dialogAbout.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRadialGradient>

#include "platform/paths.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"
#include "shared/compVtlVersionInfo.h"

namespace rp {

const char* const TAboutDialog::kAcknowledgements =
    "Rallypoint is built on the work of others. Our thanks to:\n"
    "\n"
    "Qt 6 (Widgets, WebEngine) - The Qt Company and contributors, LGPL 3\n"
    "libxml2 and libxslt - Daniel Veillard and contributors, MIT licence\n"
    "libcurl - Daniel Stenberg and contributors, curl licence\n"
    "zlib - Jean-loup Gailly and Mark Adler, zlib licence\n"
    "OpenSSL - The OpenSSL Project, Apache licence 2.0\n"
    "cpp-httplib - Yuji Hirose, MIT licence\n"
    "SQLite - public domain\n"
    "Duktape - Sami Vaarala and contributors, MIT licence\n"
    "gumbo - Google, Apache licence 2.0\n"
    "GoogleTest and Google Benchmark - Google, BSD licence\n"
    "\n"
    "Stormline and Gridmoor are names of their owners; Rallypoint is a companion program "
    "made by players for players.";

// Every coordinate is a fraction of width and height, so any size gives the same scene. Layers are
// painted back to front: sky, a sun glow fading to transparent, the ridge, then pole and flag. At
// 330 by 269 the pole stands at (204.6, 215.2) and rises 59.18 pixels.
QPixmap TAboutDialog::Picture(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Dusk over a ridge, a rally flag on the hill.
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(18, 32, 58));
  sky.setColorAt(0.55, QColor(96, 120, 150));
  sky.setColorAt(1, QColor(214, 170, 110));
  p.fillRect(pixmap.rect(), sky);
  QRadialGradient sun(width * 0.78, height * 0.62, height * 0.35);
  sun.setColorAt(0, QColor(255, 228, 170, 200));
  sun.setColorAt(1, QColor(255, 228, 170, 0));
  p.fillRect(pixmap.rect(), sun);
  QPainterPath ridge;
  ridge.moveTo(0, height);
  ridge.lineTo(0, height * 0.86);
  ridge.cubicTo(width * 0.25, height * 0.74, width * 0.45, height * 0.92, width * 0.62, height * 0.80);
  ridge.cubicTo(width * 0.78, height * 0.70, width * 0.9, height * 0.84, width, height * 0.78);
  ridge.lineTo(width, height);
  p.fillPath(ridge, QColor(34, 40, 36));
  // The pole's foot is the end point of the first ridge curve, so it stands exactly on the ridge
  // line.
  const QPointF pole(width * 0.62, height * 0.80);
  p.setPen(QPen(QColor(20, 20, 20), 2));
  p.drawLine(pole, pole - QPointF(0, height * 0.22));
  // A triangle from the pole top to a tip 9% of the width to the right and 3% of the height lower,
  // then back to the pole 6% below its top.
  QPainterPath flag;
  flag.moveTo(pole - QPointF(0, height * 0.22));
  flag.lineTo(pole - QPointF(-width * 0.09, height * 0.19));
  flag.lineTo(pole - QPointF(0, height * 0.16));
  p.fillPath(flag, QColor(190, 40, 40));
  return pixmap;
}

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TAboutDialog");
  setWindowTitle("About Rallypoint");
  setFixedSize(330, 269);
  // Created before the labels and the memo, so as an earlier sibling it is painted beneath them.
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, 330, 269);
  Image1->setScaledContents(true);
  // Each label gets a bold pixel-sized font and teal text on a transparent background so the
  // picture shows through. It is sized to its text and sends its events through this dialog's
  // filter.
  auto label = [this](const char* name, int x, int y, int pixels, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    QFont f("MS Sans Serif");
    f.setPixelSize(pixels);
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: teal; background: transparent;");
    l->move(x, y);
    l->adjustSize();
    l->installEventFilter(this);
    return l;
  };
  // The bare text "Rallypoint v" is also the marker showEvent looks for before appending the
  // version.
  Label1 = label("Label1", 4, 40, 19, "Rallypoint v");
  Label3 = label("Label3", 4, 66, 12, "Copyright (c) Rallypoint developers.");
  Label5 = label("Label5", 4, 86, 12, "Free to use; see the acknowledgements.");
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(4, 112, 319, 149);
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setPlainText(kAcknowledgements);
  // Memo1 gets no filter, so clicks inside the acknowledgements do not close the dialog.
  Image1->installEventFilter(this);
  platform::ApplyTranslucent(this);
}

// The version is added only while the label still holds the bare marker, so a second show does not
// append it twice; the picture is repainted at each show.
void TAboutDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (Label1->text() == "Rallypoint v") {
    TVtlVersionInfo version;
    try {
      version.SetFileName(platform::ExecutablePath());
      Label1->setText(Label1->text() + platform::ToQString(version.StringValue("FileVersion")));
    } catch (const EVtlVersionInfo&) {
      Label1->setText(Label1->text() + "Unknown");
    }
    Label1->adjustSize();
  }
  Image1->setPixmap(Picture(330, 269));
  // Centres the dialog on its parent: for a parent centre of (500, 400) it moves to (336, 266),
  // since a 330 by 269 rect's centre is (164, 134).
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
}

// Only a mouse release over the picture or one of the three labels counts; it accepts the dialog
// and is consumed, and all other events go on to the default handling.
bool TAboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      (watched == Image1 || watched == Label1 || watched == Label3 || watched == Label5)) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace rp
