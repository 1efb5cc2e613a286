// The sealing pass over a plain library of at least 1 GB (16 sessions of
// long chunk WAVs beside their transcripts, notes and summaries), beside
// anchors measured in the same run on the same files:
//
//   pass over the plain library   vs  a durable plain copy of every file
//                                     (copy, flush, rename over, flush the
//                                     folder), before and after the pass;
//                                     goal: at most 4 times the copy
//   pass over the sealed library  vs  a walk that opens every file and reads
//   (it selects nothing)              its first 4 bytes; goal: at most 1.5
//                                     times the walk (medians of 21 rounds,
//                                     alternating: a round takes a few
//                                     milliseconds, which a shared machine's
//                                     load can double)
//
// Wall-clock times: the pass is file work as much as computation. The
// library is written under TAVIK_BENCH_SEAL_DIR (default: the system's
// temporary folder, a disk, so that flushes cost what they cost);
// TAVIK_BENCH_SEAL_MB sets its size in MB (default 1100).

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "tavik/fixtures/older_profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/migrations/seal_sessions.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/session_locator.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

namespace fs = std::filesystem;
using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SESSIONS = 16;
constexpr std::size_t CHUNKS = 2;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A canonical 16-bit WAV of `bytes` sample bytes, written in pieces.
void write_wav(const fs::path& path, std::uint64_t bytes, std::mt19937& random) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const std::string header = fixtures::canonical_wav(0).substr(0, 44);
  std::string head = header;
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(4, static_cast<std::uint32_t>(bytes + 36));
  put32(40, static_cast<std::uint32_t>(bytes));
  out.write(head.data(), 44);
  std::vector<std::uint32_t> piece(1 << 16);
  for (std::uint64_t written = 0; written < bytes;) {
    for (auto& word : piece) word = random();
    const std::uint64_t n = std::min<std::uint64_t>(bytes - written, piece.size() * 4);
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

std::vector<fs::path> library_files(const fs::path& sessions) {
  std::vector<fs::path> files;
  const std::vector<fs::path> folders = library::list_session_folders(sessions).value();
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
    }
  }
  return files;
}

// Copy, flush, rename over the file, flush the folder: the file work of a
// durable rewrite without the sealing.
void durable_copy(const fs::path& sessions) {
  std::vector<char> buffer(1 << 16);
  for (const fs::path& file : library_files(sessions)) {
    const fs::path temp = file.string() + ".copy.tmp";
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
    if (!syncsafe::syncsafe_rename_durable(temp, file)) std::abort();
  }
}

// Opens every file and reads its first 4 bytes.
std::size_t walk_first_bytes(const fs::path& sessions) {
  std::size_t read = 0;
  char head[4];
  for (const fs::path& file : library_files(sessions)) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    read += static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd, head, sizeof head)));
    ::close(fd);
  }
  return read;
}

}  // namespace

int main() {
  const char* dir_env = std::getenv("TAVIK_BENCH_SEAL_DIR");
  const fs::path base = dir_env != nullptr ? fs::path(dir_env) : fs::temp_directory_path();
  const std::uint64_t megabytes = std::getenv("TAVIK_BENCH_SEAL_MB") ? std::strtoull(std::getenv("TAVIK_BENCH_SEAL_MB"), nullptr, 10) : 1100;
  const fs::path profile = base / fmt::format("tavik-bench-seal-{}", ::getpid());
  const fs::path sessions = profile / "sessions";
  fs::create_directories(sessions);
  syncsafe::syncsafe_register_root(sessions);
  sealfile::set_key_folder(profile, std::nullopt);
  const sealfile::ContentKeyPair key = sealfile::generate_content_key_pair();
  sealfile::add_content_key(key.private_key);
  sealfile::set_content_public_key(key.public_key);

  std::fprintf(stderr, "writing a %llu MB plain library in %s ...\n", static_cast<unsigned long long>(megabytes),
               profile.c_str());
  std::mt19937 random(11);
  const std::uint64_t wav_bytes = megabytes * 1'000'000 / (SESSIONS * CHUNKS * 2) / 2 * 2;
  std::uint64_t total = 0;
  for (std::size_t s = 0; s < SESSIONS; ++s) {
    library::testing::FixtureSession session;
    session.session_id = fmt::format("bench-{:02}", s);
    session.created_at_unix_seconds = 1'700'000'000 + static_cast<std::int64_t>(s) * 3600;
    session.finalized_at_unix_seconds = session.created_at_unix_seconds + 900;
    session.chunk_seconds = std::vector<double>(CHUNKS, 300.0);
    for (int line = 0; line < 300; ++line) session.speech.push_back(fmt::format("Line {} of the meeting, said once.", line));
    session.notes_md = "# Notes\n";
    session.summary_json = R"({"version":2,"tldr":"A meeting."})";
    library::testing::write_fixture_session(sessions, session);
    for (std::size_t c = 1; c <= CHUNKS; ++c) {
      for (const char* track : {"mic.wav", "system.wav"}) {
        write_wav(sessions / session.session_id / fmt::format("chunks/{:04}", c) / track, wav_bytes, random);
        total += wav_bytes + 44;
      }
    }
  }
  std::fprintf(stderr, "%.2f GB written\n", static_cast<double>(total) / 1e9);

  const double copy_before = seconds_of([&] { durable_copy(sessions); });
  std::uint64_t sealed = 0;
  const double pass = seconds_of([&] {
    auto result = migrations::migrate_seal_sessions(migrations::SealPass{.profile = profile, .sessions = sessions, .inbox = {}, .hooks = {}, .progress = {}});
    sealed = result.value_or(0);
  });
  const double copy_after = seconds_of([&] { durable_copy(sessions); });
  const double copy = (copy_before + copy_after) / 2;
  std::printf("seal pass over %.2f GB plain (%llu sessions): %.2f s; durable plain copy %.2f s (%.2f before, %.2f after); "
              "ratio %.2f (goal <= 4)\n",
              static_cast<double>(total) / 1e9, static_cast<unsigned long long>(sealed), pass, copy, copy_before,
              copy_after, pass / copy);

  std::vector<double> passes;
  std::vector<double> walks;
  for (int round = 0; round < 21; ++round) {
    walks.push_back(seconds_of([&] { (void)walk_first_bytes(sessions); }));
    passes.push_back(seconds_of([&] {
      (void)migrations::migrate_seal_sessions(migrations::SealPass{.profile = profile, .sessions = sessions, .inbox = {}, .hooks = {}, .progress = {}});
    }));
  }
  std::printf("seal pass over the sealed library (selects nothing): %.2f ms; 4-byte walk %.2f ms; ratio %.2f (goal <= 1.5)\n",
              median(passes) * 1e3, median(walks) * 1e3, median(passes) / median(walks));
  fs::remove_all(profile);
  return sealed == SESSIONS ? 0 : 1;
}
