// The transcribe, dedup and polish commands through the assembled
// application's dispatcher, over plain and sealed sessions, with the tests'
// loopback provider as this machine's Ollama when polish needs a model.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_page.h"
#include "provider_peer.h"
#include "shell_test_values.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/app.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
namespace lt = library::testing;
namespace fs = std::filesystem;

using testing::CHAT_PATH;
// The polish reply queued in the last test repeats the first sentence and changes only the final
// mark of the second, so its counts of one polished and one unchanged depend on these exact texts.
const std::vector<std::string> SPEECH = {"We ship the release on Friday morning.",
                                         "Marketing has the launch notes ready for review."};

using testing::err;

// Reads through the session-file reader, so plain and sealed sessions are handled alike; a failed
// read becomes a marker text instead of ending the test here.
std::string bytes_of(const fs::path& path) {
  auto bytes = sealfile::read_session_file_bytes(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(unreadable)");
}

// Opens the file directly, past the session-file reader, to show how it starts on disk. A missing
// or shorter file leaves NULs in the four prefilled characters, so it cannot match a four-letter
// mark.
std::string raw_start(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string start(4, '\0');
  in.read(start.data(), 4);
  return start;
}

// The generated Whisper model of the finalize tests, written here when this
// binary runs first (beside, then renamed: parallel runs never see half).
const fs::path& whisper_model() {
  // The static's initialiser runs once per process, and later calls return the same path. If it
  // throws, the path stays unset and the next call tries again.
  static const fs::path path = [] {
    const fs::path target = TAVIK_TEST_WHISPER_MODEL;
    // A model already at the target is taken as it is, so a change to the generator shows only
    // once the old file is removed.
    if (!fs::exists(target)) {
      fs::create_directories(target.parent_path());
      // The process id keeps the partial files of parallel runs apart, and staying in the target's
      // own folder lets the rename replace the target in one step.
      const std::string partial = target.string() + ".part." + std::to_string(::getpid());
      const std::string command = "python3 " + tavik::testing::shell_quoted(TAVIK_WHISPER_MODEL_GENERATOR) + " " +
                                  tavik::testing::shell_quoted(partial);
      // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda must return a
      // path. If the generator left no file, the rename below throws.
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      fs::rename(partial, target);
    }
    return target;
  }();
  return path;
}

// Sixteen samples per millisecond is 16 kHz, the rate the callers give the WAV writer. The ramp
// repeats every 32 samples, so 500 times a second, and climbs from -6000 to 31 * 400 - 6000 =
// 6400, well inside 16 bits.
std::vector<std::int16_t> tone_pcm(std::uint32_t ms) {
  std::vector<std::int16_t> samples(std::size_t{16} * ms);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 32) * 400 - 6000);
  return samples;
}

// Each test gets a fresh profile, provider peer and application. Commands go in through call(),
// which waits for the page's answer, while the library events they cause gather in m_heard for
// heard() to copy out.
class TranscriptCommands : public ::testing::Test {
 protected:
  TranscriptCommands() {
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    vault::DecryptedKeys keys;
    vault::ProviderConfig ollama;
    // Ollama's address is the loopback peer, so a polish request for that provider is counted by
    // m_peer and answered from its queue.
    ollama.base_url = m_peer.origin();
    keys.providers.configs[foundation::ProviderKind::Ollama] = ollama;
    options.vault->vault->set_keys(std::move(keys));
    // Copied before options is moved into the application below, which leaves options.state empty.
    m_state = options.state;
    // No provider is chosen to begin with; the first polish of the last test needs this to get its
    // zeros.
    EXPECT_TRUE(foundation::set_ai_provider_choice(*m_state, std::nullopt));
    m_app = std::make_unique<Application>(std::move(options));
    // Registered in the constructor's body, when m_mutex and m_heard already exist. The lock pairs
    // with the one in heard(), so an event may arrive on another thread while a test reads.
    m_app->events().listen("library:changed", [this](const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_heard.push_back(json::write(payload).value());
    });
  }

