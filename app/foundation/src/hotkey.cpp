/*
 * Turns hotkey text that a user typed into modifier flags and one X keysym name, and back into an
 * accelerator string. The text is split at "+", each piece is upper-cased and tried first as a
 * modifier, then as a key, through the patterned names and then the fixed table. Splitting and
 * lookup live in parse_hotkey; validate_hotkey adds the demand for at least one modifier, so a
 * caller that accepts bare keys uses the former. Failures come back as text that quotes the input.
 * Nothing here keeps state between calls.
 */
#include "tavik/foundation/hotkey.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "tavik/base/utf8.h"

namespace tavik::foundation {

namespace {

// One row of the fixed table. Lookup compares upper-cased input byte for byte, so a name holding a
// lower-case letter would never match; the keysym is case-sensitive and is passed on as written.
struct KeyName {
  std::string_view name;  // upper case
  std::string_view keysym;
};

// Every accepted key name with the keysym it grabs. Each key's W3C UI
// Events code is among its names (KEYA, DIGIT1, ARROWUP, NUMPADADD ...).
constexpr KeyName FIXED_KEYS[] = {
    {"`", "grave"},
    {"BACKQUOTE", "grave"},
    {"\\", "backslash"},
    {"BACKSLASH", "backslash"},
    {"[", "bracketleft"},
    {"BRACKETLEFT", "bracketleft"},
    {"]", "bracketright"},
    {"BRACKETRIGHT", "bracketright"},
    {",", "comma"},
    {"COMMA", "comma"},
    {"=", "equal"},
    {"EQUAL", "equal"},
    {"-", "minus"},
    {"MINUS", "minus"},
    {".", "period"},
    {"PERIOD", "period"},
    {"'", "apostrophe"},
    {"QUOTE", "apostrophe"},
    {";", "semicolon"},
    {"SEMICOLON", "semicolon"},
    {"/", "slash"},
    {"SLASH", "slash"},
    {"BACKSPACE", "BackSpace"},
    {"CAPSLOCK", "Caps_Lock"},
    {"ENTER", "Return"},
    {"SPACE", "space"},
    {"TAB", "Tab"},
    {"DELETE", "Delete"},
    {"END", "End"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"PAGEDOWN", "Page_Down"},
    {"PAGEUP", "Page_Up"},
    {"UP", "Up"},
    {"ARROWUP", "Up"},
    {"DOWN", "Down"},
    {"ARROWDOWN", "Down"},
    {"LEFT", "Left"},
    {"ARROWLEFT", "Left"},
    {"RIGHT", "Right"},
    {"ARROWRIGHT", "Right"},
    {"NUMLOCK", "Num_Lock"},
    {"NUMADD", "KP_Add"},
    {"NUMPLUS", "KP_Add"},
    {"NUMPADADD", "KP_Add"},
    {"NUMPADPLUS", "KP_Add"},
    {"NUMDECIMAL", "KP_Decimal"},
    {"NUMPADDECIMAL", "KP_Decimal"},
    {"NUMDIVIDE", "KP_Divide"},
    {"NUMPADDIVIDE", "KP_Divide"},
    {"NUMENTER", "KP_Enter"},
    {"NUMPADENTER", "KP_Enter"},
    {"NUMEQUAL", "KP_Equal"},
    {"NUMPADEQUAL", "KP_Equal"},
    {"NUMMULTIPLY", "KP_Multiply"},
    {"NUMPADMULTIPLY", "KP_Multiply"},
    {"NUMSUBTRACT", "KP_Subtract"},
    {"NUMPADSUBTRACT", "KP_Subtract"},
    {"ESC", "Escape"},
    {"ESCAPE", "Escape"},
    {"PRINTSCREEN", "Print"},
    {"SCROLLLOCK", "Scroll_Lock"},
    {"PAUSE", "Pause"},
    {"PAUSEBREAK", "Pause"},
    {"MEDIAPLAYPAUSE", "XF86AudioPlay"},
    {"MEDIAPLAY", "XF86AudioPlay"},
    {"MEDIAPAUSE", "XF86AudioPause"},
    {"MEDIASTOP", "XF86AudioStop"},
    {"MEDIATRACKNEXT", "XF86AudioNext"},
    {"MEDIATRACKPREV", "XF86AudioPrev"},
    {"MEDIATRACKPREVIOUS", "XF86AudioPrev"},
    {"VOLUMEDOWN", "XF86AudioLowerVolume"},
    {"AUDIOVOLUMEDOWN", "XF86AudioLowerVolume"},
    {"VOLUMEMUTE", "XF86AudioMute"},
    {"AUDIOVOLUMEMUTE", "XF86AudioMute"},
    {"VOLUMEUP", "XF86AudioRaiseVolume"},
    {"AUDIOVOLUMEUP", "XF86AudioRaiseVolume"},
};

// Letters, digits, function keys and keypad digits follow a pattern.
std::optional<std::string> patterned_keysym(std::string_view name) {
  // Gives what follows the prefix, which may be empty, or nothing when the name does not start
  // with it. The callers check the remainder themselves.
  const auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!name.starts_with(prefix)) return std::nullopt;
    return name.substr(prefix.size());
  };
  const auto single = [](std::string_view s, char lo, char hi) { return s.size() == 1 && s[0] >= lo && s[0] <= hi; };
  // Letters give the lower-case keysym, so "K" and "KEYK" both end as "k"; Shift is carried by its
  // own flag and not by the letter's case.
  if (single(name, 'A', 'Z')) return std::string(1, static_cast<char>(name[0] - 'A' + 'a'));
  if (auto r = rest_after("KEY"); r && single(*r, 'A', 'Z'))
    return std::string(1, static_cast<char>((*r)[0] - 'A' + 'a'));
  if (single(name, '0', '9')) return std::string(name);
  if (auto r = rest_after("DIGIT"); r && single(*r, '0', '9')) return std::string(*r);
  // "NUMPAD7" and "NUM7" both give "KP_7". Names such as "NUMADD" leave more than one digit here,
  // fall through, and are found in the fixed table.
  for (std::string_view prefix : {"NUMPAD", "NUM"}) {
    if (auto r = rest_after(prefix); r && single(*r, '0', '9')) return "KP_" + std::string(*r);
  }
  // A bare "F" never gets here, since the letter rule above has taken it. Two characters at most
  // keep n below 100, so it cannot overflow.
  if (auto r = rest_after("F"); r && !r->empty() && r->size() <= 2) {
    int n = 0;
    for (char c : *r) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // "F12" gives n = 12 and passes. "F05" is refused for its leading zero, "F0" likewise, and
    // "F25" for being past 24.
    if ((*r)[0] != '0' && n >= 1 && n <= 24) return "F" + std::string(*r);
  }
  return std::nullopt;
}

