#include "media_request.h"

#include <algorithm>
#include <span>
#include <vector>

#include "tavik/base/log.h"
#include "tavik/crypto/secret.h"
#include "tavik/foundation/media_cache.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/byte_range.h"
#include "tavik/library/playback.h"
#include "tavik/sealfile/key_store.h"

namespace tavik::library {

namespace {

std::vector<std::string_view> path_segments(std::string_view target) {
  // The query and the fragment are no part of the path.
  target = target.substr(0, target.find_first_of("?#"));
  std::vector<std::string_view> segments;
  if (!target.starts_with('/')) return segments;
  target.remove_prefix(1);
  for (;;) {
    const std::size_t slash = target.find('/');
    segments.push_back(target.substr(0, slash));
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return segments;
}

// Compared in constant time, so the answer's timing tells nothing of how
// much of a guessed token was right.
bool is_token(std::string_view candidate, std::string_view token) {
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  return crypto::constant_time_equal(bytes(candidate), bytes(token));
}

MediaAnswer status_only(unsigned status) {
  MediaAnswer answer;
  answer.status = status;
  return answer;
}

unsigned status_of_read_error(const base::IoError& error) {
  if (error.is(std::errc::no_such_file_or_directory)) return 404;
  if (error.is(std::errc::permission_denied) || error.is(std::errc::operation_not_permitted)) return 403;
  return 500;
}

}  // namespace

std::string_view media_content_type(unsigned status) {
  return status == 200 || status == 206 ? "audio/ogg" : "text/plain";
}

std::optional<std::string_view> usable_range(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  return value;
}

MediaAnswer answer_media_request(const MediaServerOptions& options, std::string_view token, std::string_view target,
                                 const std::optional<std::string_view>& range) {
  const auto segments = path_segments(target);
  if (segments.empty() || !is_token(segments.front(), token)) return status_only(403);
  if (segments.size() != 4 || segments[1] != "session" || segments[3] != "meeting") return status_only(404);
  const bool unlocked = options.vault_unlocked ? options.vault_unlocked() : sealfile::has_content_key();
  if (!unlocked) {
    // Nothing decrypted while the vault was open stays in memory once it
    // is locked.
    foundation::reset_media_cache();
    return status_only(403);
  }

  // The file opened is the one the check resolved and approved, never the
  // session's path looked up a second time.
  auto checked = playback_path(options.profile_dir, segments[2]);
  if (!checked) return status_only(404);
  const std::filesystem::path file = std::move(*checked);
  auto reader = sealfile::open_session_file_reader(file);
  if (!reader) {
    TAVIK_LOG_WARN(MEDIA_LOG_TARGET, "tavik-media: {}: {}", file.string(), reader.error().to_string());
    return status_only(status_of_read_error(reader.error()));
  }

  const std::uint64_t size = reader->length();
  const ByteRange wanted = resolve_byte_range(range, size);
  MediaAnswer answer;
  switch (wanted.kind) {
    case ByteRange::Kind::Unsatisfiable:
      answer.status = 416;
      answer.content_range = content_range(wanted, size);
      return answer;
    case ByteRange::Kind::Partial: {
      ByteRange capped = wanted;
      capped.last = std::min(capped.last, capped.first + (MAX_RANGE_BYTES - 1));
      reader->set_position(capped.first);
      answer.status = 206;
      answer.content_range = content_range(capped, size);
      answer.body_length = capped.last - capped.first + 1;
      break;
    }
    case ByteRange::Kind::Whole:
      if (size > MAX_WHOLE_FILE_BYTES) return status_only(413);
      answer.status = 200;
      answer.body_length = size;
      break;
  }
  answer.reader = std::move(*reader);
  answer.file = file;
  return answer;
}

}  // namespace tavik::library