  // The arguments are read the way the page's messages are, repeated keys
  // noted.
  std::string call(std::string name, std::string_view args) {
    auto page = std::make_shared<testing::FakePage>();
    json::Reader reader(args);
    m_app->commands().handle(Call{std::move(name), reader.read_buffered_value().value(), "main", page});
    // The handler may answer after handle() has returned, so the page is polled every 5 ms, for at
    // most 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (page->answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answers = page->answers();
    // No answer in time and more than one answer both give the marker, which equals no expected
    // JSON, so each comparison also checks that the command answered once.
    return answers.size() == 1 ? answers.front() : std::string("(no single answer)");
  }
  // Returns a copy made under the lock, so a test can go through it while further events arrive.
  std::vector<std::string> heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }

  // Writes a finished session with fixed times, finalized 600 seconds after its creation, and
  // returns its folder.
  fs::path write_session(const std::string& id, lt::Storage storage) {
    lt::FixtureSession session;
    session.session_id = id;
    session.storage = storage;
    session.created_at_unix_seconds = 1'700'000'000;
    session.finalized_at_unix_seconds = 1'700'000'600;
    session.speech = SPEECH;
    lt::write_fixture_session(m_profile.sessions(), session);
    return m_profile.sessions() / id;
  }

  // The application's threads, started while pinned, stay on two
  // processors as on CI: whisper's spinning threads crawl on a busy machine.
  tavik::testing::PinnedCpus m_two_cpus{2};
  // Members go in reverse order, so the profile and the peer, declared ahead of m_app, are still
  // there while the application shuts down.
  sealfile::testing::SealedProfile m_profile;
  ProviderPeer m_peer;
  std::shared_ptr<foundation::AppState> m_state;
  std::unique_ptr<Application> m_app;
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

TEST_F(TranscriptCommands, RequestsThatDoNotReadAreRefusedBeforeAnythingRuns) {
  // Builds the whole expected answer from the detail alone. The prefix names `req` in each case,
  // also where the key itself is missing; append_escaped adds the string's quotes.
  const auto refused = [](std::string_view command, std::string_view detail) {
    std::string out = "{\"err\":";
    json::append_escaped(out, "invalid args `req` for command `" + std::string(command) + "`: " + std::string(detail));
    return out + "}";
  };
  // The detail is just the part after the common prefix that refused() puts in front.
  struct Case {
    std::string command;
    std::string args;
    std::string detail;
  };
  // A request may also be an array, read by position. transcribe's third element can be left off,
  // as `["s1",null]` in a later test shows, but polish's cannot. A null is no boolean, and
  // provider names are matched by case.
  const std::vector<Case> cases = {
      {"transcribe", R"({})", "command transcribe missing required key req"},
      {"transcribe", R"({"req":["s1"]})", "invalid length 1, expected struct TranscribeRequest with 3 elements"},
      {"transcribe", R"({"req":{"session_id":"s1","session_id":"s2"}})", "duplicate field `session_id`"},
      {"transcribe", R"({"req":{"session_id":"s1","resume":null}})", "invalid type: null, expected a boolean"},
      {"dedup", R"({"req":[]})", "invalid length 0, expected struct DedupRequest with 1 element"},
      {"dedup", R"({"req":{"session":"s1"}})", "missing field `session_id`"},
      {"polish", R"({"req":["s1",null]})", "invalid length 2, expected struct PolishRequest with 3 elements"},
      {"polish", R"({"req":{"session_id":"s1","provider":"Ollama"}})",
       "unknown variant `Ollama`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, "
       "`tavik_gateway`, `local`"},
  };
  // No session is written in this test, so a request that got past reading would be answered with
  // a different error.
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), refused(c.command, c.detail)) << c.args;
  EXPECT_TRUE(heard().empty());
}

TEST_F(TranscriptCommands, SessionIdsThatNameNoSessionAreNotFound) {
  // Joined to the sessions folder, `..` names its parent and the empty id the folder itself, so a
  // check that the path exists would not be enough to refuse them.
  for (const std::string id : {"..", "", "nowhere"}) {
    const std::string req = json::write(json::Value(json::Object{{"session_id", id}})).value();
    // One body serves all three commands, since session_id is the one field each of them requires.
    for (const std::string command : {"transcribe", "dedup", "polish"}) {
      EXPECT_EQ(call(command, R"({"req":)" + req + "}"), err(foundation::AppError::session_not_found(id)))
          << command << " " << id;
    }
  }
  EXPECT_TRUE(heard().empty());
}

