#include "platform/sendkeys.h"

#include "platform/wine_desktop.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/clock.h"
#include "platform/text.h"

namespace rp::platform {

namespace {

constexpr uint8_t kVkCancel = 0x03;  // the Break key

const std::map<std::string, uint8_t>& NamedKeys() {
  static const std::map<std::string, uint8_t> keys = [] {
    std::map<std::string, uint8_t> m = {
        {"enter", VK_RETURN},     {"tab", VK_TAB},         {"esc", VK_ESCAPE},
        {"escape", VK_ESCAPE},    {"bs", VK_BACK},         {"bksp", VK_BACK},
        {"backspace", VK_BACK},   {"del", VK_DELETE},      {"delete", VK_DELETE},
        {"ins", VK_INSERT},       {"insert", VK_INSERT},   {"home", VK_HOME},
        {"end", VK_END},          {"pgup", VK_PRIOR},      {"pgdn", VK_NEXT},
        {"up", VK_UP},            {"down", VK_DOWN},       {"left", VK_LEFT},
        {"right", VK_RIGHT},      {"break", kVkCancel},    {"capslock", VK_CAPITAL},
        {"numlock", VK_NUMLOCK},  {"scrolllock", VK_SCROLL}, {"prtsc", VK_SNAPSHOT},
        {"help", VK_HELP},        {"add", VK_ADD},         {"subtract", VK_SUBTRACT},
        {"multiply", VK_MULTIPLY}, {"divide", VK_DIVIDE},  {"space", VK_SPACE},
    };
    for (int i = 1; i <= 16; ++i) m["f" + std::to_string(i)] = static_cast<uint8_t>(VK_F1 + i - 1);
    return m;
  }();
  return keys;
}

Key NamedKey(uint8_t vk) {
  if (vk == kVkCancel) return Key{kVkCancel, 0x46, true};
  return KeyForVirtualKey(vk);
}

// Builds the event list, keeping track of which modifiers are down.
class Builder {
 public:
  std::vector<KeyEvent> events;

  bool Held(uint8_t vk) const { return std::find(held_.begin(), held_.end(), vk) != held_.end(); }

  // Presses the modifiers not yet down; returns those it pressed.
  std::vector<uint8_t> Press(const std::vector<uint8_t>& mods) {
    std::vector<uint8_t> pressed;
    for (uint8_t vk : mods) {
      if (Held(vk) || std::find(pressed.begin(), pressed.end(), vk) != pressed.end()) continue;
      events.push_back({KeyForVirtualKey(vk), true});
      held_.push_back(vk);
      pressed.push_back(vk);
    }
    return pressed;
  }

  void Release(const std::vector<uint8_t>& pressed) {
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
      events.push_back({KeyForVirtualKey(*it), false});
      held_.erase(std::find(held_.begin(), held_.end(), *it));
    }
  }

  void Tap(const Key& key, std::vector<uint8_t> mods, int count) {
    auto pressed = Press(mods);
    for (int i = 0; i < count; ++i) {
      events.push_back({key, true});
      events.push_back({key, false});
    }
    Release(pressed);
  }

 private:
  std::vector<uint8_t> held_;
};

[[noreturn]] void Fail(const std::string& what, size_t pos) {
  throw SendKeysError("Invalid key text: " + what + " at position " + std::to_string(pos + 1));
}

}  // namespace

