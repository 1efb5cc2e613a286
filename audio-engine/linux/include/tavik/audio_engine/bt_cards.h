#pragma once
// The Bluetooth headsets the PulseAudio server (or PipeWire through
// pipewire-pulse) knows, as cards with their profiles: a high-quality
// playback profile (A2DP, output only) and the headset profiles (HSP/HFP,
// with a microphone, on the narrow-band CVSD codec or the wide-band mSBC
// one), and the switch of a card's profile.
//
// Every call opens its own short connection to the server; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_error.h"

namespace tavik::audio_engine {

struct CardProfile {
  std::string name;  // "a2dp_sink", "headset_head_unit", "headset-head-unit-cvsd", "off" ...
  std::string description;
  std::uint32_t priority = 0;
  std::uint32_t sinks = 0;
  std::uint32_t sources = 0;
  // The server's own judgement whether the profile can be used now.
  bool available = true;
  bool operator==(const CardProfile&) const = default;
};

struct BtCard {
  std::string name;  // "bluez_card.AA_BB_CC_DD_EE_FF"
  // The device stem of the card (bt_address_from_node of its name).
  std::string stem;
  std::string active_profile;
  std::vector<CardProfile> profiles;
  bool operator==(const BtCard&) const = default;
};

// The server's Bluetooth cards, in server order (none on a machine without
// Bluetooth).
AudioResult<std::vector<BtCard>> list_bluetooth_cards();

// Switches a card to a profile. PipeWire: the error names the step.
AudioResult<void> set_card_profile(const std::string& card, const std::string& profile);

}  // namespace tavik::audio_engine
