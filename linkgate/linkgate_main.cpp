// linkgate: started by the desktop as "linkgate -- URL" for the join-link schemes; --register and
// --unregister make it their handler or remove it.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "linkgate/linkgate_core.h"
#include "platform/common_options.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace {

using namespace rp;
using namespace rp::linkgate;

// Lists four commands (--register, --unregister, --response-page, --help) and the options that
// main parses below; --version is left to HandleCommonOptions, which runs before main's own loop.
// Printed on stdout for --help, and on stderr when no URL and no command are given.
const char* const kUsage =
    "Usage: linkgate [OPTIONS] -- URL\n"
    "       linkgate --register | --unregister | --response-page\n"
    "\n"
    "Handles the join links of web pages for Rallypoint: zarn2:, zarn3:, zarn4:, zarn5: links make\n"
    "the game join the server (after a confirmation), zarn23chat: links open Rallypoint Chat on a\n"
    "channel, ofpjoin: links start Operation Flashpoint on a server. The desktop starts it.\n"
    "\n"
    "  --register          make linkgate the handler of the join-link schemes: a .desktop entry in\n"
    "                      $XDG_DATA_HOME/applications, made the default with xdg-mime\n"
    "  --unregister        remove the entry and the associations that name it\n"
    "  --response-page     print the page the handler answers a browser with\n"
    "  --start-delay MS    wait before the first key typed into the game (default 8000)\n"
    "  --key-delay MS      wait between the keys (default 3000)\n"
    "  -y, --yes           answer the confirmation with yes (scripts)\n"
    "  -h, --help          this text;  --version: the program's version\n"
    "\n"
    "Without a display the confirmation is asked on the terminal (y/N). RALLYPOINT_DEBUG=1 shows\n"
    "the handler's debug lines on stderr.\n";

// Answers the handler's questions in one of three ways. When yes is set, every confirmation is
// yes. When useWindow is set, Qt message boxes are shown. Otherwise the question is asked on the
// terminal. Error also writes each message to stderr when a box is shown, so that scripts still
// see it.
class TQuestions : public IUserQuestions {
 public:
  bool useWindow = false;
  bool yes = false;
  bool Confirm(const std::string& caption, const std::string& text) override {
    if (yes) return true;
    if (useWindow) {
      QMessageBox box(QMessageBox::Question, platform::ToQString(caption), Text(text),
                      QMessageBox::Yes | QMessageBox::No);
      box.setObjectName("ConfirmBox");
      return box.exec() == QMessageBox::Yes;
    }
    // The prompt goes to stderr, which leaves stdout for command output. At end of input, for
    // example with stdin from /dev/null, getline fails and the link counts as declined.
    std::cerr << caption << ": " << Plain(text) << " [y/N] " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    line = platform::LowerCase(platform::Trim(line));
    // After trimming and lower-casing, only "y" or "yes" is a yes. An empty line or anything else
    // is a no.
    return line == "y" || line == "yes";
  }
  void Error(const std::string& text) override {
    if (useWindow) {
      // The unknown-protocol message gets the question icon; every other error gets the critical
      // icon.
      QMessageBox box(text == kUnknownProtocol ? QMessageBox::Question : QMessageBox::Critical, "Rallypoint",
                      Text(text), QMessageBox::Ok);
      box.exec();
    }
    std::cerr << "linkgate: " << Plain(text) << "\n";
  }

 private:
  // The handler's messages break lines with "\r" (the confirmation texts hold "\r\r"), so the
  // dialog gets "\n" instead.
  static QString Text(const std::string& text) {
    QString t = platform::ToQString(text);
    t.replace('\r', '\n');
    return t;
  }
  // For the terminal, line breaks become spaces, so "Link\r\rAre" prints as "Link  Are". The text
  // is then turned from Cp1252 back to UTF-8, because the URL was converted to Cp1252 before the
  // handler saw it.
  static std::string Plain(std::string text) {
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    return platform::Cp1252ToUtf8(text);
  }
};

// A display counts only when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::HandleCommonOptions(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string url, command;
  TRunOptions options;
  TQuestions questions;
  // Options may come in any order. A later command replaces an earlier one, and --help returns at
  // once wherever it stands.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--register" || a == "--unregister" || a == "--response-page") {
      command = a;
    } else if ((a == "--start-delay" || a == "--key-delay") && i + 1 < args.size()) {
      (a == "--start-delay" ? options.startDelayMs : options.keyDelayMs) = platform::StrToIntDef(args[++i], 0);
    } else if (a == "-y" || a == "--yes") {
      questions.yes = true;
    } else if (a == "--") {
      // Only the argument right after "--" is the URL, so a second one is refused with exit code
      // 2. A "--" at the very end leaves the URL empty, which ends in the usage text.
      if (i + 1 < args.size()) url = args[++i];
      if (i + 1 < args.size()) {
        std::fprintf(stderr, "linkgate: one URL only\n");
        return 2;
      }
    } else if (url.empty() && a.rfind("-", 0) != 0) {
      url = a;
    } else {
      std::fprintf(stderr, "linkgate: unknown argument: %s\nTry 'linkgate --help'.\n", a.c_str());
      return 2;
    }
  }
  // Commands run before the URL is checked, so they need no URL. A failure raised while
  // registering ends with exit code 1.
  try {
    if (command == "--register") {
      Register(platform::ExecutablePath());
      // Prints the entry's full path, which is made from ApplicationsFolder and the fixed entry
      // name.
      std::printf("Registered %s for the join-link schemes\n", (ApplicationsFolder() + "/" + kDesktopEntryName).c_str());
      return 0;
    }
    if (command == "--unregister") {
      Unregister();
      std::printf("Unregistered the join-link schemes\n");
      return 0;
    }
    if (command == "--response-page") {
      std::printf("%s\n", ResponsePage(kProductSite).c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "linkgate: %s\n", e.what());
    return 1;
  }
  if (url.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  questions.useWindow = HasDisplay();
  // The QApplication is created only with a display and must exist before any QMessageBox. The
  // unique_ptr keeps it alive until main returns.
  std::unique_ptr<QApplication> app;
  if (questions.useWindow) {
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName("Rallypoint");
  }
  options.dataFolder = RallydeskDataFolder();
  // The link is passed to RunLink as Cp1252, and Plain converts the messages back to UTF-8 for
  // printing.
  TRunResult r = RunLink(platform::Utf8ToCp1252(url), questions, options);
  platform::DebugOutput("TZarn2ProtocolHandler.Destroy");
  // Exit code 1 covers declined, unknown and failed links. Exit code 0 covers a join, a join page
  // only, or a started program.
  switch (r) {
    case TRunResult::Declined: return 1;
    case TRunResult::Unknown:
    case TRunResult::Failed: return 1;
    default: return 0;
  }
}