std::vector<KeyEvent> ParseSendKeys(const std::string& keys) {
  Builder b;
  std::vector<uint8_t> oneShot;                  // modifiers for the next key or group
  std::vector<std::vector<uint8_t>> groups;      // modifiers pressed by each open group

  auto charKey = [&](char c, size_t pos, int count) {
    auto ck = KeyForChar(c);
    if (!ck) Fail("character without a key", pos);
    std::vector<uint8_t> mods = oneShot;
    if (ck->shift) mods.push_back(VK_SHIFT);
    if (ck->control) mods.push_back(VK_CONTROL);
    b.Tap(ck->key, mods, count);
    oneShot.clear();
  };

  for (size_t i = 0; i < keys.size(); ++i) {
    const char c = keys[i];
    switch (c) {
      case '+': oneShot.push_back(VK_SHIFT); break;
      case '^': oneShot.push_back(VK_CONTROL); break;
      case '%': oneShot.push_back(VK_MENU); break;
      case '~':
        b.Tap(KeyForVirtualKey(VK_RETURN), oneShot, 1);
        oneShot.clear();
        break;
      case '(':
        groups.push_back(b.Press(oneShot));
        oneShot.clear();
        break;
      case ')':
        if (groups.empty()) Fail("\")\" without \"(\"", i);
        b.Release(groups.back());
        groups.pop_back();
        oneShot.clear();
        break;
      case '{': {
        // "{}}" names the brace itself, so the search for the closing one starts after it.
        size_t close = keys.find('}', i + 2);
        if (i + 1 >= keys.size() || close == std::string::npos) Fail("\"{\" without \"}\"", i);
        std::string body = keys.substr(i + 1, close - i - 1);
        int count = 1;
        size_t blank = body.rfind(' ');
        if (blank != std::string::npos && blank > 0) {
          std::string num = body.substr(blank + 1);
          if (num.empty() || num.size() > 5 || !std::all_of(num.begin(), num.end(), ::isdigit))
            Fail("bad repeat count \"" + num + "\"", i);
          count = std::stoi(num);
          body = body.substr(0, blank);
        }
        if (body.size() == 1) {
          charKey(body[0], i, count);
        } else {
          auto it = NamedKeys().find(LowerCase(body));
          if (it == NamedKeys().end()) Fail("unknown key name \"" + body + "\"", i);
          b.Tap(NamedKey(it->second), oneShot, count);
          oneShot.clear();
        }
        i = close;
        break;
      }
      default:
        charKey(c, i, 1);
        break;
    }
  }
  if (!groups.empty()) Fail("\"(\" without \")\"", keys.size() - 1);
  return b.events;
}

bool PostKeyEvents(const Desktop& desktop, HWND hwnd, const std::vector<KeyEvent>& events, uint32_t pauseMs) {
  bool alt = false, control = false;
  for (const auto& e : events) {
    if (e.key.vk == VK_MENU && e.down) alt = true;
    if (e.key.vk == VK_CONTROL) control = e.down;
    // While Alt is held (and Control is not) keys travel as system keys with the context bit.
    const bool sys = alt && !control;
    const uint32_t msg = e.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    const int32_t lParam = e.down ? KeyDownLParam(e.key, sys) : KeyUpLParam(e.key, sys);
    if (!desktop.PostMessage(hwnd, msg, e.key.vk, lParam)) return false;
    if (e.key.vk == VK_MENU && !e.down) alt = false;
    if (!e.down && pauseMs) SleepMs(pauseMs);
  }
  return true;
}

void SendKeys(const Desktop& desktop, const std::string& keys, uint32_t pauseMs) {
  auto events = ParseSendKeys(keys);
  HWND target = desktop.GetForegroundWindow();
  if (!target) throw SendKeysError("There is no foreground window to type into.");
  // A window of a program under Wine gets the keys as from the keyboard: Wine reads only its
  // active window's input from the X display.
  if (!(target & 1)) {
    WineDesktop* wine = WineDesktop::Get();
    if (!wine || !wine->TypeKeyEvents(events, pauseMs))
      throw SendKeysError("Unable to type into the window under Wine (no X display with XTest).");
    return;
  }
  if (!PostKeyEvents(desktop, target, events, pauseMs))
    throw SendKeysError("The foreground window went away while typing.");
}

bool TypeText(const Desktop& desktop, HWND hwnd, const std::string& text, const TypingDelays& delays) {
  const Key shift = KeyForVirtualKey(VK_SHIFT);
  for (char c : text) {
    auto ck = KeyForChar(c);
    if (!ck) {
      if (!desktop.PostMessage(hwnd, WM_CHAR, static_cast<unsigned char>(c), 1)) return false;
      SleepMs(delays.afterKey);
      continue;
    }
    if (ck->shift) {
      if (!desktop.PostMessage(hwnd, WM_KEYDOWN, VK_SHIFT, KeyDownLParam(shift))) return false;
      SleepMs(delays.shiftToKey);
    }
    if (!desktop.PostMessage(hwnd, WM_KEYDOWN, ck->key.vk, KeyDownLParam(ck->key))) return false;
    SleepMs(delays.downToUp);
    if (!desktop.PostMessage(hwnd, WM_KEYUP, ck->key.vk, KeyUpLParam(ck->key))) return false;
    if (ck->shift && !desktop.PostMessage(hwnd, WM_KEYUP, VK_SHIFT, KeyUpLParam(shift))) return false;
    SleepMs(delays.afterKey);
  }
  return true;
}

}  // namespace rp::platform
