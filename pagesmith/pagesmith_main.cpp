// pagesmith: the stats template editor.
#include <QApplication>
#include <cstring>
#include <iostream>

#include "pagesmith/ui/formTestTemplates.h"

// Help is checked before any QApplication exists, so printing the usage needs no display.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "usage: pagesmith [DATABASE [TEMPLATE]]\n"
                   "The stats template editor: open a stats database (SQLite), run a query, write an HTML\n"
                   "template with script and field tags, edit the style sheet and preview the page.\n"
                   "Its files (stats.css, _temp.fil, _temp.htm) live in $RALLYPOINT_HOME/pagesmith/.\n"
                   "For pages without a window see: pageforge --help\n";
      return 0;
    }
  }
  // Qt reads this attribute only when the application is constructed, so it has to come first.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  rp::TForm1 form;
  // The database opens before the template, and only as many as the arguments name.
  if (argc > 1) form.OpenDatabaseFile(QString::fromLocal8Bit(argv[1]));
  if (argc > 2) form.OpenTemplateFile(QString::fromLocal8Bit(argv[2]));
  form.show();
  return app.exec();
}
