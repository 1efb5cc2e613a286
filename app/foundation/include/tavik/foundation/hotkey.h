#pragma once
// The record hotkey's text: modifier names and one key name joined by "+",
// modifiers first ("Control+Alt+R"), compared without regard to case. This
// reads the text, checks it the way the settings command does, and turns
// it into the accelerator text of the desktop's key grabber
// ("<Control><Alt>r").
//
// Thread contract: pure, any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavik::foundation {

struct Hotkey {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool super = false;
  // The key's X keysym name ("r", "Return", "KP_Add", "XF86AudioPlay").
  std::string keysym;
  bool operator==(const Hotkey&) const = default;
};

// The text as a hotkey, or the parser's message: "Found empty token while
// parsing hotkey: {text}", the invalid-format message (no key, a token
// after the key), or a message naming an unknown token in double quotes.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text);

// parse_hotkey, then refuses a hotkey without a modifier: "{text} needs a
// modifier (Control, Alt, Shift or Super)".
std::expected<Hotkey, std::string> validate_hotkey(std::string_view text);

// The key grabber's accelerator text: "<Control>", "<Alt>", "<Shift>",
// "<Super>" in that order, then the keysym.
std::string accelerator_text(const Hotkey& hotkey);

}  // namespace tavik::foundation
