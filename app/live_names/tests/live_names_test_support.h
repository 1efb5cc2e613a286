#pragma once
// What the live naming tests share: a temporary profile whose sessions
// folder is a registered sessions root with the content key held, so every
// file written into a session folder is sealed, and writers for the files
// a session folder holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/live_names/overlay.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::live_names::test {

namespace fs = std::filesystem;

inline std::string raw_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline OverlayTurn turn(std::uint32_t speaker, double start_s, double end_s) { return {speaker, start_s, end_s}; }

// An overlay as the worker writes it, with the given turns and names.
inline Overlay overlay_with(std::vector<OverlayTurn> turns, std::vector<OverlayName> names = {}) {
  Overlay overlay;
  overlay.diarizer = "nemotron";
  overlay.model = "nemotron3/fast32";
  overlay.mode = "streaming";
  overlay.audio_seconds = 60.0;
  overlay.updates = 12;
  overlay.turns = std::move(turns);
  overlay.names = std::move(names);
  return overlay;
}

// One segment of a transcript track.
inline transcript::Segment segment(std::uint32_t start_ms, std::uint32_t end_ms, std::string text,
                                   std::optional<std::uint32_t> speaker = std::nullopt) {
  transcript::Segment s;
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.text = std::move(text);
  s.speaker_id = speaker;
  return s;
}

class LiveNamesProfile {
 public:
  const fs::path& path() const { return m_sealed.path(); }
  const crypto::Key32& content_key() const { return m_sealed.content_key().private_key; }
  fs::path folder(std::string_view id) const { return m_sealed.sessions() / std::string(id); }

  // Creates the session folder; sealed files go into it from then on.
  fs::path make_session(std::string_view id) const {
    fs::create_directories(folder(id));
    return folder(id);
  }

  void write(const fs::path& path, std::string_view text) const {
    auto written = sealfile::write_session_file(path, text);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  // A manifest with chunks laid end to end, lengths in seconds, indexes
  // from 1.
  void write_manifest(std::string_view id, std::vector<std::uint64_t> chunk_seconds, bool single_local_speaker) const {
    recording::SessionManifest manifest;
    manifest.session_id = std::string(id);
    manifest.sample_rate = 16000;
    manifest.single_local_speaker = single_local_speaker;
    for (std::size_t i = 0; i < chunk_seconds.size(); ++i) {
      recording::ChunkManifest chunk;
      chunk.index = static_cast<std::uint32_t>(i + 1);
      chunk.duration_seconds = chunk_seconds[i];
      chunk.mic_wav_relative = "chunks/000" + std::to_string(i + 1) + "/mic.wav";
      chunk.system_wav_relative = "chunks/000" + std::to_string(i + 1) + "/system.wav";
      manifest.chunks.push_back(std::move(chunk));
    }
    auto text = recording::encode_manifest(manifest);
    ASSERT_TRUE(text.has_value());
    write(folder(id) / "manifest.json", *text);
  }

  void write_transcript(std::string_view id, const transcript::SessionTranscript& document,
                        std::string_view name = "transcript.json") const {
    auto text = transcript::serialize_session_transcript(document);
    ASSERT_TRUE(text.has_value());
    write(folder(id) / std::string(name), *text);
  }

  void write_overlay(std::string_view id, LiveTrack track, const Overlay& overlay) const {
    auto written = write_live_names_overlay(folder(id), track, overlay);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

 private:
  sealfile::testing::SealedProfile m_sealed;
};

}  // namespace tavik::live_names::test
