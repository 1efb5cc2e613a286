/*
 * Prints a SHA-256 line for each benchmark input and makes the Whisper model on demand. Files,
 * folders, samples and raw bytes are all reduced to a digest and end in one printing function,
 * which holds the process-wide record of lines already shown. The model getter takes the same path
 * once its file is in place.
 */
#include "bench_inputs.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik/crypto/hash.h"
#include "tavik/testing/shell_quoted.h"

namespace tavik::bench {

namespace {

std::string hex(const crypto::Sha256Digest& digest) {
  std::string out;
  // Two digits per byte keep leading zeros, so byte 0a gives "0a" and the 32 bytes always give 64
  // digits.
  for (const std::uint8_t byte : digest) out += fmt::format("{:02x}", byte);
  return out;
}

// Once per name and digest in a run: the same input asked for by every
// round of every case is one line.
void print_line(std::string_view name, const crypto::Sha256Digest& digest) {
  static std::mutex mutex;
  static std::set<std::string> printed;
  const std::string line = fmt::format("input {}: sha256 {}\n", name, hex(digest));
  // Held over both the record and the write, so that two threads can neither print the same line
  // twice nor interleave their output. Hashing and formatting are done before it.
  const std::lock_guard lock(mutex);
  if (!printed.insert(line).second) return;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

crypto::Sha256Digest file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read benchmark input " + file.string());
  crypto::Sha256 hash;
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually falls short and sets the stream's fail state, yet its bytes still
    // count. A file of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB, and an empty file adds zero
    // bytes.
    const auto got = static_cast<std::size_t>(in.gcount());
    hash.update({reinterpret_cast<const std::uint8_t*>(block.data()), got});
  }
  return hash.finish();
}

template <typename Sample>
crypto::Sha256Digest samples_digest(std::span<const Sample> samples) {
  // The samples are hashed as they lie in memory, so another byte order would give other digests
  // for equal values. Such a build is refused.
  static_assert(std::endian::native == std::endian::little, "digests are of little-endian samples");
  return crypto::sha256({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()});
}

}  // namespace

void print_input_digest(std::string_view name, const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path)) {
    print_line(name, file_digest(path));
    return;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no set order, so sorting keeps the printed lines in the same order
  // from run to run. An empty folder prints nothing.
  std::ranges::sort(files);
  for (const auto& file : files) {
    print_line(fmt::format("{}/{}", name, file.lexically_relative(path).string()), file_digest(file));
  }
}

void print_input_digest(std::string_view name, std::span<const float> samples) {
  print_line(name, samples_digest(samples));
}

void print_input_digest(std::string_view name, std::span<const std::int16_t> samples) {
  print_line(name, samples_digest(samples));
}

void print_input_digest(std::string_view name, std::span<const std::uint8_t> bytes) {
  print_line(name, crypto::sha256(bytes));
}

const std::filesystem::path& whisper_model() {
  // Initialised once per process, with other threads waiting meanwhile. If the generator throws,
  // the static stays unset and the next call tries again.
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_WHISPER_MODEL;
    // What fixes the model's bytes, and so names it in the digest's line:
    // the same whatever else the tests' generator learns.
    const std::string arguments =
        fmt::format("--size base --generation {} --seed {}", TAVIK_BENCH_WHISPER_GENERATION, TAVIK_BENCH_WHISPER_SEED);
    if (!std::filesystem::exists(target)) {
      // Through a temporary sibling, so that a benchmark running beside
      // never reads half a file.
      const std::string partial = target.string() + ".part." + std::to_string(::getpid());
      const std::string command = "python3 " + testing::shell_quoted(TAVIK_BENCH_WHISPER_GENERATOR) + " " + arguments +
                                  " " + testing::shell_quoted(partial);
      // A failed generator throws before the rename, so its partial output never takes the
      // target's name and a later run won't mistake it for a finished model.
      if (std::system(command.c_str()) != 0) throw std::runtime_error("the benchmarks' Whisper model failed: " + command);
      // Both names are in the same folder, so the rename swaps the whole file in at one step. The
      // process id keeps two generating processes off each other's partial file.
      std::filesystem::rename(partial, target);
    }
    // Also reached when the model already existed, so a reused file is identified as well as a new
    // one.
    print_input_digest("whisper model (tests/fixtures/whisper_model.py " + arguments + ")", target);
    return target;
  }();
  return path;
}

}  // namespace tavik::bench
