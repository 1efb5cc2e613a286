/*
 * Measures how much sound a session's WAV files hold and decides whether a session holds nothing
 * at all. Frame counts flow upward: count_wav_frames opens one file, and wav_frame_count,
 * chunk_length and chunk_sample_count reduce its answer to what their callers need. Emptiness is
 * judged by two routes: chunks_hold_no_audio goes by the manifest and the files it names,
 * session_folder_is_empty by the entries found in the folder. Both answer false when something
 * cannot be read, so doubt counts as content.
 */
#include "tavik/session_store/chunk_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::session_store {

namespace {

// A plain file read front to back, for headers read without any sealed
// handling.
class PlainFileSource final : public audio_engine::WavByteSource {
 public:
  explicit PlainFileSource(syncsafe::File file) : m_file(std::move(file)) {}
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override { return m_file.read_some(buffer); }

 private:
  syncsafe::File m_file;
};

// Files the recorder keeps beside the audio; they hold nothing of the
// meeting itself.
bool is_bookkeeping_file(const std::string& name) {
  // A name on this list counts as holding nothing whatever the file's size, so a name added here
  // makes session_folder_is_empty overlook anything stored under it.
  static const std::array<std::string_view, 5> names = {KEY_FILE, HEARTBEAT_FILE, MANIFEST_FILE, METRICS_FILE,
                                                        TELEMETRY_FILE};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A chunk folder's file holds nothing: empty, or a plain WAV without a
// sample.
bool chunk_file_is_empty(const std::filesystem::path& path) {
  // This call answers for sealed files; the WAV test below reads the raw bytes and unseals
  // nothing.
  if (sealfile::sealed_file_is_empty(path)) return true;
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return false;
  auto reader = audio_engine::WavReader::open(std::make_unique<PlainFileSource>(std::move(*file)));
  // A file that opens but does not parse as a WAV gives no reader and counts as content; only a
  // parsed header with 0 samples counts as empty.
  return reader && reader->sample_count() == 0;
}

// True when every entry of the folder holds nothing by `holds_nothing`
// (given the entry's path and its status, links not followed); false on
// any listing error.
template <class HoldsNothing>
bool every_entry_holds_nothing(const std::filesystem::path& folder, HoldsNothing holds_nothing) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return false;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const auto status = it->symlink_status(ec);
    // A symbolic link ends the walk with false before holds_nothing sees it, so the predicates
    // never have to judge a link's target.
    if (ec || std::filesystem::is_symlink(status) || !holds_nothing(it->path(), status)) return false;
  }
  // A failed increment sets ec and turns the iterator into the end iterator, so the loop stops and
  // this line reports false. An empty folder arrives here with ec clear and gives true.
  return !ec;
}

bool chunk_folder_is_empty(const std::filesystem::path& chunk_folder) {
  return every_entry_holds_nothing(chunk_folder, [](const std::filesystem::path& path, auto status) {
    return !std::filesystem::is_directory(status) && chunk_file_is_empty(path);
  });
}

// The reverse of the rule inside a chunk folder: here every entry must be a folder, so a loose
// file gives false even when it has no bytes.
bool chunks_are_empty(const std::filesystem::path& chunks) {
  return every_entry_holds_nothing(chunks, [](const std::filesystem::path& path, auto status) {
    return std::filesystem::is_directory(status) && chunk_folder_is_empty(path);
  });
}

}  // namespace

std::filesystem::path resolve_session_path(const std::filesystem::path& folder, std::string_view relative) {
  return sealfile::path_join(folder, relative);
}

std::filesystem::path resolve_session_path(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  return sealfile::path_join(folder, relative.string());
}

