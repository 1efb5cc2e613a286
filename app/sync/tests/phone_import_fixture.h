#pragma once
// A sealed profile with an inbox, and phone sessions from the fixture
// builder staged in it as a phone uploads them (plain, or sealed to this
// desktop by the phone), for the tests of the import.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inbox_fixture.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/fixtures/phone_sessions.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/import/import_worker.h"
#include "tavik/sync/import/staged_inputs.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/session_file_upload.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::sync::test {

using fixtures::PhoneSessionPlan;

// A final transcript of one segment, as a phone writes it.
inline std::string phone_transcript(std::int64_t transcribed_at, std::optional<std::int64_t> edited = std::nullopt,
                                    bool provisional = false, std::string text = "hello from the phone") {
  transcript::SessionTranscript t;
  t.session_id = "tavik-17000";
  t.provider = "phone";
  t.model = "on-device";
  t.transcribed_at_unix_seconds = transcribed_at;
  t.edited_at_unix_seconds = edited;
  t.provisional = provisional;
  transcript::Segment segment;
  segment.end_ms = 900;
  segment.text = std::move(text);
  t.chunks.push_back({.chunk_index = 0,
                      .tracks = {{.track = transcript::TrackKind::Mic,
                                  .source_wav_relative = "chunks/0001/mic.wav",
                                  .segments = {segment}}}});
  return *transcript::serialize_session_transcript(t);
}

// A claim announcing the inputs (their digests as uploaded and as plain
// text alike), keeping some, holding audio or awaiting live captions.
inline Claim claim_of(std::map<std::string, std::string> inputs, std::vector<std::string> kept = {},
                      std::optional<std::string> held_audio = std::nullopt, bool live_only = false) {
  Claim claim;
  claim.content = inputs;
  claim.inputs = std::move(inputs);
  claim.kept = std::move(kept);
  claim.held_audio = std::move(held_audio);
  claim.live_only = live_only;
  return claim;
}

inline PhoneSessionPlan two_chunk_session(std::string session = "tavik-17000") {
  PhoneSessionPlan plan;
  plan.session = std::move(session);
  plan.chunks = {fixtures::wav_chunk("chunks/0001/mic.wav", 1), fixtures::wav_chunk("chunks/0002/mic.wav", 2)};
  return plan;
}

class PhoneImportFixture : public InboxFixture {
 protected:
  IdentityX25519Secret m_desktop{"desk-id", crypto::random_secret<32>()};

  StagedSessionView view(std::string_view session, std::string_view device = PHONE) const {
    return StagedSessionView{root(), std::string(device), std::string(session), m_desktop};
  }

  void stage_file(std::string_view session, std::string_view name, const std::string& body,
                  std::string_view device = PHONE) {
    ASSERT_TRUE(store_inbox_session_file(root(), device, session, name, digest_of(body), crypto::as_bytes(body)))
        << name;
  }
  // Every file of the session, each sealed to this desktop when asked.
  void stage(const PhoneSessionPlan& plan, bool sealed = false, std::string_view device = PHONE) {
    const auto desktop_public = crypto::x25519_public_key(m_desktop.secret);
    for (const auto& [name, bytes] : fixtures::phone_session_files(plan)) {
      stage_file(plan.session, name, sealed ? phone_sealed(bytes, "desk-id", desktop_public) : bytes, device);
    }
  }

  // The digest of each audio file of the session as it is staged, in order.
  std::vector<std::string> staged_audio_digests(const PhoneSessionPlan& plan, std::string_view device = PHONE) const {
    std::vector<std::string> digests;
    for (const fixtures::PhoneChunk& chunk : plan.chunks) {
      const auto bytes = open_inbox_session_file(root(), device, plan.session, chunk.name);
      digests.push_back(bytes ? digest_of(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                              : std::string("<not staged>"));
    }
    return digests;
  }

  // The file sealed to a recipient by the phone simulator, an
  // implementation of the phone's sealing of its own.
  std::string sealed_by_phone_simulator(const std::string& body, std::string_view recipient_id,
                                        const crypto::X25519PublicKey& recipient) {
    const std::filesystem::path in = m_dir.path() / "simulator-in";
    const std::filesystem::path out = m_dir.path() / "simulator-out";
    put(in, body);
    using tavik::testing::shell_quoted;
    const std::string command = "/usr/bin/python3 " + shell_quoted(TAVIK_PHONE_SIM) + " seal " +
                                shell_quoted(recipient_id) + " " + shell_quoted(base::base64_encode(recipient)) +
                                " < " + shell_quoted(in) + " > " + shell_quoted(out);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return slurp(out);
  }

  // The import worker's services over this inbox and library: a finishing
  // pipeline whose steps all succeed at once, and no event kept.
  SyncImportServices quiet_import_services() {
    SyncImportServices s;
    s.inbox_root = root();
    s.sessions_folder = sessions();
    s.opening = [this]() -> std::expected<IdentityX25519Secret, std::string> { return m_desktop; };
    s.emit = [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
    const auto ok = [](std::string_view) -> std::expected<void, std::string> { return {}; };
    s.finishing.dedup = ok;
    s.finishing.summarize = ok;
    s.finishing.chapters = [](std::string_view) -> std::expected<ChaptersDone, std::string> { return ChaptersDone{}; };
    return s;
  }

  // A store as the upload route makes it, the body arriving in one part.
  InboxResult upload_session_file(std::string_view session, std::string_view name, std::string body) {
    SessionFileUpload upload(root(), std::string(PHONE), std::string(session), std::string(name));
    upload.take(std::span(reinterpret_cast<std::uint8_t*>(body.data()), body.size()));
    const std::string digest = upload.finish();
    upload.flush();
    return upload.store(digest);
  }

  std::filesystem::path library(std::string_view id) const { return sessions() / id; }

  json::Value library_manifest(std::string_view id) const {
    return *json::parse(*sealfile::read_session_file_text(library(id) / "manifest.json"));
  }
  std::string manifest_text(std::string_view id, std::string_view key) const {
    const json::Value manifest = library_manifest(id);
    const json::Value* value = manifest.find(key);
    return value != nullptr && value->is_string() ? value->as_string() : "<none>";
  }
  std::vector<std::int16_t> library_samples(std::string_view id, std::string_view wav) const {
    auto audio = transcript::read_wav_tolerant(library(id) / wav);
    return audio ? audio->samples : std::vector<std::int16_t>{};
  }
  // The folder names of the sessions folder, sorted.
  std::vector<std::string> session_folders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sessions())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string library_file(std::string_view id, std::string_view name) const {
    auto text = sealfile::read_session_file_text(library(id) / name);
    return text ? *text : "<none>";
  }
  bool staged(std::string_view session, std::string_view device = PHONE) const {
    return exists_nofollow(staged_sessions_dir(root(), device) / session);
  }
};

}  // namespace tavik::sync::test
