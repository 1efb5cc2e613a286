// The overlay file of a track: its record table, its file name, and the
// sealed-aware write and read.

#include "tavik/live_names/overlay.h"

#include "tavik/sealfile/session_files.h"

namespace tavik::live_names {

// Defines how a track's overlay is laid out as JSON and moves it to and from a file in the session
// folder. Each record table serves both reading and writing, so its key strings are the file
// format, and renaming one makes existing files unreadable or drops their data. The write reports
// its error to the caller, while the read turns a missing, unreadable or malformed file into an
// empty result. The two tracks have separate files, so their workers do not overwrite each other.
const json::Record<OverlayTurn>& json_record(json::Tag<OverlayTurn>) {
  using R = OverlayTurn;
  static const json::Record<R> record("OverlayTurn", {
                                                         json::field<&R::speaker>("speaker"),
                                                         json::field<&R::start_s>("start_s"),
                                                         json::field<&R::end_s>("end_s"),
                                                     });
  return record;
}

const json::Record<OverlayName>& json_record(json::Tag<OverlayName>) {
  using R = OverlayName;
  // Built on first use and kept for the program's life, so the returned reference stays valid; C++
  // makes that first construction thread-safe.
  static const json::Record<R> record("OverlayName", {
                                                         json::field<&R::slot>("slot"),
                                                         json::field<&R::ordinal>("ordinal"),
                                                         json::field<&R::voice_id>("voice_id").defaulted().omit_none(),
                                                     });
  return record;
}

// The optional values are left out of the file when they are empty, so an overlay without a
// failure has no failure key at all.
const json::Record<Overlay>& json_record(json::Tag<Overlay>) {
  using R = Overlay;
  static const json::Record<R> record(
      "Overlay", {
                     json::field<&R::diarizer>("diarizer"),
                     json::field<&R::model>("model"),
                     json::field<&R::mode>("mode"),
                     json::field<&R::load_seconds>("load_seconds").omit_none(),
                     json::field<&R::audio_seconds>("audio_seconds"),
                     json::field<&R::origin_s>("origin_s"),
                     json::field<&R::updates>("updates"),
                     json::field<&R::speakers>("speakers"),
                     json::field<&R::first_label_latency_mean_s>("first_label_latency_mean_s").omit_none(),
                     json::field<&R::failure>("failure").omit_none(),
                     json::field<&R::turns>("turns").defaulted(),
                     json::field<&R::first_turns>("first_turns").defaulted(),
                     json::field<&R::names>("names").defaulted(),
                     json::field<&R::embeddings>("embeddings").omit_none(),
                 });
  return record;
}

json::Result<std::vector<OverlayTurn>> deserialize_overlay_turn(json::Reader& reader) {
  return json::read_from<std::vector<OverlayTurn>>(reader);
}

json::Result<std::vector<OverlayName>> deserialize_overlay_name(json::Reader& reader) {
  return json::read_from<std::vector<OverlayName>>(reader);
}

// The caller passes the key because closed turns and first turns share one element type and differ
// only in where they are stored.
void serialize_overlay_turns(json::Writer& writer, std::string_view key, const std::vector<OverlayTurn>& turns) {
  writer.key(key);
  json::write_to(writer, turns);
}

void serialize_overlay_names(json::Writer& writer, const std::vector<OverlayName>& names) {
  writer.key("names");
  json::write_to(writer, names);
}

// These words go into the overlay's file name, the worker's thread name and the event's track
// value, so changing one would orphan the overlays already on disk.
std::string_view live_track_name(LiveTrack track) { return track == LiveTrack::System ? "system" : "mic"; }

// The microphone track of a session gives live_speakers.mic.json in its folder.
std::filesystem::path overlay_path(const std::filesystem::path& session_folder, LiveTrack track) {
  std::string name = "live_speakers.";
  name.append(live_track_name(track)).append(".json");
  return session_folder / name;
}

base::IoResult<void> write_live_names_overlay(const std::filesystem::path& session_folder, LiveTrack track,
                                              const Overlay& overlay) {
  // The text is complete before the file is touched, so an overlay that cannot be serialized
  // leaves the previous file as it was.
  auto text = json::write(overlay);
  if (!text) return std::unexpected(base::IoError::custom(std::errc::io_error, text.error().to_string()));
  // The session file writer takes the folder's path lock, seals the bytes
  // when the folder is sealed and replaces the file through a temporary
  // sibling and a rename.
  return sealfile::write_session_file(overlay_path(session_folder, track), *text);
}

std::optional<Overlay> read_live_names_overlay(const std::filesystem::path& session_folder, LiveTrack track) {
  // Every failure means "no overlay on this track": the page then simply
  // shows no live slots for it, so nothing is worth a log line.
  auto text = sealfile::read_session_file_text(overlay_path(session_folder, track));
  if (!text) return std::nullopt;
  auto overlay = json::read<Overlay>(*text);
  if (!overlay) return std::nullopt;
  return std::move(*overlay);
}

}  // namespace tavik::live_names
