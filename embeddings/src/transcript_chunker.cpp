/*
 * Cuts a transcript into chunks of limited weight, each carrying the start time of its paragraph
 * if there is one. chunk_transcript splits the text at blank lines, skips headings and very short
 * paragraphs, and passes the others to chunk_paragraph. There the paragraph is broken into
 * weighted pieces; if they are too heavy together, overlapping windows of pieces are joined back
 * into text. Pieces hold byte offsets, so they are valid only with the paragraph they came from.
 * One Graphemes object serves the whole call, and its iterator is set to each word in turn.
 */
#include "tavik/embeddings/transcript_chunker.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace tavik::embeddings {

namespace {

struct Piece {
  std::size_t begin = 0;  // bytes in the paragraph
  std::size_t end = 0;
  std::size_t weight = 0;
  // Tells join_pieces to put a space before this piece. It is false for the paragraph's first
  // piece and for later pieces of the same word.
  bool word_start = false;
};

// The code point at `at` (U+FFFD for a broken sequence) and moves past it.
UChar32 next_point(std::string_view text, std::size_t& at) {
  UChar32 c = 0;
  auto i = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

bool is_chunk_white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// Both ends are found by decoding forwards: `end` moves behind every character that is not white,
// so it stops after the last one. All-white text gives an empty view.
std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_chunk_white(next_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const bool white = is_chunk_white(next_point(text, at));
    if (!white) end = at;
  }
  return text.substr(begin, end - begin);
}

// ASCII is settled without asking ICU. Beyond it, letters and all three Unicode number categories
// count.
bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t alphanumeric_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) count += is_alphanumeric(next_point(text, at)) ? 1 : 0;
  return count;
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> stamp_part(std::string_view part) {
  // One sign is dropped, so "+7" gives 7, while "+" and "++7" are refused.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the part is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Reads a leading stamp of exactly three parts: "[01:02:03] Hello" gives 3723 seconds, or 3723000.
// Minutes and seconds are not limited to 59. Anything else, such as "[music]", gives nullopt, and
// the paragraph is chunked without a time.
std::optional<std::uint32_t> start_ms_of(std::string_view paragraph) {
  if (!paragraph.starts_with('[')) return std::nullopt;
  const std::size_t close = paragraph.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = paragraph.substr(1, close - 1);
  std::vector<std::uint32_t> parts;
  while (true) {
    const std::size_t colon = inside.find(':');
    // For the last part colon is npos, and substr then takes all that is left.
    const auto part = stamp_part(inside.substr(0, colon));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (colon == std::string_view::npos) break;
    inside.remove_prefix(colon + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  // Unsigned 32-bit arithmetic: stamps past about 1193 hours wrap.
  return (parts[0] * 3600u + parts[1] * 60u + parts[2]) * 1000u;
}

// Characters in these ranges become pieces of their own, since their scripts are mostly written
// without spaces between words. Hangul syllables are outside the ranges, so a Korean word stays
// one piece.
bool is_unspaced(UChar32 c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
         (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2A6DF);
}

class Graphemes {
 public:
  Graphemes() {
    UErrorCode status = U_ZERO_ERROR;
    m_iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) m_iterator.reset();
  }

  // The grapheme ends inside `word`, as byte offsets from its start.
  std::vector<std::size_t> ends(std::string_view word) {
    std::vector<std::size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    // Opening the UTF-8 directly makes the iterator report byte offsets, which can be used on
    // `word` without conversion.
    UText* text = utext_openUTF8(nullptr, word.data(), static_cast<int64_t>(word.size()), &status);
    if (m_iterator && U_SUCCESS(status)) {
      m_iterator->setText(text, status);
      if (U_SUCCESS(status)) {
        for (int32_t at = m_iterator->next(); at != icu::BreakIterator::DONE; at = m_iterator->next()) {
          out.push_back(static_cast<std::size_t>(at));
        }
      }
    }
    utext_close(text);
    // Without ICU's iterator every code point counts as a grapheme.
    if (out.empty()) {
      for (std::size_t at = 0; at < word.size();) {
        next_point(word, at);
        out.push_back(at);
      }
    }
    return out;
  }

 private:
  std::unique_ptr<icu::BreakIterator> m_iterator;
};

// Splits at white space, then splits words further at unspaced characters. An unspaced grapheme
// weighs 1 and any other run weighs 2 whatever its length: two Latin letters followed by two Han
// characters give weights 2, 1, 1.
std::vector<Piece> pieces_of(std::string_view paragraph, Graphemes& graphemes) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    std::size_t next = at;
    if (is_chunk_white(next_point(paragraph, next))) {
      at = next;
      continue;
    }
    std::size_t word_end = at;
    while (word_end < paragraph.size()) {
      std::size_t probe = word_end;
      if (is_chunk_white(next_point(paragraph, probe))) break;
      word_end = probe;
    }
    const std::string_view word = paragraph.substr(at, word_end - at);
    bool first_of_word = true;
    const auto emit = [&](std::size_t begin, std::size_t end, std::size_t weight) {
      pieces.push_back({at + begin, at + end, weight, first_of_word && !pieces.empty()});
      first_of_word = false;
    };
    std::optional<std::size_t> run_begin;
    std::size_t begin = 0;
    for (const std::size_t end : graphemes.ends(word)) {
      std::size_t probe = begin;
      // The grapheme's first code point decides for all of it, so combining marks stay with their
      // base.
      if (is_unspaced(next_point(word, probe))) {
        // The run so far is emitted before the unspaced grapheme, which keeps the pieces in text
        // order.
        if (run_begin) emit(*run_begin, begin, 2);
        run_begin.reset();
        emit(begin, end, 1);
      } else if (!run_begin) {
        run_begin = begin;
      }
      begin = end;
    }
    if (run_begin) emit(*run_begin, word.size(), 2);
    at = word_end;
  }
  return pieces;
}

