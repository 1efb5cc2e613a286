// Bluetooth headset pins and the card profile they choose.

#include "tavik/recording_control/bt_headset_prefs.h"

#include <algorithm>

#include "log_targets.h"
#include "tavik/audio_engine/bt_address.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/json/json.h"
#include "tavik/json/writer.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::recording_control {

namespace {

constexpr std::string_view CVSD = "cvsd";

using audio_engine::CardProfile;

enum class ProfileKind { Playback, Headset, Other };

// A2DP profiles play only; headset profiles (HSP/HFP) carry the microphone.
ProfileKind kind_of(const CardProfile& profile) {
  const std::string& n = profile.name;
  // An a2dp profile that reports sources fails this test; unless its name also matches a headset
  // word below, it ends as Other and is not a candidate for either direction.
  if (n.find("a2dp") != std::string::npos && profile.sources == 0) return ProfileKind::Playback;
  if (n.find("headset") != std::string::npos || n.find("handsfree") != std::string::npos ||
      n.find("hfp") != std::string::npos || n.find("hsp") != std::string::npos) {
    return ProfileKind::Headset;
  }
  return ProfileKind::Other;
}

// The available profile of that kind with the highest priority (first in
// server order on a tie); with `prefer_cvsd`, a CVSD one before any other.
const CardProfile* best(const audio_engine::BtCard& card, ProfileKind kind, bool prefer_cvsd) {
  const CardProfile* chosen = nullptr;
  // Pairs compare their first member first: with prefer_cvsd, a CVSD profile of priority 10 beats
  // another of priority 30. Without it the first member is false for both, and priority alone
  // decides.
  const auto rank = [&](const CardProfile& p) {
    return std::pair{prefer_cvsd && p.name.find(CVSD) != std::string::npos, p.priority};
  };
  for (const auto& profile : card.profiles) {
    if (!profile.available || kind_of(profile) != kind) continue;
    if (chosen == nullptr || rank(profile) > rank(*chosen)) chosen = &profile;
  }
  return chosen;
}

const CardProfile* find_profile(const audio_engine::BtCard& card, std::string_view name) {
  for (const auto& profile : card.profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

}  // namespace

std::filesystem::path bt_prefs_path(const std::filesystem::path& profile_dir) {
  // The machine id in the name gives each machine its own pins, even where several share one
  // profile folder.
  return profile_dir / ("bt_codec_prefs." + foundation::machine_id() + ".json");
}

BtCodecPrefs load_bt_prefs(const std::filesystem::path& profile_dir) {
  auto text = syncsafe::syncsafe_read_to_string(bt_prefs_path(profile_dir));
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return {};
  BtCodecPrefs prefs;
  for (const auto& [stem, codec] : value->as_object()) {
    // One value that is not a string makes the whole file count as empty, just like a missing or
    // unparsable one; pins read before it are dropped too.
    if (!codec.is_string()) return {};
    prefs.emplace(stem, codec.as_string());
  }
  return prefs;
}

// Reads the stored pins, changes one and writes the whole map back, so the other headsets' entries
// survive. A failed write is only logged, and the next load then sees the old file.
void pin_cvsd(const std::filesystem::path& profile_dir, std::string_view stem) {
  BtCodecPrefs prefs = load_bt_prefs(profile_dir);
  auto [it, inserted] = prefs.try_emplace(std::string(stem), CVSD);
  if (!inserted) {
    // A headset already pinned needs no write, so repeated downshift notices leave the file alone.
    if (it->second == CVSD) return;
    it->second = CVSD;
  }
  json::Writer writer(json::Style::Pretty);
  writer.begin_object();
  for (const auto& [name, codec] : prefs) {
    writer.key(name);
    writer.string(codec);
  }
  writer.end_object();
  if (auto written = syncsafe::syncsafe_write_atomic(bt_prefs_path(profile_dir), writer.text()); !written) {
    TAVIK_LOG_WARN(log_target::BT_PREFS, "bt prefs: write failed: {}", written.error().to_string());
  }
}

std::optional<std::string> bt_stem_of_node(std::string_view node_name) {
  if (auto stem = audio_engine::bt_address_from_node(node_name)) return stem;
  // PulseAudio's own names put the profile after the address:
  // "bluez_source.AA_BB_CC_DD_EE_FF.handsfree_head_unit".
  for (std::string_view prefix : {"bluez_source.", "bluez_sink."}) {
    if (!node_name.starts_with(prefix)) continue;
    std::string_view rest = node_name.substr(prefix.size());
    // Cuts at the first dot: "AA_BB_CC_DD_EE_FF.handsfree_head_unit" becomes "AA_BB_CC_DD_EE_FF".
    // With no dot, find gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find('.'));
    if (rest.empty()) return std::nullopt;
    // Rebuilt in the card's form so that the same parser yields the stem, which must equal the
    // card's stem for the match in apply_bt_headset_prefs.
    return audio_engine::bt_address_from_node("bluez_card." + std::string(rest));
  }
  return std::nullopt;
}

// Answers the name of the profile to switch to, or none to leave the card alone. A pinned card on
// a2dp whose microphone is in use goes to its best headset profile, CVSD first; if just another
// headset codec is available, it takes that one.
std::optional<std::string> choose_bt_profile(const audio_engine::BtCard& card, bool mic_in_use, bool pinned_cvsd) {
  if (!pinned_cvsd) return std::nullopt;
  const CardProfile* active = find_profile(card, card.active_profile);
  // An active profile missing from the card's list counts as Other: it may still be switched when
  // the microphone is needed, but is left alone otherwise.
  const ProfileKind active_kind = active != nullptr ? kind_of(*active) : ProfileKind::Other;
  const CardProfile* target = nullptr;
  if (mic_in_use) {
    target = best(card, ProfileKind::Headset, true);
    // A headset profile already on CVSD (or with no CVSD one to go to)
    // stays as it is.
    if (active_kind == ProfileKind::Headset && (target == nullptr || active->name.find(CVSD) != std::string::npos ||
                                                target->name.find(CVSD) == std::string::npos)) {
      return std::nullopt;
    }
  } else {
    // Only a headset profile is left for playback; "off" or another choice
    // of the user's is not overridden.
    if (active_kind != ProfileKind::Headset) return std::nullopt;
    target = best(card, ProfileKind::Playback, false);
  }
  // The target is null when no profile of the wanted kind is available.
  if (target == nullptr || target->name == card.active_profile) return std::nullopt;
  return target->name;
}

void apply_bt_headset_prefs(const std::filesystem::path& profile_dir, std::string_view mic_node_name,
                            const BtCardAccess& cards) {
  const BtCodecPrefs prefs = load_bt_prefs(profile_dir);
  // With no pins no card could be switched, so the listing is skipped.
  if (prefs.empty()) return;
  auto listed = cards.list();
  if (!listed) {
    TAVIK_LOG_WARN(log_target::BT_PREFS, "bt prefs: listing Bluetooth cards: {}", listed.error().to_string());
    return;
  }
  const auto mic_stem = bt_stem_of_node(mic_node_name);
  for (const auto& card : *listed) {
    const auto pin = prefs.find(card.stem);
    const bool pinned = pin != prefs.end() && pin->second == CVSD;
    // A microphone that is not Bluetooth has no stem, so this is false for each card, and a pinned
    // one still on a headset profile goes back to playback.
    const bool mic_in_use = mic_stem && *mic_stem == card.stem;
    const auto profile = choose_bt_profile(card, mic_in_use, pinned);
    if (!profile) continue;
    // A card that refuses the switch is logged and the loop goes on to the next.
    if (auto set = cards.set(card.name, *profile); !set) {
      TAVIK_LOG_WARN(log_target::BT_PREFS, "bt prefs: {} -> {}: {}", card.name, *profile, set.error().to_string());
    } else {
      TAVIK_LOG_INFO(log_target::BT_PREFS, "bt prefs: {} switched from {} to {} ({})", card.name, card.active_profile,
                     *profile, mic_in_use ? "its microphone records, pinned to cvsd" : "another microphone records");
    }
  }
}

}  // namespace tavik::recording_control
