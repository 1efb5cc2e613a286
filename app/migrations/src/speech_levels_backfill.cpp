/*
 * Works in three passes: folder names become start times sorted newest first, each candidate's
 * manifest and chunk audio become one level sample, and the collected samples go to the levels
 * store in a single update at the end. Nothing is stored before that last pass, so a stop request
 * during measuring discards the samples gathered so far. A session uses up one of its device's
 * places only when it gave a sample, so sessions that cannot be measured make room for older ones.
 */
#include "speech_levels_backfill.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "listed_sessions.h"
#include "tavik/base/try.h"
#include "tavik/library/session_folders.h"
#include "tavik/live_pipeline/speech_levels.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/transcript/energy_gate.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

constexpr std::size_t SAMPLES_PER_DEVICE = 10;
constexpr std::size_t CHUNKS_PER_SESSION = 4;
// Reached only when the speech and the residue windows both count this many; the check comes
// before each chunk, so the total may end above it.
constexpr std::size_t ENOUGH_WINDOWS = 60;

struct Candidate {
  fs::path folder;
  std::string name;
  std::int64_t at = 0;
};

// A listing error ends the loop quietly: a missing "chunks" folder gives an empty list, and the
// session then has no windows to measure.
std::vector<fs::path> chunk_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "chunks", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (fs::is_directory(it->path(), kind)) out.push_back(it->path());
  }
  // Directory iteration has no fixed order, so without the sort "the first chunks" could differ
  // from run to run. The order is by name, not by number: a name ending in 10 sorts before the
  // same name ending in 2.
  std::sort(out.begin(), out.end());
  return out;
}

// The session's speech and residue windows over its first chunks.
transcript::SpeechResidueLevels measure_session(const fs::path& folder) {
  transcript::SpeechResidueLevels all;
  const auto chunks = chunk_folders(folder);
  for (std::size_t i = 0; i < chunks.size() && i < CHUNKS_PER_SESSION; ++i) {
    if (all.speech.size() >= ENOUGH_WINDOWS && all.residue.size() >= ENOUGH_WINDOWS) break;
    const fs::path aec = chunks[i] / "mic_aec.wav";
    std::error_code ec;
    // mic_aec.wav is preferred when it is there and is not a folder; otherwise mic.wav is measured
    // against the same system.wav.
    const bool use_aec = fs::exists(aec, ec) && !fs::is_directory(aec, ec);
    const auto levels =
        transcript::measure_files_speech_and_residue(use_aec ? aec : chunks[i] / "mic.wav", chunks[i] / "system.wav");
    // A chunk that cannot be measured still counts toward CHUNKS_PER_SESSION, because the index
    // moves on.
    if (!levels) continue;
    all.speech.insert(all.speech.end(), levels->speech.begin(), levels->speech.end());
    all.residue.insert(all.residue.end(), levels->residue.begin(), levels->residue.end());
  }
  return all;
}

}  // namespace

// "tavik-1700000000" gives 1700000000, "tavik-+5" gives 5 and "tavik--5" gives -5; "tavik-",
// "tavik-+-5" and "tavik-12b" give nothing.
std::optional<std::int64_t> backfill_session_time(std::string_view name) {
  constexpr std::string_view PREFIX = "tavik-";
  if (!name.starts_with(PREFIX)) return std::nullopt;
  std::string_view digits = name.substr(PREFIX.size());
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // std::from_chars refuses a leading '+', so the sign was cut off and only a minus is put back.
  // It goes back before parsing, not after, because the digits of the smallest 64-bit value do not
  // fit as a positive number.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::uint64_t, AppError> migrate_speech_levels_backfill(const fs::path& profile, const fs::path& sessions,
                                                                      std::stop_token stop) {
  const auto folders = TRY(listed_sessions(sessions));
  std::vector<Candidate> candidates;
  for (const fs::path& folder : folders) {
    const std::string name = library::folder_name_text(folder);
    // The name later serves as the sample's session id, so a folder whose library text differs
    // from its plain file name is passed over.
    if (const auto at = backfill_session_time(folder.filename().string()); at && name == folder.filename().string()) {
      candidates.push_back({folder, name, *at});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.at > b.at; });

  std::map<std::string, std::size_t> per_device;
  std::vector<std::pair<std::string, live_pipeline::LevelSample>> samples;
  for (const Candidate& candidate : candidates) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    const auto manifest = session_store::read_manifest_or_none(candidate.folder);
    if (!manifest || manifest->mic_source_description.empty()) continue;
    const std::string& device = manifest->mic_source_description;
    // A manifest without chunks counts as not processed; otherwise the first chunk sets the value
    // the others must share.
    const bool processed = !manifest->chunks.empty() && manifest->chunks.front().mic_voice_processed;
    if (std::any_of(manifest->chunks.begin(), manifest->chunks.end(),
                    [&](const auto& chunk) { return chunk.mic_voice_processed != processed; })) {
      continue;
    }
    // Tested before measuring, so no audio is read for a device that already has its samples.
    if (per_device[device] >= SAMPLES_PER_DEVICE) continue;
    auto windows = measure_session(candidate.folder);
    const auto levels = transcript::compute_energy_gate(std::move(windows.speech), std::move(windows.residue));
    // The residue level may be absent: it is handed on as an optional, while the other two are
    // required.
    if (!levels.speech_dbfs || !levels.threshold_dbfs) continue;
    samples.emplace_back(device, live_pipeline::LevelSample{.at_unix = candidate.at,
                                                            .session_id = candidate.name,
                                                            .source = live_pipeline::LevelSource::Meeting,
                                                            .speech_dbfs = *levels.speech_dbfs,
                                                            .residue_dbfs = levels.residue_dbfs,
                                                            .voice_processed = processed});
    ++per_device[device];
  }
  if (samples.empty()) return 0;
  auto saved = live_pipeline::update_speech_levels(profile, [&](live_pipeline::SpeechLevels& levels) {
    bool changed = false;
    // The call stands left of the ||, so it runs for each sample; the other way round, the first
    // change would keep the remaining samples from being recorded.
    for (auto& [device, sample] : samples) changed = live_pipeline::record_level_sample(levels, device, sample) || changed;
    return changed;
  });
  if (!saved) return std::unexpected(AppError::config(fmt::format("speech_levels save: {}", saved.error().to_string())));
  return samples.size();
}

}  // namespace tavik::migrations
