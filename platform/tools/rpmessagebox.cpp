// Shows one message box for code that runs inside a game and waits until it is closed:
//   rpmessagebox [--icon information|warning|error] [--screenshot FILE] CAPTION TEXT
// The text is Windows-1252, line breaks as carriage returns. --screenshot saves the box as PNG
// and closes it (tests look at it without a person).
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"

int main(int argc, char** argv) {
  std::string icon = "error", screenshot, caption, text;
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts("Usage: rpmessagebox [--icon information|warning|error] [--screenshot FILE] CAPTION TEXT");
      return 0;
    }
    if (a == "--icon" && i + 1 < argc) {
      icon = argv[++i];
    } else if (a == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (plain == 0) {
      caption = a, ++plain;
    } else if (plain == 1) {
      text = a, ++plain;
    }
  }
  if (plain < 2) {
    std::fputs("rpmessagebox: caption and text are required (--help)\n", stderr);
    return 2;
  }
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  QApplication app(argc, argv);
  QMessageBox box(icon == "information" ? QMessageBox::Information
                  : icon == "warning"   ? QMessageBox::Warning
                                        : QMessageBox::Critical,
                  QString::fromStdString(rp::platform::Cp1252ToUtf8(caption)),
                  QString::fromStdString(rp::platform::Cp1252ToUtf8(text)), QMessageBox::Ok);
  box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
  box.setWindowModality(Qt::ApplicationModal);
  if (!screenshot.empty()) {
    QTimer::singleShot(300, &box, [&] {
      box.grab().save(QString::fromStdString(screenshot), "PNG");
      box.accept();
    });
  }
  box.exec();
  return 0;
}
