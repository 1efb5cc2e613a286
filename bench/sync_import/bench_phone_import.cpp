// What a phone import holds at its peak as the meeting grows. A phone
// records its meeting in chunks of five minutes (16 kHz mono WAV) and
// uploads them; the import opens, decodes and writes each into the
// library. The benchmark stages sessions of 10, 60 and 180 minutes of
// speech (espeak-ng's reading of a planning meeting, each chunk under a
// faint noise of its own, so no two chunks are alike) in an inbox sealed
// with a content key as the desktop holds one, and measures the peak of
// the resident memory that import_phone_session adds over what the process
// held before it. The anchor is one chunk's intake in the same run: its
// staged file opened and decoded, and its samples held, what an import
// that writes each chunk out as it is decoded holds at least. The goal is
// the same peak at every length, within 2 × the anchor.
//
// Every figure comes from a fresh process (a fork of this one before it
// did any large work): the staging runs in one and the measure in the
// next, so memory an earlier step freed to the allocator cannot hide in
// the measure. The import's time is printed beside it, and the anchor's.
//
// The profile lives in the temporary folder (TMPDIR), on disk as a
// user's would; the 180-minute session stages 345 MB and writes as much
// into the library.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "meeting_speech.h"
#include "spoken_input.h"
#include "tavik/crypto/random.h"
#include "tavik/fixtures/phone_sessions.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/import/chunk_intake.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/testing/process_status.h"
#include "tavik/testing/temp_dir.h"

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr std::string_view DEVICE = "phone-bench";
constexpr std::string_view SESSION = "tavik-17000";
constexpr int CHUNK_SECONDS = 300;
constexpr std::uint32_t RATE = 16000;

// Five minutes of the meeting's speech, read again and again, under a
// faint noise drawn from the chunk's own seed.
std::vector<std::int16_t> chunk_samples(const std::vector<float>& speech, unsigned seed) {
  std::mt19937 noise(seed);
  std::normal_distribution<float> faint(0.0f, 0.003f);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(CHUNK_SECONDS) * RATE);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float x = speech[i % speech.size()] * 0.8f + faint(noise);
    samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
  }
  return samples;
}

std::string chunk_name(std::size_t index) { return fmt::format("chunks/{:04}/mic.wav", index + 1); }

std::string manifest_of(std::size_t chunks) {
  std::string list;
  for (std::size_t i = 0; i < chunks; ++i) {
    if (i > 0) list += ",";
    list += fmt::format(R"({{"index":{},"started_at_unix_seconds":{},"mic_wav_relative":"{}","mic_samples":{}}})", i,
                        17000 + static_cast<std::int64_t>(i) * CHUNK_SECONDS, chunk_name(i), CHUNK_SECONDS * RATE);
  }
  return fmt::format(R"({{"session_id":"{}","schema_version":2,"recording_kind":"phone",)"
                     R"("created_at_unix_seconds":17000,"sample_rate":16000,"channels":1,"chunks":[{}],)"
                     R"("title":"Planning"}})",
                     SESSION, list);
}

void stage(const std::filesystem::path& inbox, std::string_view name, std::string_view bytes) {
  const auto body = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!sync::store_inbox_session_file(inbox, DEVICE, SESSION, name, sync::content_digest(body), body)) std::abort();
}

// Runs `work` in a child process and returns the line it wrote.
template <class Work>
std::string in_a_fresh_process(Work work) {
  // Lines printed so far are not the child's to print again.
  std::fflush(stdout);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::abort();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string line = work();
    if (::write(pipe_ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string line;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measuring process failed\n");
    std::exit(1);
  }
  return line;
}

// Stages a session of `chunks` chunks of the speech into a fresh inbox.
void stage_session(const std::filesystem::path& inbox, const std::vector<float>& speech, std::size_t chunks) {
  in_a_fresh_process([&] {
    stage(inbox, "manifest.json", manifest_of(chunks));
    for (std::size_t i = 0; i < chunks; ++i) {
      stage(inbox, chunk_name(i), fixtures::wav_bytes(chunk_samples(speech, static_cast<unsigned>(i + 1))));
    }
    return std::string("staged");
  });
}

struct Peak {
  double added_mb = 0;
  double seconds = 0;
};

// The peak resident memory `work` adds over what the process held before
// it, in a fresh process.
template <class Work>
Peak measure(Work work) {
  const std::string line = in_a_fresh_process([&] {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = testing::status_mb("VmRSS");
    const auto start = Clock::now();
    work();
    const double seconds = bench::seconds_since(start);
    const double peak = testing::status_mb("VmHWM");
    return fmt::format("{} {}", peak - before, seconds);
  });
  Peak figures;
  if (std::sscanf(line.c_str(), "%lf %lf", &figures.added_mb, &figures.seconds) != 2) std::abort();
  return figures;
}

}  // namespace

int main() {
  const sealfile::ContentKeyPair keys = sealfile::generate_content_key_pair();
  sealfile::add_content_key(keys.private_key);
  sealfile::set_content_public_key(keys.public_key);
  const sync::IdentityX25519Secret opening{"bench-desk", crypto::random_secret<32>()};
  const std::vector<float> speech = bench::spoken_input("phone import speech", bench::MEETING_SPEECH, 60'000);
  bench::print_input_digest("phone import chunk 1 (wav)", crypto::as_bytes(fixtures::wav_bytes(chunk_samples(speech, 1))));

  testing::TempDir profile;
  const std::filesystem::path inbox = profile.path() / "sync.bench.inbox";
  const std::filesystem::path sessions = profile.path() / "sessions";
  const sync::StagedSessionView view{inbox, std::string(DEVICE), std::string(SESSION), opening};

  stage_session(inbox, speech, 1);
  const Peak anchor = measure([&] {
    sync::StagedChunkIntake intake(inbox, std::string(DEVICE), std::string(SESSION), {chunk_name(0)}, opening);
    const std::optional<sync::StagedChunk> chunk = intake.next();
    if (!chunk || chunk->audio.samples.size() != static_cast<std::size_t>(CHUNK_SECONDS) * RATE) std::abort();
  });
  std::filesystem::remove_all(inbox);
  std::printf("one chunk's intake (the anchor, %d s of audio): +%.1f MB in %.2f s\n", CHUNK_SECONDS, anchor.added_mb,
              anchor.seconds);
  std::printf("%-8s %7s %10s %15s %10s %10s %14s\n", "minutes", "chunks", "staged MB", "import peak MB", "x anchor",
              "import s", "s per chunk");
  for (const int minutes : {10, 60, 180}) {
    const std::size_t chunks = static_cast<std::size_t>(minutes) * 60 / CHUNK_SECONDS;
    std::filesystem::remove_all(sessions);
    std::filesystem::create_directories(sessions);
    stage_session(inbox, speech, chunks);
    const Peak import = measure([&] {
      if (!sync::import_phone_session(view, sessions)) std::abort();
    });
    const double staged_mb = static_cast<double>(chunks) * CHUNK_SECONDS * RATE * 2 / (1024.0 * 1024.0);
    std::printf("%-8d %7zu %10.1f %15.1f %10.2f %10.2f %14.3f\n", minutes, chunks, staged_mb, import.added_mb,
                import.added_mb / std::max(anchor.added_mb, 1e-6), import.seconds,
                import.seconds / static_cast<double>(chunks));
    std::filesystem::remove_all(inbox);
  }
  std::filesystem::remove_all(sessions);
  return 0;
}
