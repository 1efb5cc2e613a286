#pragma once
// Where each chunk of a session starts on the session timeline. Segment
// times count from the start of their chunk's audio file; adding the
// chunk's offset puts them on the one timeline of the whole session.

#include <cstdint>
#include <unordered_map>

namespace tavik::transcript {

// Chunk index → the chunk's start on the session timeline in ms; a chunk
// without an entry counts as starting at 0.
using ChunkOffsets = std::unordered_map<std::uint32_t, std::uint32_t>;

}  // namespace tavik::transcript
