/*
 * Gives source kinds and tracks their short text, hashes endpoint ids, and builds a default
 * loopback source whose key, node name and id all derive from one constant.
 */
#include "tavik/audio_engine/capture_source.h"

#include "tavik/base/siphash.h"

namespace tavik::audio_engine {

std::string_view source_kind_text(SourceKind kind) { return kind == SourceKind::Mic ? "mic" : "monitor"; }

std::string_view track_text(Track track) { return track == Track::Mic ? "mic" : "system"; }

std::uint32_t endpoint_id_hash(std::string_view endpoint_id) {
  base::SipHasher13 hasher(0, 0);
  hasher.write(endpoint_id);
  // 0xFF never occurs in UTF-8 text, so it marks the end of the id unambiguously.
  hasher.write_u8(0xFF);
  // Only the low 32 bits survive, so two different ids can share a hash.
  return static_cast<std::uint32_t>(hasher.finish());
}

std::string default_loopback_source_id() { return std::string(DEFAULT_LOOPBACK_NODE); }

CaptureSource default_loopback_source() {
  CaptureSource source;
  source.key = DeviceKey{std::string(DEFAULT_LOOPBACK_NODE)};
  source.node_name = std::string(DEFAULT_LOOPBACK_NODE);
  source.description = std::string(DEFAULT_LOOPBACK_DESCRIPTION);
  source.id = endpoint_id_hash(DEFAULT_LOOPBACK_NODE);
  source.sample_rate = 48000;
  source.channels = 2;
  source.kind = SourceKind::Monitor;
  return source;
}

}  // namespace tavik::audio_engine
