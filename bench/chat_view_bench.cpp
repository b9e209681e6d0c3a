// chat_view_bench [LINES] [RATE]: appends LINES chat lines (default 100000) at RATE lines per
// second (default 500, 0 = as fast as possible) to the chat frame, then the same lines to a
// QTextBrowser; prints lines per second, the longest gap of a 10 ms heartbeat timer (the event
// loop's worst stall) and the resident memory after the run. Offscreen unless a display is named.
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "parley/chat_view.h"
#include "parley/ui/frameChatHtml.h"

namespace {

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

std::string Line(int i) {
  return rp::ChatMessageHtml(i % 3 ? "bob" : "alice",
                             "line " + std::to_string(i) + " with <b>bold</b> text and http://example.org/" +
                                 std::to_string(i),
                             false, "alice");
}

struct Result {
  double linesPerSecond = 0;
  qint64 worstStallMs = 0;
  long rssKb = 0;
};

// Feeds `lines` lines at `rate` per second through `append`, in batches per 10 ms tick.
Result Run(int lines, int rate, const std::function<void(const std::string&)>& append,
           const std::function<void()>& settle) {
  QElapsedTimer clock, beat;
  clock.start();
  beat.start();
  qint64 worst = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    worst = std::max(worst, beat.restart());
  });
  heartbeat.start(10);
  int sent = 0;
  while (sent < lines) {
    int due = rate > 0 ? static_cast<int>(clock.elapsed() * rate / 1000) : sent + 200;
    for (; sent < due && sent < lines; ++sent) append(Line(sent));
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  settle();
  Result r;
  r.linesPerSecond = lines * 1000.0 / std::max<qint64>(1, clock.elapsed());
  r.worstStallMs = worst;
  malloc_trim(0);
  r.rssKb = ResidentKb();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::puts("Usage: chat_view_bench [LINES] [RATE]");
    return 0;
  }
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
  int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  int rate = argc > 2 ? std::atoi(argv[2]) : 500;
  QApplication app(argc, argv);
  long base = ResidentKb();
  {
    rp::TChatHtmlFrame frame;
    frame.resize(640, 480);
    frame.show();
    while (!frame.PageReady()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    Result r = Run(lines, rate, [&](const std::string& l) { frame.AppendHtml(l); },
                   [&] { frame.PageBodyHtml(); });  // the page has taken every line
    std::printf("chat frame:   %d lines, %.0f lines/s, worst stall %lld ms, resident %ld KiB (+%ld)\n", lines,
                r.linesPerSecond, static_cast<long long>(r.worstStallMs), r.rssKb, r.rssKb - base);
  }
  {
    long before = ResidentKb();
    QTextBrowser browser;
    browser.resize(640, 480);
    browser.show();
    std::vector<rp::TSmiley> none;
    Result r = Run(lines, rate, [&](const std::string& l) { browser.append(QString::fromStdString(rp::ChatParagraph(l, none))); },
                   [] {});
    std::printf("QTextBrowser: %d lines, %.0f lines/s, worst stall %lld ms, resident %ld KiB (+%ld)\n", lines,
                r.linesPerSecond, static_cast<long long>(r.worstStallMs), r.rssKb, r.rssKb - before);
  }
  return 0;
}
