/*
 * Checks how hotkey text typed by a user is read: which spellings are accepted and the accelerator
 * text each one gives, and which are refused and with what message. Both tests go through
 * validate_hotkey, which yields either a hotkey or an error text.
 */
#include "tavik/foundation/hotkey.h"

#include <gtest/gtest.h>

namespace tavik::foundation {
namespace {

// The accelerator lists modifiers in a fixed order, so "Super+Shift+Space" gives Shift before
// Super, and a repeated modifier counts once, as in "Alt+Alt+Digit7". Letter case and white space
// around tokens make no difference.
TEST(RecordHotkeyText, AcceptedTextsAndTheirAccelerators) {
  const struct {
    const char* text;
    const char* accelerator;
  } cases[] = {
      {"Control+Alt+R", "<Control><Alt>r"},
      {"control + alt + r", "<Control><Alt>r"},
      {"Control+Alt+Enter", "<Control><Alt>Return"},
      {"Super+Shift+Space", "<Shift><Super>space"},
      {"Ctrl+NumpadAdd", "<Control>KP_Add"},
      {"Control+MediaPlayPause", "<Control>XF86AudioPlay"},
      {"CmdOrCtrl+Shift+KeyK", "<Control><Shift>k"},
      {"Alt+Alt+Digit7", "<Alt>7"},
      {"Option+F24", "<Alt>F24"},
      {"Command+Num5", "<Super>KP_5"},
      {"Shift+`", "<Shift>grave"},
      {"Control+ArrowUp", "<Control>Up"},
      {"Ctrl+AudioVolumeMute", "<Control>XF86AudioMute"},
      // Unicode white space round the tokens: no-break, ideographic, em,
      // line separator, next line.
      {"Control+\u00a0Alt\u3000+\u2003R\u2028", "<Control><Alt>r"},
      {"\u0085Shift\u202f+\u205fF9", "<Shift>F9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hotkey = validate_hotkey(c.text);
    // Ends the test on a refusal, because the hotkey is dereferenced on the next line.
    ASSERT_TRUE(hotkey) << hotkey.error();
    EXPECT_EQ(accelerator_text(*hotkey), c.accelerator);
  }
}

// Exact messages are compared, with the user's text quoted back unchanged, including its white
// space. A token made only of white space counts as empty.
TEST(RecordHotkeyText, RefusedTextsSayWhy) {
  const std::string invalid_format_of_control_alt =
      "Invalid hotkey format: \"Control+Alt\", an hotkey should have the modifiers first and only one main key, for "
      "example: \"Shift + Alt + K\"";
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"F9", "F9 needs a modifier (Control, Alt, Shift or Super)"},
      {"Control+Alt", invalid_format_of_control_alt},
      {"Control++R", "Found empty token while parsing hotkey: Control++R"},
      {"Control+\u00a0\u3000+R", "Found empty token while parsing hotkey: Control+\u00a0\u3000+R"},
      // A lone key is matched as it stands.
      {"\u00a0F9", "Couldn't identify \"\u00a0F9\" as a valid key"},
      {"Control+Alt+Plus", "Couldn't identify \"Plus\" as a valid key"},
      {"Control+F25", "Couldn't identify \"F25\" as a valid key"},
      {"", "Couldn't identify \"\" as a valid key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hotkey = validate_hotkey(c.text);
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error(), c.message);
  }
  // One text has the main key before the modifier, the other has two main keys. Only the opening
  // of the message is compared, enough to tell this refusal from the others.
  for (const char* text : {"R+Control", "Control+A+B"}) {
    SCOPED_TRACE(text);
    auto hotkey = validate_hotkey(text);
    ASSERT_FALSE(hotkey);
    EXPECT_TRUE(hotkey.error().starts_with("Invalid hotkey format: \"")) << hotkey.error();
  }
}

}  // namespace
}  // namespace tavik::foundation
