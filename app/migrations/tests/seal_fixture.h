/*
 * Gives each test a held content key, builds session folders with a manifest, and reads files back
 * raw or through the sealfile readers. The constructor installs the key before the test body runs,
 * so a pass can start without further setup. The raw readers show the stored form, while plaintext
 * and wav_view return the content, or an error text when a file does not open.
 */
#pragma once
// Session folders for the sealing pass's tests: a profile that holds a
// content key, folders with a manifest of a given shape, and readers of
// how each file is stored.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "migration_fixture.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::migrations::test {

struct ManifestShape {
  std::uint32_t schema_version = 4;
  bool finalized = true;
  bool chunk_ended = true;
};

class SealTest : public MigrationTest {
 protected:
  SealTest() { hold_new_content_key(); }

  // A new content key, held and current.
  sealfile::PublicKey hold_new_content_key() {
    const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
    sealfile::add_content_key(pair.private_key);
    sealfile::set_content_public_key(pair.public_key);
    return pair.public_key;
  }

  // Only manifest.json is written: the chunk names a mic.wav that is not created, so a test that
  // needs audio adds it. The default shape gives a finalized session whose single chunk has ended.
  std::filesystem::path make_session(std::string_view id, ManifestShape shape = {}) {
    recording::SessionManifest manifest;
    manifest.schema_version = shape.schema_version;
    manifest.session_id = std::string(id);
    manifest.created_at_unix_seconds = 1'700'000'000;
    manifest.sample_rate = 16000;
    recording::ChunkManifest chunk;
    chunk.index = 1;
    chunk.started_at_unix_seconds = 1'700'000'000;
    if (shape.chunk_ended) chunk.ended_at_unix_seconds = 1'700'000'003;
    chunk.mic_wav_relative = "chunks/0001/mic.wav";
    manifest.chunks.push_back(chunk);
    if (shape.finalized) manifest.finalized_at_unix_seconds = 1'700'000'100;
    const std::filesystem::path folder = sessions() / id;
    write_text(folder / "manifest.json", recording::encode_manifest(manifest).value());
    return folder;
  }

  static std::string head(const std::filesystem::path& path, std::size_t bytes = 6) {
    return read_text(path).substr(0, bytes);
  }
  // "TSS1" with the stream kind byte: "TSS1/0" plain bytes, "TSS1/1" WAV.
  static std::string stored_as(const std::filesystem::path& path) {
    const std::string text = read_text(path);
    if (text.starts_with("TSR1")) return "lines";
    // The size check comes before text[5] is read, and a shorter text starting with "TSS1" counts
    // as plain. The cast prints the kind byte as a number, so byte 0 gives "stream/0".
    if (text.starts_with("TSS1") && text.size() >= 24) return fmt::format("stream/{}", static_cast<int>(text[5]));
    return "plain";
  }
  static std::string plaintext(const std::filesystem::path& path) {
    auto bytes = sealfile::read_session_file(path);
    // A failed read comes back as its error in angle brackets, so a comparison fails with the
    // reason visible instead of throwing.
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + bytes.error().to_string() + ">";
  }
  static std::string wav_view(const std::filesystem::path& path) {
    auto reader = sealfile::open_session_audio_reader(path);
    if (!reader) return "<" + reader.error().to_string() + ">";
    std::string out(reader->length(), '\0');
    // A failed read counts as 0 bytes and gives an empty string; a short one is cut to what
    // arrived.
    const std::size_t got =
        reader->read_full(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())).value_or(0);
    out.resize(got);
    return out;
  }
};

}  // namespace tavik::migrations::test
