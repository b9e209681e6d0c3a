/*
 * Turns window messages into a wait for the start keys. WaitInStartMenu polls the desktop queue in
 * 50 ms steps and logs mouse messages through MouseMessageText. Every other message goes to a
 * KeyTranslator, and each character it yields is matched against the next start key with case
 * ignored. A quit or close message, or the stop flag, ends the wait early.
 */
#include "testbed/gamesim/start_menu.h"

#include <cctype>

#include "platform/keys.h"
#include "platform/mouse.h"

namespace rp::testbed {

std::string MouseMessageText(const platform::Message& m) {
  const char* what = m.message == platform::WM_MOUSEMOVE     ? "move"
                     : m.message == platform::WM_LBUTTONDOWN ? "down"
                     : m.message == platform::WM_LBUTTONUP   ? "up"
                                                             : nullptr;
  if (!what) return "";
  uint32_t l = static_cast<uint32_t>(m.lParam);
  // lParam carries x in its low 16 bits and y in its high 16, so 0x01800200 logs as "MOUSE move
  // 512 384".
  return std::string("MOUSE ") + what + " " + std::to_string(l & 0xFFFF) + " " + std::to_string(l >> 16);
}

bool WaitInStartMenu(platform::Desktop& desktop, const std::string& keys,
                     const std::function<void(const std::string&)>& log, const std::atomic<bool>& stop) {
  platform::KeyTranslator translator;
  size_t matched = 0;
  log("MENU waiting for " + keys);
  while (!stop && matched < keys.size()) {
    auto m = desktop.WaitMessage(50);
    if (!m) continue;
    if (m->message == platform::WM_QUIT || m->message == platform::WM_CLOSE) return false;
    if (std::string mouse = MouseMessageText(*m); !mouse.empty()) {
      log(mouse);
      continue;
    }
    auto c = translator.Feed(*m);
    if (!c) continue;
    log(std::string("MENU ") + *c);
    auto same = [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)); };
    if (same(*c, keys[matched])) {
      ++matched;
    } else {
      // On a mismatch the count restarts, but the character counts as a new first key when it
      // equals keys[0]. For keys "go", typing "ggo" still matches: g gives 1, the second g stays
      // at 1, and o gives 2.
      matched = same(*c, keys[0]) ? 1 : 0;
    }
  }
  // A stop set during the last wait returns false even when every key has matched.
  return !stop;
}

}  // namespace rp::testbed
