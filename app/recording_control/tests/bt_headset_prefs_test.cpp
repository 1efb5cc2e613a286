// Bluetooth headset pins and the card profile they choose. The test
// daemon has no Bluetooth, so the choice runs on card descriptions as the
// server reports them (PipeWire's and PulseAudio's profile names).

#include "tavik/recording_control/bt_headset_prefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recording_control {
namespace {

using audio_engine::BtCard;
using audio_engine::CardProfile;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs in a fresh profile folder: loading before the first pin must give an empty set, not a
// failure.
TEST(BtCodecPrefs, APinIsWrittenOnceInTheFilesForm) {
  testing::TempDir profile;
  const auto path = bt_prefs_path(profile.path());
  EXPECT_EQ(path.parent_path(), profile.path());
  EXPECT_TRUE(path.filename().string().starts_with("bt_codec_prefs.")) << path;
  EXPECT_TRUE(load_bt_prefs(profile.path()).empty());

  pin_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF");
  // Compared character by character: two spaces of indent, the codec in lower case and no newline
  // at the end.
  EXPECT_EQ(read_file(path), "{\n  \"AA_BB_CC_DD_EE_FF\": \"cvsd\"\n}");
  // The same pin again leaves the file alone.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Setting the time back by an hour makes a rewrite visible: it would move the time to now, even
  // where file times are coarse.
  std::filesystem::last_write_time(path, old_time);
  pin_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF");
  EXPECT_EQ(std::filesystem::last_write_time(path), old_time);

  pin_cvsd(profile.path(), "11_22_33_44_55_66");
  // The second pin is added to the first. Rewriting the file with only the new headset would lose
  // the older pin.
  EXPECT_EQ(load_bt_prefs(profile.path()),
            (BtCodecPrefs{{"11_22_33_44_55_66", "cvsd"}, {"AA_BB_CC_DD_EE_FF", "cvsd"}}));
}

// Covers what pin_cvsd does with contents it did not write: a different value for the same
// headset, then text that is not a valid set of pins.
TEST(BtCodecPrefs, AnotherValueIsReplacedAndADamagedFileReadsAsEmpty) {
  testing::TempDir profile;
  const auto path = bt_prefs_path(profile.path());
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // pin_cvsd reads it. The upper-case "CVSD" does not count as the pin and ends up as "cvsd".
  std::ofstream(path) << R"({"A_B": "CVSD"})";
  pin_cvsd(profile.path(), "A_B");
  EXPECT_EQ(load_bt_prefs(profile.path()), (BtCodecPrefs{{"A_B", "cvsd"}}));

  // A number as codec, an array instead of an object, stray text after the object, and an object
  // cut short. The third holds a well-formed pin for "A", yet the whole file still reads as empty:
  // no part of a damaged file is kept.
  for (const char* damaged : {R"({"A": 1})", "[]", R"({"A": "cvsd"} x)", "{"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(path, std::ios::trunc) << damaged;
    EXPECT_TRUE(load_bt_prefs(profile.path()).empty());
  }
  // The loop leaves "{" in the file. The new pin starts from an empty set and replaces that text,
  // so the result holds "B" alone.
  pin_cvsd(profile.path(), "B");
  EXPECT_EQ(read_file(path), "{\n  \"B\": \"cvsd\"\n}");
}

// The stem is the key of a pin, so the spellings of one address must all give the same text. For
// "bluez_input.aa:bb:cc:dd:ee:ff.0" the prefix and the ".0" go, colons become underscores and
// letters turn upper case. A node that is not Bluetooth, or has nothing after the prefix, has no
// stem.
TEST(BtCodecPrefs, TheStemOfANode) {
  const struct {
    const char* node;
    std::optional<std::string> stem;
  } cases[] = {
      {"bluez_input.aa:bb:cc:dd:ee:ff.0", "AA_BB_CC_DD_EE_FF"},
      {"bluez_output.aa:bb:cc:dd:ee:ff.1", "AA_BB_CC_DD_EE_FF"},
      {"bluez_card.AA_BB_CC_DD_EE_FF", "AA_BB_CC_DD_EE_FF"},
      {"bluez_source.AA_BB_CC_DD_EE_FF.handsfree_head_unit", "AA_BB_CC_DD_EE_FF"},
      {"bluez_sink.aa_bb_cc_dd_ee_ff.a2dp_sink", "AA_BB_CC_DD_EE_FF"},
      {"alsa_input.pci-0000_00_1f.3.analog-stereo", std::nullopt},
      {"bluez_source.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(bt_stem_of_node(c.node), c.stem);
  }
}

// A headset as PipeWire describes it: A2DP playback, the headset profile
// with mSBC (preferred by priority) and with CVSD.
BtCard pipewire_card(std::string active) {
  // The CVSD profile has 19 against 20 for the plain headset profile, so taking the highest number
  // would give mSBC. Only the CVSD entry names its codec, in both its name and its description.
  return BtCard{"bluez_card.AA_BB_CC_DD_EE_FF",
                "AA_BB_CC_DD_EE_FF",
                std::move(active),
                {
                    {"off", "Off", 0, 0, 0, true},
                    {"a2dp-sink", "High Fidelity Playback (A2DP Sink)", 18, 1, 0, true},
                    {"headset-head-unit-cvsd", "Headset Head Unit (HSP/HFP, codec CVSD)", 19, 1, 1, true},
                    {"headset-head-unit", "Headset Head Unit (HSP/HFP)", 20, 1, 1, true},
                }};
}

// The same headset as PulseAudio describes it: no codec in the names.
BtCard pulseaudio_card(std::string active, bool a2dp_available = true) {
  // Profile names use underscores here and hyphens in the PipeWire card, so a choice tied to one
  // spelling would miss the other. The a2dp_available argument changes the A2DP entry alone.
  return BtCard{"bluez_card.11_22_33_44_55_66",
                "11_22_33_44_55_66",
                std::move(active),
                {
                    {"a2dp_sink", "High Fidelity Playback (A2DP Sink)", 40, 1, 0, a2dp_available},
                    {"headset_head_unit", "Headset Head Unit (HSP/HFP)", 30, 1, 1, true},
                    {"off", "Off", 0, 0, 0, true},
                }};
}

// No value means the card is left as it is, whether it is already right, has no suitable profile,
// is off or is not pinned. A pinned headset leaves A2DP only while its own microphone records,
// since A2DP here has no microphone side.
TEST(BtProfileChoice, APinnedHeadsetPlaysInFullQualityUnlessItsMicrophoneRecords) {
  const struct {
    const char* name;
    BtCard card;
    bool mic_in_use;
    bool pinned;
    std::optional<std::string> chosen;
  } cases[] = {
      {"not pinned: left alone", pipewire_card("headset-head-unit"), false, false, std::nullopt},
      {"not pinned, its mic records: left alone", pipewire_card("a2dp-sink"), true, false, std::nullopt},
      {"pinned, another mic records: back to A2DP", pipewire_card("headset-head-unit"), false, true, "a2dp-sink"},
      {"pinned, already on A2DP", pipewire_card("a2dp-sink"), false, true, std::nullopt},
      {"pinned, switched off by the user", pipewire_card("off"), false, true, std::nullopt},
      {"pinned, its mic records on mSBC: CVSD", pipewire_card("headset-head-unit"), true, true,
       "headset-head-unit-cvsd"},
      {"pinned, its mic records on CVSD", pipewire_card("headset-head-unit-cvsd"), true, true, std::nullopt},
      {"pinned, its mic records, on A2DP: the CVSD headset profile", pipewire_card("a2dp-sink"), true, true,
       "headset-head-unit-cvsd"},
      {"PulseAudio, pinned, another mic records", pulseaudio_card("headset_head_unit"), false, true, "a2dp_sink"},
      {"PulseAudio, pinned, A2DP unavailable", pulseaudio_card("headset_head_unit", false), false, true, std::nullopt},
      {"PulseAudio, pinned, its mic records: no CVSD profile to pick", pulseaudio_card("headset_head_unit"), true, true,
       std::nullopt},
      {"PulseAudio, pinned, its mic records, on A2DP", pulseaudio_card("a2dp_sink"), true, true, "headset_head_unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On the PulseAudio card with its microphone in use, A2DP gives "headset_head_unit" because
    // some headset profile is needed to record. Already on that profile the answer is empty, as
    // there is no CVSD entry to move to.
    EXPECT_EQ(choose_bt_profile(c.card, c.mic_in_use, c.pinned), c.chosen);
  }
}

// The card list and the switch are passed in as functions, so the whole path from the pins file to
// the switch runs without a sound server.
TEST(BtProfileChoice, ARecordingStartSwitchesOnlyPinnedCards) {
  testing::TempDir profile;
  std::vector<std::pair<std::string, std::string>> switched;
  BtCardAccess cards;
  cards.list = [] {
    return audio_engine::AudioResult<std::vector<BtCard>>(
        std::vector{pipewire_card("headset-head-unit"), pulseaudio_card("headset_head_unit")});
  };
  // Records the request instead of switching a card and reports success. The cards in the list
  // never change, so each apply starts from the headset profile again.
  cards.set = [&](const std::string& card, const std::string& p) -> audio_engine::AudioResult<void> {
    switched.emplace_back(card, p);
    return {};
  };
  // No pins: the cards are not even listed.
  bool listed = false;
  // A copy, so that its list function can call the one in cards. Replacing the function in cards
  // itself would make it call itself without end.
  BtCardAccess counting = cards;
  counting.list = [&] {
    listed = true;
    return cards.list();
  };
  apply_bt_headset_prefs(profile.path(), "alsa_input.usb-mic", counting);
  EXPECT_FALSE(listed);

  pin_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF");
  // The USB microphone records, so the pinned headset goes back to A2DP. The PulseAudio card is in
  // the same list and also on its headset profile, but it has no pin and gets no switch.
  apply_bt_headset_prefs(profile.path(), "alsa_input.usb-mic", cards);
  EXPECT_EQ(switched,
            (std::vector<std::pair<std::string, std::string>>{{"bluez_card.AA_BB_CC_DD_EE_FF", "a2dp-sink"}}));
  // The vector collects over calls; without this the next comparison would also see the A2DP
  // switch.
  switched.clear();
  // The node is written with lower-case letters and colons, the pin with upper-case letters and
  // underscores. They must be recognised as the same headset for the CVSD profile to be chosen.
  apply_bt_headset_prefs(profile.path(), "bluez_input.aa:bb:cc:dd:ee:ff.0", cards);
  EXPECT_EQ(
      switched,
      (std::vector<std::pair<std::string, std::string>>{{"bluez_card.AA_BB_CC_DD_EE_FF", "headset-head-unit-cvsd"}}));
}

TEST(BtCards, TheTestDaemonHasNoBluetoothCards) {
  REQUIRE_PULSE_DAEMON();
  auto cards = audio_engine::list_bluetooth_cards();
  // Having no cards is a success with an empty list, not an error. The check stops the test here
  // on failure because the next line reads the list.
  ASSERT_TRUE(cards) << cards.error().to_string();
  EXPECT_TRUE(cards->empty());
  // Switching a card that does not exist must come back as an error.
  auto set = audio_engine::set_card_profile("bluez_card.00_00_00_00_00_00", "a2dp_sink");
  EXPECT_FALSE(set);
}

}  // namespace
}  // namespace tavik::recording_control
