/*
 * Decides what a cut keeps and refuses cuts it cannot carry out, without changing anything on
 * disk. The manifest is loaded first, validate_cut_point splits its chunks into a CutPlan, and
 * check_cut_paths then tests that plan against the folder. The path tests come in two kinds: some
 * look only at the names in the manifest, others follow links on disk.
 */
#include "cut_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "tavik/editing/session_folder_checks.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using recording::ChunkManifest;
using recording::SessionManifest;

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // An overflowing product becomes the largest value instead of wrapping, which would make a huge
  // sample count look like a short chunk. The zero test also guards the division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool names_outside(const fs::path& relative) {
  // On Windows a path such as /x has a root directory but is not absolute, hence the separate
  // tests. A ".." is refused wherever it stands, even in a/../b.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return true;
  return std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

// The path resolves (links followed) to a place inside the folder, and is
// no link itself. A missing path passes: nothing of it will be touched.
bool stays_inside(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found) return true;
  if (status.type() == fs::file_type::symlink) return false;
  const fs::path resolved = fs::canonical(path, error);
  if (error) return false;
  // The session folder is resolved as well, so that both sides are compared in the same form even
  // when the profile itself is reached through a link.
  const fs::path root = fs::canonical(folder, error);
  return !error && path_is_within(resolved, root);
}

AppError refused(std::string text) { return AppError::config(fmt::format("cannot cut: {}", text)); }

}  // namespace

std::vector<fs::path> chunk_wav_paths(const ChunkManifest& chunk) {
  std::vector<fs::path> paths;
  const auto add = [&paths](const fs::path& path) {
    if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  };
  add(chunk.mic_wav_relative);
  add(chunk.system_wav_relative);
  if (chunk.mic_aec_wav_relative) add(*chunk.mic_aec_wav_relative);
  if (chunk.mic_dn_wav_relative) add(*chunk.mic_dn_wav_relative);
  return paths;
}

std::vector<fs::path> chunk_folders(const fs::path& folder, const ChunkManifest& chunk) {
  std::vector<fs::path> folders;
  for (const fs::path& relative : chunk_wav_paths(chunk)) {
    const fs::path parent = relative.lexically_normal().parent_path();
    // Audio lying directly in the session folder adds no folder here; otherwise the session folder
    // itself would be listed as the chunk's.
    if (parent.empty()) continue;
    const fs::path path = folder / parent;
    if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
  }
  return folders;
}

std::optional<std::uint64_t> recorded_length_ms(const ChunkManifest& chunk, std::uint32_t sample_rate) {
  // Keeps the divisions below from dividing by zero.
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  // Multiplying before dividing keeps the fraction of a second: 24000 samples at 16000 give 1500
  // ms, not 1000. The result is rounded down.
  if (chunk.audio_samples) return saturating_mul(*chunk.audio_samples, 1000) / rate;
  if (chunk.mic_samples || chunk.system_samples) {
    // The longer track counts, and a missing one counts as 0.
    return saturating_mul(std::max(chunk.mic_samples.value_or(0), chunk.system_samples.value_or(0)), 1000) / rate;
  }
  if (chunk.duration_seconds) return saturating_mul(*chunk.duration_seconds, 1000);
  return std::nullopt;
}

std::uint32_t cut_rate(const SessionManifest& manifest) {
  constexpr std::uint32_t LOWEST_CUT_RATE = 8000;
  return std::max(manifest.sample_rate, LOWEST_CUT_RATE);
}

EditResult<SessionManifest> load_manifest_for_cut(const fs::path& folder, std::string_view session_id) {
  // Tested before the read so that a missing session is reported as such and not as a failed read
  // of its manifest.
  if (!is_folder(folder)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) return std::unexpected(foundation::io_error_from(text.error()));
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) return std::unexpected(AppError::config(fmt::format("read manifest: {}", manifest.error().to_string())));
  return std::move(*manifest);
}

