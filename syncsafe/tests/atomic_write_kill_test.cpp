// A process killed at any moment of an atomic write leaves the target with
// either its old or its new content, never a mix, a truncation or nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tavik/syncsafe/operations.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::syncsafe {
namespace {

using tavik::testing::read_file;

TEST(AtomicWriteKill, TargetIsAlwaysWholeOldOrWholeNew) {
  testing::TempDir dir;
  const auto target = dir / "manifest.json";
  const std::string version_a(600 * 1024, 'a');
  const std::string version_b(900 * 1024, 'b');
  ASSERT_TRUE(syncsafe_write_atomic(target, version_a).has_value());

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(200, 15000);
  for (int round = 0; round < 15; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)syncsafe_write_atomic(target, i % 2 == 0 ? version_b : version_a);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string content = read_file(target);
    ASSERT_TRUE(content == version_a || content == version_b)
        << "round " << round << ": torn content of " << content.size() << " bytes";
  }
}

}  // namespace
}  // namespace tavik::syncsafe
