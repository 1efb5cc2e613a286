#include "media_request.h"

#include <span>
#include <vector>

#include "tavik/crypto/secret.h"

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

MediaAnswer answer_media_request(const MediaServerOptions& options, std::string_view token, std::string_view target,
                                 const std::optional<std::string_view>& range) {
  const auto segments = path_segments(target);
  if (segments.empty() || !is_token(segments.front(), token)) return status_only(403);
  if (segments.size() != 4 || segments[1] != "session" || segments[3] != "meeting") return status_only(404);
  const bool unlocked = options.vault_unlocked ? options.vault_unlocked() : sealfile::has_content_key();
  if (!unlocked) return status_only(403);

  auto path = playback_path(options.profile_dir, segments[2]);
  if (!path) return status_only(404);
  auto reader = sealfile::open_session_file_reader(*path);
  if (!reader) return status_only(status_of_read_error(reader.error()));

  const std::uint64_t size = reader->length();
  const ByteRange wanted = resolve_byte_range(range, size);
  MediaAnswer answer;
  switch (wanted.kind) {
    case ByteRange::Kind::Unsatisfiable:
      answer.status = 416;
      answer.content_range = content_range(wanted, size);
      return answer;
    case ByteRange::Kind::Partial:
      reader->set_position(wanted.first);
      answer.status = 206;
      answer.content_range = content_range(wanted, size);
      answer.body_length = wanted.last - wanted.first + 1;
      break;
    case ByteRange::Kind::Whole:
      answer.status = 200;
      answer.body_length = size;
      break;
  }
  answer.reader = std::move(*reader);
  return answer;
}

}  // namespace tavik::library
