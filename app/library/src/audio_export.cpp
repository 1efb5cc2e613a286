/*
 * Exports one session's audio to a path the caller names, either decoded to 16-bit WAV or copied
 * as Ogg Opus. export_session_audio asks for the content key, resolves the source and refuses a
 * destination in the sessions folder before it touches the disk. Both writers then stream into a
 * TempTarget, which owns a temporary beside the destination: commit renames it into place, and any
 * earlier return drops the object and with it the temporary.
 */
#include "tavik/library/audio_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tavik/base/try.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/playback.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/syncsafe/file_modes.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

// The match is exact, so "WAV" in capitals gives none.
std::optional<AudioFormat> audio_format_of(std::string_view text) {
  if (text == "wav") return AudioFormat::Wav;
  if (text == "opus") return AudioFormat::Opus;
  return std::nullopt;
}

namespace {

constexpr std::size_t COPY_BYTES = 64 * 1024;

// `path` is `root` or below it, component by component; empty components
// (a trailing separator) and "." do not count.
bool within(const fs::path& path, const fs::path& root) {
  const auto components = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const fs::path& part : p) {
      if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
  };
  const auto path_parts = components(path);
  const auto root_parts = components(root);
  // The size test has to come first: std::equal reads as many elements of path_parts as root_parts
  // has. Whole components are compared, so "/p/sessions-old/a.wav" is not below "/p/sessions"
  // although the text starts alike.
  return path_parts.size() >= root_parts.size() && std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

// The destination with its longest existing prefix made canonical and the
// rest applied by name ("." ignored, ".." taking off a component); none
// when no prefix can be made canonical.
std::optional<fs::path> resolved_destination(const fs::path& destination) {
  const std::vector<fs::path> parts(destination.begin(), destination.end());
  // The whole path is tried first, then one component less each time. The loop ends when k reaches
  // 0, so the unsigned counter never wraps, and an empty path goes straight to none.
  for (std::size_t k = parts.size(); k >= 1; --k) {
    fs::path prefix;
    for (std::size_t i = 0; i < k; ++i) prefix /= parts[i];
    std::error_code error;
    fs::path resolved = fs::canonical(prefix, error);
    if (error) continue;
    for (std::size_t i = k; i < parts.size(); ++i) {
      // With only "/p/sessions" on disk, "/p/sessions/new/../a.wav" becomes "/p/sessions/new",
      // then "/p/sessions" again, then "/p/sessions/a.wav".
      if (parts[i] == "..") {
        resolved = resolved.parent_path();
      } else if (!parts[i].empty() && parts[i] != ".") {
        resolved /= parts[i];
      }
    }
    return resolved;
  }
  return std::nullopt;
}

AppError with_context(std::string_view context, const std::string& text) {
  return AppError::config(fmt::format("{}: {}", context, text));
}

// A temporary sibling of the target that becomes the target only once it
// is complete; dropped unfinished, it is removed.
class TempTarget {
 public:
  static std::expected<TempTarget, AppError> create(const fs::path& target) {
    TempTarget temp(target);
    auto file = syncsafe::syncsafe_create(temp.m_temp->path());
    if (!file) return std::unexpected(with_context("write", file.error().to_string()));
    temp.m_file = std::move(*file);
    return temp;
  }
  // The exchange empties the source's m_temp. A plain move would leave that optional engaged, and
  // the source's destructor would then remove the file the new object is still writing. create
  // depends on this when it returns.
  TempTarget(TempTarget&& other) noexcept
      : m_target(std::move(other.m_target)),
        m_temp(std::exchange(other.m_temp, std::nullopt)),
        m_file(std::move(other.m_file)) {}
  TempTarget& operator=(TempTarget&&) = delete;
  ~TempTarget() {
    // Empty after a commit or a move, when there is nothing left to clean up.
    if (!m_temp) return;
    (void)m_file.close();
    (void)syncsafe::syncsafe_remove_file(m_temp->path());
  }

  syncsafe::File& file() { return m_file; }

  // Each step runs only if the one before succeeded. The data is synced before the rename, so the
  // final name never stands for content that was not yet flushed. After a failure m_temp stays set
  // and the destructor removes the temporary; after a success it is reset, so commit is called at
  // most once.
  std::expected<void, AppError> commit() {
    auto done = m_file.sync();
    if (done) done = m_file.close();
    // The copy is the user's own, outside the profile: it gets the mode the
    // user's file-creation mask gives, not the profile's private one.
    if (done) done = syncsafe::give_user_file_mode(m_temp->path());
    if (done) done = m_temp->place([&] { return syncsafe::syncsafe_rename(m_temp->path(), m_target); });
    if (!done) return std::unexpected(with_context("write", done.error().to_string()));
    m_temp.reset();
    return {};
  }

