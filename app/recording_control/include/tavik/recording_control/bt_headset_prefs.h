#pragma once
// Bluetooth headset preferences. Some headsets cannot keep their
// high-quality playback profile (A2DP) while their microphone is in use and
// drop to the hands-free codec, CVSD. When the recorder reports such a
// downshift, the headset is pinned to "cvsd" in a small per-machine file
// of the profile, "bt_codec_prefs.<machine id>.json" (plain, pretty, one
// member per device stem).
//
// What a pin changes: when a recording starts, a pinned headset whose
// microphone is not the recording's microphone is put back on its A2DP
// profile, so the user keeps hearing the meeting in full quality while the
// recording uses another microphone; a pinned headset whose microphone is
// recorded goes straight to its CVSD headset profile where the server
// offers one (the wide-band profile would fall back anyway). Headsets
// without a pin are left as the user set them.
//
// Thread contract: any thread; the file and the server calls block
// briefly.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/audio_engine/bt_cards.h"

namespace tavik::recording_control {

using BtCodecPrefs = std::map<std::string, std::string>;

std::filesystem::path bt_prefs_path(const std::filesystem::path& profile_dir);
// The pins; empty when the file is missing, unreadable or not one JSON
// object of string values.
BtCodecPrefs load_bt_prefs(const std::filesystem::path& profile_dir);
// Pins the stem to "cvsd", writing the file only when that changed it; a
// failed write is logged (target bt_prefs) and nothing else changes.
void pin_cvsd(const std::filesystem::path& profile_dir, std::string_view stem);

// The device stem of a capture node: PipeWire's bluez_input./bluez_output./
// bluez_card. names and PulseAudio's bluez_source./bluez_sink. names;
// none for anything else.
std::optional<std::string> bt_stem_of_node(std::string_view node_name);

// The profile to switch the card to, or none to leave it: see above.
// `mic_in_use`: the recording captures this headset's own microphone.
std::optional<std::string> choose_bt_profile(const audio_engine::BtCard& card, bool mic_in_use, bool pinned_cvsd);

struct BtCardAccess {
  std::function<audio_engine::AudioResult<std::vector<audio_engine::BtCard>>()> list =
      audio_engine::list_bluetooth_cards;
  std::function<audio_engine::AudioResult<void>(const std::string& card, const std::string& profile)> set =
      audio_engine::set_card_profile;
};

// Applies the pins before a recording opens the microphone with this node
// name. Failures are logged (target bt_prefs) and never stop a recording.
void apply_bt_headset_prefs(const std::filesystem::path& profile_dir, std::string_view mic_node_name,
                            const BtCardAccess& cards = {});

}  // namespace tavik::recording_control