std::string join_pieces(std::string_view paragraph, const std::vector<Piece>& pieces, std::size_t from,
                        std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    // White space between words shrinks to one space, and a window never starts with one.
    if (i != from && pieces[i].word_start) out.push_back(' ');
    out.append(paragraph.substr(pieces[i].begin, pieces[i].end - pieces[i].begin));
  }
  return out;
}

void chunk_paragraph(std::string_view paragraph, Graphemes& graphemes, std::vector<Chunk>& out) {
  const std::optional<std::uint32_t> start_ms = start_ms_of(paragraph);
  const std::vector<Piece> pieces = pieces_of(paragraph, graphemes);
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.weight;
  // A paragraph that fits is kept as it stands, inner line breaks included; only split paragraphs
  // are rebuilt from pieces.
  if (total <= CHUNK_MAX_WEIGHT) {
    out.push_back({std::string(paragraph), start_ms});
    return;
  }
  const std::size_t n = pieces.size();
  std::size_t s = 0;
  while (true) {
    // Takes as many pieces from s as fit. This needs CHUNK_MAX_WEIGHT to be at least 2, the
    // heaviest piece, or the window would stay empty.
    std::size_t e = s;
    std::size_t sum = 0;
    while (e < n && sum + pieces[e].weight <= CHUNK_MAX_WEIGHT) sum += pieces[e++].weight;
    out.push_back({join_pieces(paragraph, pieces, s, e), start_ms});
    if (e >= n) return;
    // The fallback moves on by one piece, so the loop ends even when the overlap limit is not
    // reached.
    std::size_t next = s + 1;
    std::size_t tail = 0;
    // Walks back from the window's end until the tail is too heavy. With an overlap of 4 and ten
    // pieces of weight 2, piece 7 brings the tail to 6, so the next window starts at 8 and repeats
    // pieces 8 and 9. As next is at most e, no piece is skipped.
    for (std::size_t k = e; k-- > s + 1;) {
      tail += pieces[k].weight;
      if (tail > CHUNK_OVERLAP_WEIGHT) {
        next = k + 1;
        break;
      }
    }
    s = next;
  }
}

}  // namespace

std::vector<Chunk> chunk_transcript(std::string_view text) {
  std::vector<Chunk> out;
  Graphemes graphemes;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t split = text.find("\n\n", at);
    const std::size_t end = split == std::string_view::npos ? text.size() : split;
    const std::string_view paragraph = trim_white(text.substr(at, end - at));
    // Digits of the stamp count as well: "[00:01:02] Yes." has 6 digits and 3 letters, 9 in all,
    // and is dropped.
    if (!paragraph.empty() && !paragraph.starts_with('#') && alphanumeric_count(paragraph) >= 12) {
      chunk_paragraph(paragraph, graphemes, out);
    }
    if (split == std::string_view::npos) break;
    // A third line break stays at the front of the next paragraph, where trim_white removes it.
    at = split + 2;
  }
  return out;
}

}  // namespace tavik::embeddings