TEST_F(TranscriptCommands, TranscribeWithoutAModelChangesNothing) {
  const auto folder = write_session("s1", lt::Storage::Sealed);
  // Taken before the first call and compared after the third, so it covers all three refusals.
  const std::string before = bytes_of(folder / "transcript.json");
  // The null model asks for an installed one, and this fresh profile has none.
  EXPECT_EQ(call("transcribe", R"({"req":["s1",null]})"),
            err(foundation::AppError::config(
                "No transcription model is installed. Install one in Settings → Providers.")));
  const std::string missing = (m_profile.path() / "no-such-model.bin").string();
  const std::string with_missing = call("transcribe", R"({"req":{"session_id":"s1","model":)" +
                                                          json::write(json::Value(missing)).value() + "}}");
  EXPECT_NE(with_missing.find("TAVIK-E016"), std::string::npos) << with_missing;
  // This path exists but is a folder, and it must be refused with the same code as the missing
  // file above.
  const std::string with_folder = call("transcribe", R"({"req":{"session_id":"s1","model":)" +
                                                         json::write(json::Value(m_profile.path().string())).value() +
                                                         "}}");
  EXPECT_NE(with_folder.find("TAVIK-E016"), std::string::npos) << with_folder;
  EXPECT_EQ(bytes_of(folder / "transcript.json"), before);
  EXPECT_FALSE(fs::exists(folder / "transcript.dedup.json"));
  EXPECT_TRUE(heard().empty()) << "transcribe tells the library nothing";
}

// As after a pass killed once chunk 1 was done: chunk 1's checkpoint is
// taken, a checkpoint of another chunk in chunk 2's folder is not, only
// chunk 2 reaches the engine, and no checkpoint stays.
TEST_F(TranscriptCommands, TranscribeResumesFromTheCheckpointsOfAnInterruptedPass) {
  for (const lt::Storage storage : {lt::Storage::Plain, lt::Storage::Sealed}) {
    const std::string id = storage == lt::Storage::Plain ? "plain" : "sealed";
    lt::FixtureSession session;
    session.session_id = id;
    session.storage = storage;
    session.speech = SPEECH;
    // Two chunks of one second each; the second chunk's WAV files below hold 16000 samples at 16
    // kHz to match.
    session.chunk_seconds = {1.0, 1.0};
    lt::write_fixture_session(m_profile.sessions(), session);
    const fs::path folder = m_profile.sessions() / id;
    // Chunk 2's audio: a short tone the engine hears, and a silent system
    // track it never gets.
    fs::create_directories(folder / "chunks/0002");
    ASSERT_TRUE(transcript::write_wav_file(folder / "chunks/0002/mic.wav", tone_pcm(1000), 16000));
    ASSERT_TRUE(transcript::write_wav_file(folder / "chunks/0002/system.wav", std::vector<std::int16_t>(16000), 16000));
    transcript::ChunkTranscript done;
    done.chunk_index = 1;
    transcript::Segment marker;
    marker.start_ms = 0;
    marker.end_ms = 900;
    // This text is not in SPEECH, so finding it in the finished transcript proves that it came
    // from the checkpoint.
    marker.text = "from the checkpoint";
    done.tracks.push_back({transcript::TrackKind::Mic, "chunks/0001/mic.wav", {marker}});
    done.tracks.push_back({transcript::TrackKind::System, "chunks/0001/system.wav", {}});
    const std::string checkpoint = transcript::serialize_chunk_transcript(done).value();
    for (const char* chunk : {"chunks/0001", "chunks/0002"}) {
      fs::create_directories(folder / chunk);
      // Both folders get the same text, whose chunk_index is 1: it fits the first folder and
      // contradicts the second.
      ASSERT_TRUE(sealfile::write_session_file(folder / chunk / "transcript.json", checkpoint));
    }

    // The model is named in the request because the profile has none installed, and resume asks
    // for the checkpoints to be used.
    const std::string req = json::write(json::Value(json::Object{
                                            {"session_id", id}, {"model", whisper_model().string()}, {"resume", true}}))
                                .value();
    const std::string answer = call("transcribe", R"({"req":)" + req + "}");
    ASSERT_TRUE(answer.starts_with(R"({"ok":)")) << answer;
    const auto document =
        transcript::parse_session_transcript(sealfile::read_session_file_text(folder / "transcript.json").value()).value();
    // The answer counts segments over every chunk and track. What the engine makes of the tone is
    // not fixed here, so the expected number is taken from the written document: the checkpoint's
    // one plus whatever chunk 2 gave.
    std::size_t segments = 0;
    for (const auto& chunk : document.chunks) {
      for (const auto& track : chunk.tracks) segments += track.segments.size();
    }
    EXPECT_EQ(answer, R"({"ok":)" + std::to_string(segments) + "}");
    ASSERT_EQ(document.chunks.size(), 2u);
    EXPECT_EQ(document.chunks[0].tracks.at(0).segments.at(0).text, "from the checkpoint");
    EXPECT_EQ(document.chunks[1].chunk_index, 2u);
    ASSERT_EQ(document.chunks[1].tracks.size(), 2u);
    // The silent track keeps its place in the document.
    EXPECT_EQ(document.chunks[1].tracks[1].source_wav_relative, "chunks/0002/system.wav");
    // The refused checkpoint of chunk 2 must be gone as well as the one that was used.
    for (const char* chunk : {"chunks/0001", "chunks/0002"}) EXPECT_FALSE(fs::exists(folder / chunk / "transcript.json"));
    EXPECT_FALSE(fs::exists(folder / "transcript.dedup.json"));
  }
  EXPECT_TRUE(heard().empty()) << "transcribe tells the library nothing";
}