// Expects a name already in upper case. The patterned names and the table do not overlap, so the
// order of the two lookups does not change the result; a new table row should keep it that way.
std::optional<std::string> key_keysym(std::string_view upper) {
  if (auto k = patterned_keysym(upper)) return k;
  for (const auto& key : FIXED_KEYS) {
    if (key.name == upper) return std::string(key.keysym);
  }
  return std::nullopt;
}

// Changes ASCII letters only and ignores the locale. The bytes of a multi-byte UTF-8 character
// pass through untouched, so such a name simply finds no key.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string invalid_format(std::string_view text) {
  return fmt::format(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, for example: "
      "\"Shift + Alt + K\"",
      text);
}

// Applies a modifier name; false when the name is none.
bool apply_modifier(Hotkey& hotkey, std::string_view name) {
  // Setting a flag twice is harmless, so "Ctrl+Control+K" is accepted and equals "Ctrl+K".
  if (name == "ALT" || name == "OPTION") {
    hotkey.alt = true;
  } else if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "CMDORCONTROL" ||
             name == "COMMANDORCTRL" || name == "COMMANDORCONTROL") {
    hotkey.control = true;
  } else if (name == "SHIFT") {
    hotkey.shift = true;
  } else if (name == "SUPER" || name == "CMD" || name == "COMMAND") {
    hotkey.super = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// "Shift + Alt + K" gives three tokens, sets shift and alt, and ends with keysym "k". The plus key
// cannot be written as "+", which always separates; the keypad's has names such as "NUMADD". The
// error is meant to be shown as it is.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // For "Alt+K" the first plus is at 3, so the token is "Alt" and the next start is 4; the last
    // token runs to the end of the text. A trailing "+" leaves an empty last token, which is
    // refused below.
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Hotkey hotkey;
  // Modifiers are not tried here, so "Shift" alone is reported as an unknown key. Empty text also
  // arrives as one empty token and gets the same error.
  if (tokens.size() == 1) {
    // A lone key is matched as it stands, without trimming.
    auto keysym = key_keysym(upper(tokens[0]));
    if (!keysym) return std::unexpected(fmt::format("Couldn't identify \"{}\" as a valid key", tokens[0]));
    hotkey.keysym = std::move(*keysym);
    return hotkey;
  }
  bool have_key = false;
  for (std::string_view raw : tokens) {
    // Unicode white space, so that a no-break space pasted beside a "+"
    // counts as the space it looks like.
    const std::string_view token = base::trim_unicode_white(raw);
    if (token.empty()) return std::unexpected(fmt::format("Found empty token while parsing hotkey: {}", text));
    const std::string name = upper(token);
    // Checked before the modifiers, so that anything after the main key is refused: "K+Shift"
    // fails just as "A+B" does.
    if (have_key) return std::unexpected(invalid_format(text));
    if (apply_modifier(hotkey, name)) continue;
    auto keysym = key_keysym(name);
    if (!keysym) return std::unexpected(fmt::format("Couldn't identify \"{}\" as a valid key", token));
    hotkey.keysym = std::move(*keysym);
    have_key = true;
  }
  // Reached with modifiers only, as in "Ctrl+Shift".
  if (!have_key) return std::unexpected(invalid_format(text));
  return hotkey;
}

// A bare "F5" parses but is refused here. Parse errors are handed on unchanged.
std::expected<Hotkey, std::string> validate_hotkey(std::string_view text) {
  auto hotkey = parse_hotkey(text);
  if (!hotkey) return hotkey;
  if (!hotkey->alt && !hotkey->control && !hotkey->shift && !hotkey->super) {
    return std::unexpected(fmt::format("{} needs a modifier (Control, Alt, Shift or Super)", text));
  }
  return hotkey;
}

// Modifiers are written in a fixed order, whatever order the user typed: "Shift + Alt + K" and
// "Alt+Shift+K" both become "<Alt><Shift>k". Two hotkeys with equal fields therefore give equal
// text.
std::string accelerator_text(const Hotkey& hotkey) {
  std::string out;
  if (hotkey.control) out += "<Control>";
  if (hotkey.alt) out += "<Alt>";
  if (hotkey.shift) out += "<Shift>";
  if (hotkey.super) out += "<Super>";
  return out + hotkey.keysym;
}

}  // namespace tavik::foundation