// An unfinished sealed stream is not an error: the frames found so far come back with unfinished
// set, and the caller decides what that count is worth.
std::expected<WavFrames, audio_engine::WavFileError> count_wav_frames(const std::filesystem::path& path) {
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return std::unexpected(std::move(reader).error());
  if (reader->unfinished_stream()) {
    TAVIK_LOG_WARN(log_target::MANIFEST,
                   "wav {}: the sealed stream was never finished; counted up to its last whole segment", path.string());
  }
  return WavFrames{.frames = reader->frame_count(), .unfinished = reader->unfinished_stream()};
}

std::optional<std::uint32_t> wav_frame_count(const std::filesystem::path& path) {
  auto counted = count_wav_frames(path);
  if (!counted) return std::nullopt;
  return counted->frames;
}

// The longer readable track sets the length: 48000 microphone frames and 47000 system frames give
// 48000. An unreadable track is passed over, and none comes back only when no track could be
// counted.
std::optional<ChunkLength> chunk_length(const std::filesystem::path& folder, const recording::ChunkManifest& chunk) {
  std::optional<ChunkLength> best;
  auto consider = [&](const std::filesystem::path& relative) {
    auto counted = count_wav_frames(resolve_session_path(folder, relative));
    if (!counted) return;
    // The flag sticks once either track is unfinished, even if the other supplies the larger
    // count: 48000 finished and 32000 unfinished frames give 48000 with unfinished true.
    const bool unfinished = counted->unfinished || (best && best->unfinished);
    best = ChunkLength{.frames = best ? std::max<std::uint64_t>(best->frames, counted->frames) : counted->frames,
                       .unfinished = unfinished};
  };
  consider(chunk.mic_wav_relative);
  if (!chunk.system_wav_relative.empty()) consider(chunk.system_wav_relative);
  return best;
}

std::optional<std::uint64_t> chunk_sample_count(const std::filesystem::path& folder,
                                                const recording::ChunkManifest& chunk) {
  auto length = chunk_length(folder, chunk);
  if (!length) return std::nullopt;
  return length->frames;
}

bool chunks_hold_no_audio(const std::filesystem::path& folder, const recording::SessionManifest& manifest) {
  // A recording killed before its first chunk was named kept no sound.
  if (manifest.chunks.empty()) return !manifest.recording_segments.empty();
  // A missing count and a stored 0 both claim nothing; such a chunk is then judged by its files.
  const auto claims_sound = [](const std::optional<std::uint64_t>& count) { return count && *count != 0; };
  for (const recording::ChunkManifest& chunk : manifest.chunks) {
    // A count the recorder wrote at the chunk's end outweighs the files.
    if (claims_sound(chunk.audio_samples) || claims_sound(chunk.mic_samples) || claims_sound(chunk.system_samples) ||
        claims_sound(chunk.duration_seconds)) {
      return false;
    }
    bool named = false;
    for (const std::filesystem::path* relative : {&chunk.mic_wav_relative, &chunk.system_wav_relative}) {
      if (relative->empty()) continue;
      named = true;
      const std::optional<std::uint32_t> frames = wav_frame_count(resolve_session_path(folder, *relative));
      // An unreadable track may still hold sound, so it gives the same answer as one with frames.
      if (!frames || *frames != 0) return false;
    }
    // A chunk that names no track offers no evidence of silence, so it must not pass as silent.
    if (!named) return false;
  }
  return true;
}

bool session_folder_is_empty(const std::filesystem::path& folder) {
  std::error_code ec;
  // The left side of || runs first and fills ec before the right side reads it. A missing folder,
  // or a link to a folder, gives false.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)) || ec) return false;
  return every_entry_holds_nothing(folder, [](const std::filesystem::path& path, auto status) {
    const std::string name = path.filename().string();
    // The chunks folder is the only subfolder that can pass; any other gives false even when
    // empty.
    if (std::filesystem::is_directory(status)) return name == CHUNKS_FOLDER && chunks_are_empty(path);
    return is_bookkeeping_file(name) || sealfile::sealed_file_is_empty(path);
  });
}

}  // namespace tavik::session_store
