#pragma once
// Typing into windows: key messages posted to one window with the pauses of a person typing, and
// the SendKeys notation typed into the foreground window.
//
// SendKeys notation: plain characters type themselves (capitals and shifted symbols with Shift);
// "+" Shift, "^" Control, "%" Alt apply to the next key or to a group in parentheses, "+(ab)";
// "~" and "{enter}" are Enter; named keys in braces, without regard to case: {enter} {tab} {esc}
// {escape} {bs} {bksp} {backspace} {del} {delete} {ins} {insert} {home} {end} {pgup} {pgdn} {up}
// {down} {left} {right} {break} {capslock} {numlock} {scrolllock} {prtsc} {help} {f1}..{f16}
// {add} {subtract} {multiply} {divide} {space}; a literal special character in braces: {+} {^} {%} {~}
// {(} {)} {{} {}}; a repeat count after a blank: {left 3}, {a 5}.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/keys.h"

namespace rp::platform {

class SendKeysError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One key going down or up.
struct KeyEvent {
  Key key;
  bool down = true;
  bool operator==(const KeyEvent&) const = default;
};

// Parses the notation into key events in order. Throws SendKeysError naming the fault and its
// position for an unclosed "{" or "(", an unknown key name, a bad repeat count, a stray ")".
std::vector<KeyEvent> ParseSendKeys(const std::string& keys);

// The pauses while typing, in milliseconds (tests use zeros).
struct TypingDelays {
  uint32_t downToUp = 20;      // between a key's down and up
  uint32_t afterKey = 150;     // after a key's up
  uint32_t shiftToKey = 20;    // between Shift down and the character's down
};

// Posts each character to the window: Shift down when needed, key down, key up, Shift up, with
// the delays; the messages carry scan codes and the lParam bits of real key messages. A
// character the layout has no key for is posted as WM_CHAR. Returns false when the window is gone.
bool TypeText(const Desktop& desktop, HWND hwnd, const std::string& text,
              const TypingDelays& delays = TypingDelays{});

// Types the notation into the foreground window (key-downs and key-ups posted, WM_SYSKEYDOWN and
// WM_SYSKEYUP while Alt is held, `pauseMs` after each key-up). Throws SendKeysError for bad
// notation (before anything is typed) and when there is no foreground window.
void SendKeys(const Desktop& desktop, const std::string& keys, uint32_t pauseMs = 0);

// Posts the events to one window.
bool PostKeyEvents(const Desktop& desktop, HWND hwnd, const std::vector<KeyEvent>& events,
                   uint32_t pauseMs = 0);

}  // namespace rp::platform
