/*
 * Builds a temporary profile that tests write fixtures into, and reads sessions back in two ways.
 * The manifest, WAV and transcript readers go through the program's own loading code, while
 * raw_bytes and write_raw work on the bytes as they lie on disk, which lets tests check or damage
 * the stored form. fixture_track and session_track give the same kind of sample list, one from the
 * input and one from the files, so a cut can be judged by comparing them.
 */
#pragma once
// What the session editing tests share: a temporary profile whose sessions
// folder is a registered root with the content key held, the cuts' host
// over it, and readers of what a session holds after an edit.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik/editing/session_cuts.h"
#include "tavik/editing/testing/edit_fixture.h"
#include "tavik/recording/manifest_files.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::editing::test {

namespace fs = std::filesystem;
using editing::testing::EditFixture;
using editing::testing::Storage;

class EditProfile {
 public:
  EditProfile() { m_host.profile_dir = m_sealed.path(); }

  const fs::path& path() const { return m_sealed.path(); }
  fs::path sessions() const { return m_sealed.sessions(); }
  fs::path folder(std::string_view id) const { return sessions() / std::string(id); }
  EditingHost& host() { return m_host; }
  void write(const EditFixture& fixture) const { editing::testing::write_edit_session(sessions(), fixture); }

  // Every entry of the sessions folder, dot-named ones included.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sessions())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so a comparison with a fixed list works only after sorting.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Declared before m_host, so it is built first and destroyed last.
  sealfile::testing::SealedProfile m_sealed;
  EditingHost m_host;
};

// A failed read is recorded as a test failure but does not stop the test; the caller goes on with
// an empty manifest.
inline recording::SessionManifest manifest_of(const fs::path& folder) {
  auto loaded = recording::read_manifest(folder);
  EXPECT_TRUE(loaded.has_value()) << folder;
  return loaded ? loaded->manifest : recording::SessionManifest{};
}

inline std::vector<std::int16_t> wav_samples(const fs::path& path) {
  auto audio = transcript::read_wav_tolerant(path);
  EXPECT_TRUE(audio.has_value()) << path;
  return audio ? audio->samples : std::vector<std::int16_t>{};
}

// One track of every chunk of the session, in manifest order, end to end.
inline std::vector<std::int16_t> session_track(const fs::path& folder, bool system) {
  std::vector<std::int16_t> all;
  for (const recording::ChunkManifest& chunk : manifest_of(folder).chunks) {
    const fs::path relative = system ? chunk.system_wav_relative : chunk.mic_wav_relative;
    // A chunk with no path for this track adds nothing, not silence.
    if (relative.empty()) continue;
    const auto samples = wav_samples(folder / relative);
    all.insert(all.end(), samples.begin(), samples.end());
  }
  return all;
}

inline std::vector<std::int16_t> fixture_track(const EditFixture& fixture, bool system) {
  std::vector<std::int16_t> all;
  for (const auto& chunk : fixture.chunks) {
    const auto& samples = system ? chunk.system : chunk.mic;
    all.insert(all.end(), samples.begin(), samples.end());
  }
  return all;
}

// Gives nothing both when the file cannot be read and when it does not parse. No failure is
// recorded here, so callers assert on the result.
inline std::optional<transcript::SessionTranscript> transcript_of(const fs::path& path) {
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::nullopt;
  auto document = transcript::parse_session_transcript(*text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

inline std::string text_of(const fs::path& path) {
  auto text = sealfile::read_session_file_text(path);
  return text ? *text : std::string("<unreadable>");
}

// Reads the stored form, so a sealed file comes back sealed, unlike with text_of.
inline std::string raw_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_raw(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The files that differ between two snapshots, by name, for a short
// failure message.
inline std::vector<std::string> differences(const std::vector<std::pair<std::string, std::string>>& a,
                                            const std::vector<std::pair<std::string, std::string>>& b) {
  // With x and y in a, and z and a changed y in b, the result is x, y, z: the second loop adds
  // just the names that b alone has.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    const auto other = std::find_if(b.begin(), b.end(), [&](const auto& entry) { return entry.first == name; });
    if (other == b.end() || other->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (std::none_of(a.begin(), a.end(), [&](const auto& entry) { return entry.first == name; })) names.push_back(name);
  }
  return names;
}

// Where each chunk starts on the audio timeline, in milliseconds.
inline std::vector<std::uint64_t> chunk_starts_ms(const EditFixture& fixture) {
  // Lengths of 2000, 3000 and 2000 give 0, 2000, 5000 and 7000: one entry more than there are
  // chunks, so the end of chunk i is always entry i + 1.
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 0;
  for (const std::uint64_t length : editing::testing::chunk_lengths_ms(fixture)) {
    starts.push_back(at);
    at += length;
  }
  starts.push_back(at);  // the end
  return starts;
}

}  // namespace tavik::editing::test
