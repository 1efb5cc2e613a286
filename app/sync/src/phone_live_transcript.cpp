/*
 * Reads the live transcript a phone sent along, as one JSON object per line, and keeps only the
 * final microphone lines. read_phone_live_transcript loads a bounded part of the file,
 * PhoneLineReader splits it into complete lines, and decode_line drops what does not fit. A bad
 * line costs only itself: it is skipped and reading goes on. Limits on total bytes, lines examined
 * and bytes per line bound the work.
 */
#include "tavik/sync/phone_live_transcript.h"

#include <cstdint>
#include <string>

#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {
namespace {

// Decodes one scalar value of valid UTF-8 at `pos` and advances past it.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // The lead byte gives the length, and the bytes after it are read without a bounds check, hence
  // the need for valid UTF-8. For example, C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break
  // space.
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  if (lead < 0xE0) {
    const char32_t scalar = ((lead & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu);
    pos += 2;
    return scalar;
  }
  if (lead < 0xF0) {
    const char32_t scalar = ((lead & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
    pos += 3;
    return scalar;
  }
  const char32_t scalar = ((lead & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) | ((byte(pos + 2) & 0x3Fu) << 6) |
                          (byte(pos + 3) & 0x3Fu);
  pos += 4;
  return scalar;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The line holds nothing but white space; `line` is valid UTF-8.
bool is_blank(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (!is_white_space(next_scalar(line, pos))) return false;
  }
  return true;
}

// Decodes one examined line, or gives none when it is not to be kept.
std::optional<recording::LiveTranscriptLine> decode_line(std::string_view line) {
  // The UTF-8 check must come first, because is_blank decodes without checking.
  if (!base::is_valid_utf8(line) || is_blank(line)) return std::nullopt;
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  // The phone's kind values are never read: a kept line is always final.
  value->as_object().erase("kind");
  auto decoded = json::from_value<recording::LiveTranscriptLine>(*value);
  if (!decoded) return std::nullopt;
  if (!decoded->final || decoded->track != recording::LiveTrack::Mic) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

// The reader only views `text`, so the text must outlive it. From "a\nb\npart" the last line feed
// is at 3 and "a\nb" is left to read; with no line feed at all there is nothing to read.
PhoneLineReader::PhoneLineReader(std::string_view text, const PhoneTranscriptLimits& limits)
    : m_budget(limits.line_budget), m_max_line_bytes(limits.max_line_bytes) {
  // Only complete lines are read: everything after the last line feed is a
  // line the phone had not finished writing.
  const std::size_t last_feed = text.rfind('\n');
  m_done = last_feed == std::string_view::npos;
  m_rest = m_done ? std::string_view() : text.substr(0, last_feed);
}

std::optional<recording::LiveTranscriptLine> PhoneLineReader::next() {
  while (!m_done && m_budget > 0) {
    // Each examined line costs budget, even a blank or rejected one, so a file full of junk cannot
    // prolong the loop.
    --m_budget;
    const std::size_t feed = m_rest.find('\n');
    const std::string_view line = m_rest.substr(0, feed);
    // No further line feed means this is the last complete line, as the constructor cut off the
    // feed that ended it.
    if (feed == std::string_view::npos) {
      m_done = true;
    } else {
      m_rest.remove_prefix(feed + 1);
    }
    if (line.size() > m_max_line_bytes) continue;
    if (auto kept = decode_line(line)) return kept;
  }
  return std::nullopt;
}

std::optional<recording::LiveTranscriptLine> deserialize_live_transcript_line(PhoneLineReader& reader) {
  return reader.next();
}

std::vector<recording::LiveTranscriptLine> parse_phone_live_transcript(std::string_view bytes,
                                                                       const PhoneTranscriptLimits& limits) {
  std::vector<recording::LiveTranscriptLine> lines;
  PhoneLineReader reader(bytes, limits);
  while (auto line = deserialize_live_transcript_line(reader)) lines.push_back(std::move(*line));
  return lines;
}

// Fails only when opening or reading fails; bad content just yields fewer lines.
base::IoResult<std::vector<recording::LiveTranscriptLine>> read_phone_live_transcript(
    const std::filesystem::path& path, const PhoneTranscriptLimits& limits) {
  syncsafe::File file = TRY(syncsafe::syncsafe_open(path));
  std::string text;
  std::size_t filled = 0;
  constexpr std::size_t STEP = std::size_t{1} << 16;
  // Reading stops at the byte limit or the end of the file. A line cut by the limit has no line
  // feed, so the parser drops it like an unfinished one.
  while (filled < limits.max_total_bytes) {
    const std::size_t want = std::min(STEP, limits.max_total_bytes - filled);
    text.resize(filled + want);
    const std::size_t got = TRY(file.read_some(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()) + filled, want)));
    if (got == 0) break;
    filled += got;
  }
  // The last step may have read less than it made room for; without this trim the text would end
  // in zero bytes.
  text.resize(filled);
  return parse_phone_live_transcript(text, limits);
}

}  // namespace tavik::sync
