#pragma once
// chunk_transcript: a session's Markdown transcript (or notes) cut into the
// passages of its retrieval index. Blocks are separated by blank lines;
// headings and blocks with fewer than 12 letters or digits are skipped; a
// leading "[h:m:s]" stamp gives the start time. Sizes are counted in
// weighted pieces: each ideograph-like grapheme of an unspaced script
// weighs 1, every other run of graphemes inside a word 2. A block of at
// most 600 weight is one chunk, verbatim; a longer one becomes overlapping
// windows (at most 100 weight shared between neighbours).
//
// Thread contract: pure; any thread.

#include <string_view>
#include <vector>

#include "tavik/embeddings/session_index.h"

namespace tavik::embeddings {

inline constexpr std::size_t CHUNK_MAX_WEIGHT = 600;
inline constexpr std::size_t CHUNK_OVERLAP_WEIGHT = 100;

std::vector<Chunk> chunk_transcript(std::string_view text);

}  // namespace tavik::embeddings
