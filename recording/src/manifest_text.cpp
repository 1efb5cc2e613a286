// The written form and the reader of manifest.json, the chunk-order step
// both apply, and the making of meeting ids.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::recording {
namespace {

constexpr std::size_t MAX_RENUMBER_WARNINGS = 20;

// The 8-4-4-4-12 lower-case text of 16 bytes whose version nibble is
// `version` and whose variant bits are 1 and 0.
std::string uuid_text(std::span<const std::uint8_t, 16> source, std::uint8_t version) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(source.begin(), source.end(), bytes.begin());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 0x0f]);
  }
  return out;
}

bool strictly_increasing(const std::vector<ChunkManifest>& chunks) {
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    if (chunks[i - 1].index >= chunks[i].index) return false;
  }
  return true;
}

}  // namespace

std::string new_meeting_id() {
  const auto bytes = crypto::random_array<16>();
  return uuid_text(bytes, 4);
}

std::string meeting_id_for_session(std::string_view session_id) {
  // A name-based id (version 8): the first 16 bytes of a SHA-256 over a
  // fixed label and the session id. The label keeps these ids apart from
  // any other hash of a session id.
  static constexpr std::string_view LABEL = "tavik meeting id\n";
  crypto::Sha256 hash;
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(LABEL.data()), LABEL.size()));
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(session_id.data()), session_id.size()));
  const crypto::Sha256Digest digest = hash.finish();
  return uuid_text(std::span<const std::uint8_t, 16>(digest.data(), 16), 8);
}

std::vector<RenumberedChunk> normalize_chunk_list(SessionManifest& manifest) {
  std::vector<RenumberedChunk> renumbered;
  std::vector<ChunkManifest>& chunks = manifest.chunks;
  if (strictly_increasing(chunks)) return renumbered;
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ChunkManifest& a, const ChunkManifest& b) { return a.index < b.index; });
  // A repeated index is a second chunk whose audio is as real as the first:
  // it moves behind the last chunk under a fresh number instead of being
  // dropped from the record, and the warning keeps a trace of the change.
  std::uint32_t next = chunks.back().index;
  std::vector<ChunkManifest> kept;
  std::vector<ChunkManifest> moved;
  kept.reserve(chunks.size());
  for (ChunkManifest& chunk : chunks) {
    if (!kept.empty() && kept.back().index == chunk.index) {
      moved.push_back(std::move(chunk));
    } else {
      kept.push_back(std::move(chunk));
    }
  }
  for (ChunkManifest& chunk : moved) {
    // Beyond the largest index there is no free number left; such a chunk
    // keeps its number after the others rather than wrapping around.
    const std::uint32_t old_index = chunk.index;
    if (next < UINT32_MAX) ++next;
    chunk.index = next;
    renumbered.push_back({old_index, chunk.index});
    if (renumbered.size() <= MAX_RENUMBER_WARNINGS) {
      TAVIK_LOG_WARN(log_target::MANIFEST, "manifest {}: a second chunk {} kept as chunk {}", manifest.session_id,
                     old_index, chunk.index);
    }
    kept.push_back(std::move(chunk));
  }
  // A damaged or hostile file may repeat one index many thousand times; the
  // log gets the first few and a count, not a line per chunk.
  if (renumbered.size() > MAX_RENUMBER_WARNINGS) {
    TAVIK_LOG_WARN(log_target::MANIFEST, "manifest {}: {} more repeated chunks kept under new numbers",
                   manifest.session_id, renumbered.size() - MAX_RENUMBER_WARNINGS);
  }
  chunks = std::move(kept);
  return renumbered;
}

json::Result<SessionManifest> parse_session_manifest(std::string_view text) {
  json::Reader reader(text);
  SessionManifest manifest;
  TRY(json::Codec<SessionManifest>::read(reader, manifest));
  // The order step runs on every complete object, before the trailing-text
  // test, so its warnings appear whatever follows the object.
  normalize_chunk_list(manifest);
  TRY(reader.finish());
  return manifest;
}

void serialize_session_manifest(const SessionManifest& manifest, json::Writer& writer) {
  json::write_to(writer, manifest);
}

json::Result<std::string> encode_manifest(const SessionManifest& manifest) {
  json::Writer writer(json::Style::Pretty);
  if (strictly_increasing(manifest.chunks)) {
    serialize_session_manifest(manifest, writer);
  } else {
    SessionManifest ordered = manifest;
    normalize_chunk_list(ordered);
    serialize_session_manifest(ordered, writer);
  }
  return writer.take_result();
}

json::Result<json::Value> manifest_to_value(const SessionManifest& manifest) { return json::to_value(manifest); }

}  // namespace tavik::recording