TEST_F(TranscriptCommands, DedupThenPolishPlainAndSealed) {
  for (const lt::Storage storage : {lt::Storage::Plain, lt::Storage::Sealed}) {
    const std::string id = storage == lt::Storage::Plain ? "plain" : "sealed";
    const auto folder = write_session(id, storage);
    const std::string req = R"({"req":{"session_id":")" + id + R"("}})";
    const std::string changed = R"({"kind":"updated","session_id":")" + id + R"("})";

    EXPECT_EQ(call("dedup", req), R"({"ok":{"dropped":0,"kept":2}})") << id;
    // Read straight after the answer, so the event has to be sent before the command answers.
    EXPECT_EQ(heard().back(), changed);
    const std::string deduped = bytes_of(folder / "transcript.dedup.json");
    const std::string transcript_before = bytes_of(folder / "transcript.json");

    // No provider chosen: zeros, no file touched, and the library still hears.
    const std::size_t events = heard().size();
    // Both counts carry over from the plain round into the sealed one, so the checks compare with
    // these starting values and not with fixed numbers.
    const std::size_t asked = m_peer.request_count();
    EXPECT_EQ(call("polish", req),
              R"({"ok":{"batches":0,"segments_polished":0,"segments_unchanged":0,"failed_batches":0}})");
    EXPECT_EQ(heard().size(), events + 1);
    EXPECT_EQ(bytes_of(folder / "transcript.dedup.json"), deduped);
    EXPECT_EQ(m_peer.request_count(), asked);

    // The request's provider: one chunk, one batch, one request.
    m_peer.queue(CHAT_PATH, PeerReply::chat_completion(
                                R"({"cleaned":["We ship the release on Friday morning.","Marketing has the launch notes ready for review!"]})"));
    // The provider named here is used although none is chosen in the settings. The first sentence
    // comes back as it was and the second with a new final mark: one unchanged, one polished.
    EXPECT_EQ(call("polish", R"({"req":{"session_id":")" + id + R"(","provider":"ollama","model":"ignored"}})"),
              R"({"ok":{"batches":1,"segments_polished":1,"segments_unchanged":1,"failed_batches":0}})");
    EXPECT_EQ(m_peer.request_count(), asked + 1);
    EXPECT_EQ(heard().back(), changed);
    const auto polished = transcript::parse_session_transcript(sealfile::read_session_file_text(folder / "transcript.dedup.json").value()).value();
    const auto stamped = transcript::parse_session_transcript(sealfile::read_session_file_text(folder / "transcript.json").value()).value();
    // Checked first, because two missing times would also compare equal on the next line.
    ASSERT_TRUE(polished.edited_at_unix_seconds.has_value());
    EXPECT_EQ(stamped.edited_at_unix_seconds, polished.edited_at_unix_seconds);
    EXPECT_EQ(polished.chunks.at(0).tracks.at(0).segments.at(1).text, "Marketing has the launch notes ready for review!");
    // Polish puts its new text in the dedup file, yet transcript.json changes too, as it takes the
    // same edit time.
    EXPECT_NE(bytes_of(folder / "transcript.json"), transcript_before);
    if (storage == lt::Storage::Sealed) {
      // Read raw, because the session reader used above would not show whether polish wrote the
      // file back sealed.
      EXPECT_EQ(raw_start(folder / "transcript.dedup.json"), "TSS1");
    }
  }
}

}  // namespace
}  // namespace tavik::shell
