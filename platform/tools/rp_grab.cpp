// rp_grab: saves the whole screen of the X display in $DISPLAY as a PNG. The screenshot script
// runs it inside the private display of xvfb-run.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(stderr, "Usage: rp_grab OUT.png\nSaves the screen of the display in $DISPLAY as a PNG.\n");
    return argc == 2 ? 0 : 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "rp_grab: no screen\n");
    return 1;
  }
  QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "rp_grab: unable to save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