 private:
  // m_temp is built from the member m_target, not from the parameter that was just moved from, so
  // m_target must stay declared before it.
  explicit TempTarget(fs::path target) : m_target(std::move(target)), m_temp(std::in_place, m_target) {}
  fs::path m_target;
  // Held while it is written: the quit removes it.
  std::optional<syncsafe::WriterTemporary> m_temp;
  syncsafe::File m_file;
};

std::expected<void, AppError> write_wav(const fs::path& source, TempTarget& target) {
  // The header's sizes are known only at the end: a placeholder first.
  if (auto placeholder = target.file().write_all(std::string(44, '\0')); !placeholder) {
    return std::unexpected(with_context("write", placeholder.error().to_string()));
  }
  std::uint64_t values = 0;
  bool too_long = false;
  // Kept apart from the decoder's result, so that a full disk is reported as "write" and not as
  // "decode audio".
  std::optional<base::IoError> write_error;
  auto channels = compress::stream_decode_ogg_opus(
      source, [&](std::uint8_t, std::span<const std::int16_t> samples) -> base::IoResult<void> {
        values += samples.size();
        // Checked before the write and before the byte count is narrowed to 32 bits for the
        // header.
        if (values > MAX_WAV_SAMPLE_VALUES) {
          too_long = true;
          return std::unexpected(base::IoError::custom(std::errc::file_too_large, "too long"));
        }
        const auto bytes = std::as_bytes(samples);
        auto written =
            target.file().write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!written) write_error = written.error();
        return written;
      });
  // The callback's own reasons are looked at first, because stopping the decoder from inside makes
  // channels an error too.
  if (too_long) return std::unexpected(AppError::config("the recording is too long for a WAV file"));
  if (write_error) return std::unexpected(with_context("write", write_error->to_string()));
  if (!channels) return std::unexpected(with_context("decode audio", channels.error().to_string()));
  // Each value takes two bytes, and the values of all channels are counted: one second of mono at
  // 16000 Hz is 32000 bytes.
  const auto header =
      sealfile::wav_header(sealfile::WavSpec{.sample_rate = 16000, .channels = *channels, .bits_per_sample = 16},
                           static_cast<std::uint32_t>(values * 2));
  // The header goes over the 44 placeholder bytes and must be exactly that long, or it would run
  // into the first samples.
  auto patched = target.file().seek(0);
  if (patched) patched = target.file().write_all(std::span<const std::uint8_t>(header));
  if (!patched) return std::unexpected(with_context("write", patched.error().to_string()));
  return {};
}

// The audio is not decoded: the bytes go through one buffer of fixed size, and only the part the
// last read filled is written.
std::expected<void, AppError> copy_opus(const fs::path& source, TempTarget& target) {
  // A sealed meeting.opus is opened as it is read.
  auto reader = sealfile::open_session_file_reader(source);
  if (!reader) return std::unexpected(with_context("read audio", reader.error().to_string()));
  std::vector<std::uint8_t> buffer(COPY_BYTES);
  for (;;) {
    auto read = reader->read(buffer);
    if (!read) return std::unexpected(with_context("read audio", read.error().to_string()));
    if (*read == 0) return {};
    if (auto written = target.file().write_all(std::span<const std::uint8_t>(buffer.data(), *read)); !written) {
      return std::unexpected(with_context("write", written.error().to_string()));
    }
  }
}

}  // namespace

bool lies_inside_sessions(const fs::path& profile, const fs::path& destination) {
  const fs::path sessions = foundation::sessions_path(profile);
  // The path as written is enough for a refusal, even when the sessions folder has no canonical
  // form.
  if (within(destination, sessions)) return true;
  std::error_code error;
  const fs::path canonical_sessions = fs::canonical(sessions, error);
  if (error) return false;
  const auto resolved = resolved_destination(destination);
  // Catches a path that reaches the folder by another name, such as a symbolic link elsewhere that
  // points into it.
  return resolved && within(*resolved, canonical_sessions);
}

std::expected<void, AppError> export_session_audio(const foundation::AppState& state, std::string_view session_id,
                                                   AudioFormat format, const fs::path& destination) {
  if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
  // The file exported is the one the check resolved and approved.
  const fs::path source = TRY(playback_path(state.profile_dir(), session_id));
  // This comes before the parent folders are made, since making them could already add a folder
  // among the sessions.
  if (lies_inside_sessions(state.profile_dir(), destination)) {
    return std::unexpected(
        AppError::config(fmt::format("export into the sessions folder refused: {}", destination.string())));
  }
  // A bare file name has no parent, so there is no folder to make.
  if (destination.has_parent_path()) {
    if (auto made = syncsafe::syncsafe_create_dir_all(destination.parent_path()); !made) {
      return std::unexpected(with_context("create parent dir", made.error().to_string()));
    }
  }
  auto target = TRY(TempTarget::create(destination));
  TRY(format == AudioFormat::Wav ? write_wav(source, target) : copy_opus(source, target));
  return target.commit();
}

}  // namespace tavik::library
