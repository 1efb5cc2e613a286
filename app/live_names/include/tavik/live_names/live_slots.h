#pragma once
// What the page shows of live speaker naming on a session that has no
// diarized speakers yet: the speaker slots of each track read back from
// the overlay files, named after the enrolled voices, with the session's
// transcript lines on the session timeline.
//
//   auto names = read_live_speaker_slots(profile, "tavik-1700000000",
//                                        [&] { return read_live_names_voices(profile, vault); });
//   std::string answer = live_names_json(names);  // "null" or the object
//
// Thread contract: any thread; blocking file reads, no writes. The voices
// callable runs on the caller's thread, at most once per call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/live_names/live_voices.h"
#include "tavik/live_names/overlay.h"

namespace tavik::live_names {

// A turn in seconds on the session timeline.
struct TurnSpan {
  double start_s = 0.0;
  double end_s = 0.0;
  bool operator==(const TurnSpan&) const = default;
};

// An unnamed speaker, by its running number on the track (0 when the
// overlay gave it none).
struct OrdinalName {
  std::uint32_t ordinal = 0;
  bool operator==(const OrdinalName&) const = default;
};
// A speaker matched to an enrolled voice; display_name is "Me" for the
// user's own voice.
struct VoiceName {
  std::string voice_id;
  std::string display_name;
  bool operator==(const VoiceName&) const = default;
};
using LiveSlotName = std::variant<OrdinalName, VoiceName>;

struct LiveSlot {
  std::uint32_t slot = 0;
  std::vector<TurnSpan> turns;  // in overlay file order
  LiveSlotName name;
  bool operator==(const LiveSlot&) const = default;
};

// A transcript line; milliseconds on the session timeline.
struct LiveLine {
  LiveTrack track = LiveTrack::Mic;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const LiveLine&) const = default;
};

struct LiveNames {
  std::vector<LiveSlot> system;
  std::vector<LiveSlot> mic;
  bool single_local_speaker = true;
  std::vector<LiveLine> lines;  // by start_ms; equal starts in transcript order
  bool operator==(const LiveNames&) const = default;
};

// The slots of one track: every slot that has a turn, ascending, each with
// its turns and its name (the first name entry of the slot; named after a
// voice only when the voice list holds that voice id, else by ordinal).
std::vector<LiveSlot> slots_from_overlay(const Overlay& overlay, const std::vector<LiveVoice>& voices);

using VoicesSource = std::function<std::vector<LiveVoice>()>;

// The live names of a session, or none when there is nothing to show: an
// id that is not 1 to 255 bytes of ASCII letters, digits, "-", "." and "_"
// (or starts with "."), a session whose transcript (transcript.dedup.json
// before transcript.json) does not lack speaker labels (unreadable counts
// as not lacking), no overlay on either track, or no slot on either.
// single_local_speaker is the manifest's flag, true when the manifest
// cannot be read; lines are empty without a readable transcript. `voices`
// is called once, only when an overlay was read. Never fails.
std::optional<LiveNames> read_live_speaker_slots(const std::filesystem::path& profile, std::string_view session_id,
                                                 const VoicesSource& voices);

// One line as the page reads it: {"track","start_ms","end_ms","text"}
// ("system" for the system track, "mic" for the other). The live
// transcript reader writes its lines the same way.
void write_live_line(json::Writer& writer, LiveTrack track, std::uint64_t start_ms, std::uint64_t end_ms,
                     std::string_view text);

// Members of an open object, compact: the spans under `key`
// ([{"start_s","end_s"}], a time that is not finite as null), and a track's
// slots under `key` ([{"slot","turns","name"}], "name" either {"ordinal"}
// or {"voice_id","display_name"}, no tag).
void serialize_turn_spans(json::Writer& writer, std::string_view key, const std::vector<TurnSpan>& spans);
void serialize_live_speaker_slots(json::Writer& writer, std::string_view key, const std::vector<LiveSlot>& slots);
// The member "name" of a slot: {"ordinal"} or {"voice_id","display_name"}.
void serialize_live_slot_name(json::Writer& writer, const LiveSlotName& name);

// The command's answer as JSON text: "null", or {"system","mic",
// "single_local_speaker","lines"} with slots {"slot","turns","name"}, turns
// {"start_s","end_s"}, names {"ordinal"} or {"voice_id","display_name"} and
// lines {"track","start_ms","end_ms","text"}, keys in that order.
std::string live_names_json(const std::optional<LiveNames>& names);

// The read_live_names command's answer: the session's live names named
// after read_live_names_voices (no voices without a vault), as JSON text.
std::string read_live_names(const std::filesystem::path& profile, std::string_view session_id,
                            vault::VaultState* vault);

}  // namespace tavik::live_names