EditResult<CutPlan> validate_cut_point(const SessionManifest& manifest, std::uint64_t cut_ms) {
  std::map<std::uint32_t, recording::ChunkPlacement> placed;
  for (const recording::ChunkPlacement& placement : recording::sorted_chunk_refs(manifest)) {
    // emplace keeps the first placement when an index occurs twice.
    placed.emplace(placement.index, placement);
  }
  CutPlan plan;
  for (const ChunkManifest& chunk : manifest.chunks) {
    const auto found = placed.find(chunk.index);
    // A chunk without a placement on the timeline stays, since nothing shows that it lies after
    // the cut.
    if (found == placed.end() || found->second.start_ms <= cut_ms) {
      plan.keep.push_back(chunk);
    } else {
      plan.after.push_back(chunk);
    }
  }
  if (plan.keep.empty()) return std::unexpected(AppError::config(std::string(BEFORE_FIRST_CHUNK_TEXT)));

  const ChunkManifest& last = plan.keep.back();
  const auto found = placed.find(last.index);
  const std::uint64_t start_ms = found == placed.end() ? 0 : found->second.start_ms;
  // With 60000 ms chunks starting at 0, 60000 and 120000, a cut at 75000 keeps two chunks with
  // offset 15000 and kept end 75000. A cut at 60000 keeps the same two with offset 0, so the
  // second stays whole and the kept end is 120000.
  plan.offset_ms = cut_ms > start_ms ? cut_ms - start_ms : 0;
  const std::optional<std::uint64_t> length_ms = recorded_length_ms(last, manifest.sample_rate);
  // A chunk after the cut is enough to go on. Without one, the last chunk must be known to run
  // past the cut: offset 60000 in a 60000 ms chunk is refused, and so is a chunk with no recorded
  // length.
  if (plan.after.empty() && !(length_ms && plan.offset_ms < *length_ms)) {
    return std::unexpected(AppError::config(std::string(NOTHING_AFTER_TEXT)));
  }
  plan.kept_end_ms = start_ms + (plan.cuts_audio() ? plan.offset_ms : length_ms.value_or(0));
  return plan;
}

EditResult<void> check_cut_paths(const fs::path& folder, const SessionManifest& manifest, const CutPlan& plan) {
  // Covers kept chunks too, and comes first because the later steps join these names to the
  // session folder.
  for (const ChunkManifest& chunk : manifest.chunks) {
    for (const fs::path& relative : chunk_wav_paths(chunk)) {
      if (names_outside(relative)) {
        return std::unexpected(refused(fmt::format("chunk {} names audio outside its session folder", chunk.index)));
      }
    }
  }
  std::vector<fs::path> kept_folders;
  for (const ChunkManifest& chunk : plan.keep) {
    for (fs::path& kept : chunk_folders(folder, chunk)) kept_folders.push_back(std::move(kept));
  }
  for (const ChunkManifest& chunk : plan.after) {
    for (const fs::path& relative : chunk_wav_paths(chunk)) {
      // A chunk after the cut is handled by whole folders, and here that folder would be the
      // session's own.
      if (relative.lexically_normal().parent_path().empty()) {
        return std::unexpected(
            refused(fmt::format("the audio of chunk {} lies directly in the session folder", chunk.index)));
      }
    }
    for (const fs::path& moved : chunk_folders(folder, chunk)) {
      // Moving or deleting the folder would take a kept chunk's audio with it.
      for (const fs::path& kept : kept_folders) {
        // The direction matters: a moved folder "a" that holds a kept "a/b" is refused, while a
        // moved "a/b" below a kept "a" passes, because taking it leaves the files directly in "a"
        // alone.
        if (path_is_within(kept, moved)) {
          return std::unexpected(
              refused(fmt::format("chunk {} shares its folder with a chunk that stays", chunk.index)));
        }
      }
      if (!stays_inside(folder, moved)) {
        return std::unexpected(refused(fmt::format("the folder of chunk {} leads outside the session", chunk.index)));
      }
    }
  }
  // Of the kept chunks only the last can have its audio cut, so only its files are checked on
  // disk, and only when the cut falls inside it.
  if (plan.cuts_audio()) {
    for (const fs::path& relative : chunk_wav_paths(plan.keep.back())) {
      if (!stays_inside(folder, folder / relative)) {
        return std::unexpected(
            refused(fmt::format("the audio of chunk {} leads outside the session", plan.keep.back().index)));
      }
    }
  }
  return {};
}

}  // namespace tavik::editing
