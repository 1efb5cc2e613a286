// A finalize's transcript stages killed (SIGKILL, in a child process) at
// each point where they write, then run again: the session ends up exactly
// as after a run that was never interrupted.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/x25519.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/transcript_stages.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/session_locator.h"
#include "transcript_fixture.h"

extern char** environ;

namespace tavik::finalize {
namespace {

constexpr const char* CHILD_PROFILE = "TAVIK_FINALIZE_CHILD_PROFILE";
constexpr const char* CHILD_KEY = "TAVIK_FINALIZE_CHILD_KEY";
constexpr const char* CHILD_KILL_AT = "TAVIK_FINALIZE_CHILD_KILL_AT";
constexpr const char* INTERRUPTED = "interrupted";
constexpr const char* REFERENCE = "reference";

// The stages as the cascade runs them, with the status file kept.
FinalizeResult<void> run_stages(const FinalizeContext& context, std::string_view session_id,
                                const ChunkProgress& progress) {
  SilentProgressSink sink;
  const auto folder = context.session_dir(session_id);
  auto start = finalize_stage(sink, folder, std::chrono::steady_clock::now(), std::nullopt, stage::TRANSCRIBING, 0.15f,
                              std::nullopt);
  TRY(ensure_transcript(context, session_id, progress));
  finalize_stage(sink, folder, start, stage::TRANSCRIBING, stage::DEDUPING, 0.6f, std::nullopt);
  TRY(ensure_dedup(context, session_id));
  return {};
}

// Two chunks of espeak-ng speech on both tracks.
std::vector<test::ChunkAudio> speech_chunks() {
  return {{test::speech("we should ship the release on friday"), test::speech("the numbers look better now")},
          {test::speech("who is taking notes today"), test::speech("let us move to the next topic")}};
}

// The child's side: run the stages and die by SIGKILL at the named point.
TEST(InterruptedFinalizeChild, RunsTheStagesUntilItIsKilled) {
  const char* profile = std::getenv(CHILD_PROFILE);
  if (profile == nullptr) GTEST_SKIP() << "runs only as the child of the interruption test";
  const std::string kill_at = std::getenv(CHILD_KILL_AT);
  const std::filesystem::path dir = profile;
  syncsafe::syncsafe_clear_roots_for_tests();
  if (const char* key = std::getenv(CHILD_KEY); key != nullptr && *key != '\0') {
    const auto bytes = base::base64_decode(key).value();
    const crypto::Key32 private_key(std::span<const std::uint8_t, 32>(bytes.data(), 32));
    syncsafe::syncsafe_register_root(dir / "sessions");
    sealfile::set_key_folder(dir, std::nullopt);
    sealfile::add_content_key(private_key);
    sealfile::set_content_public_key(crypto::x25519_public_key(private_key));
  }
  FinalizeContext context;
  context.profile_dir = dir;
  context.session_dir_of = [dir](std::string_view id) { return dir / "sessions" / std::string(id); };

  // A write of the named file dies as soon as its temporary file exists.
  const std::string target = kill_at == "chunk" ? "" : kill_at;
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        if (!target.empty() && op == syncsafe::FileOp::Create &&
            path.filename().string().starts_with(target + ".tmp")) {
          ::raise(SIGKILL);
        }
        return 0;
      },
      [](std::uint64_t) {});
  (void)run_stages(context, INTERRUPTED, [&](std::size_t done, std::size_t) {
    if (kill_at == "chunk" && done == 1) ::raise(SIGKILL);
  });
  FAIL() << "the child was not killed at " << kill_at;
}

// Runs this test binary's child test; true when it died by SIGKILL.
bool killed_child(const test::TestProfile& profile, const std::string& kill_at) {
  std::vector<std::string> env_text{std::string(CHILD_PROFILE) + "=" + profile.dir().string(),
                                    std::string(CHILD_KEY) + "=" + profile.content_key_base64(),
                                    std::string(CHILD_KILL_AT) + "=" + kill_at};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=InterruptedFinalizeChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The session's finished files, with the one value that differs from run
// to run (when the transcript was made) set aside.
struct Finished {
  transcript::SessionTranscript transcript;
  transcript::SessionTranscript dedup;
  std::string markdown;
  bool operator==(const Finished&) const = default;
};

Finished finished(const std::filesystem::path& folder) {
  Finished out{test::read_transcript(folder / "transcript.json"),
               test::read_transcript(folder / "transcript.dedup.json"), test::plaintext(folder / "transcript.md")};
  out.transcript.transcribed_at_unix_seconds = 0;
  out.dedup.transcribed_at_unix_seconds = 0;
  return out;
}

// The finalize gives Whisper half the CPUs the process may run on. On a
// loaded machine, decoding threads that wait for one another at every step
// make each decode many times slower (minutes for this test instead of
// seconds), and what the test proves does not depend on the thread count:
// the runs here, and the children that inherit it, may run on two CPUs,
// which gives one decoding thread as on a two-core machine.
class InterruptedFinalize : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::sched_getaffinity(0, sizeof(m_cpus), &m_cpus), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
      if (CPU_ISSET(cpu, &m_cpus)) {
        CPU_SET(cpu, &two);
        ++kept;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof(two), &two), 0);
  }
  void TearDown() override { ::sched_setaffinity(0, sizeof(m_cpus), &m_cpus); }

  cpu_set_t m_cpus{};
};

TEST_P(InterruptedFinalize, AKilledRunFinishesOnTheNextRunAsIfItHadNeverBeenKilled) {
  const auto chunks = speech_chunks();
  test::TestProfile profile(GetParam());
  profile.install_model();
  const auto reference = profile.make_session(REFERENCE, chunks);
  const auto folder = profile.make_session(INTERRUPTED, chunks);
  ASSERT_TRUE(run_stages(profile.context(), REFERENCE, {}));
  const Finished expected = finished(reference);
  ASSERT_EQ(expected.transcript.chunks.size(), 2u);
  EXPECT_EQ(read_finalize_status_file(reference)->stage, "deduping");

  // Each run resumes from what the one before it left and dies at the next
  // write: after the first chunk of the full pass, then while
  // transcript.json, transcript.md and transcript.dedup.json are written.
  for (const std::string kill_at : {"chunk", "transcript.json", "transcript.md", "transcript.dedup.json"}) {
    ASSERT_TRUE(killed_child(profile, kill_at)) << kill_at;
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "transcript.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "transcript.dedup.json"));

  ASSERT_TRUE(run_stages(profile.context(), INTERRUPTED, {}));
  Finished result = finished(folder);
  result.transcript.session_id = expected.transcript.session_id;
  result.dedup.session_id = expected.dedup.session_id;
  result.markdown.replace(0, std::string_view("# Transcript: interrupted").size(), "# Transcript: reference");
  EXPECT_EQ(result, expected);
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0001/transcript.json"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, InterruptedFinalize, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
