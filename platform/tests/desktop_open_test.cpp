/*
 * Tests desktop_open by putting a shell script in the opener's place and reading back what it was
 * given. The script records its arguments and open descriptors in a temporary folder, and the
 * tests poll for that record because the script may still be running when desktop_open returns.
 * The last test names a program that does not exist and expects the system's error.
 */
#include "tavik/platform/desktop_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::platform {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that does not exist yet gives an empty string, which the polling below relies on.
  text << in.rdbuf();
  return text.str();
}

// Waits (bounded) until the started program has written its whole record.
std::string wait_for_record(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = slurp(path);
    if (text.ends_with("END\n")) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After 5 seconds the caller gets whatever is there, so its expectations fail and print it
  // instead of the test hanging.
  return slurp(path);
}

// A stand-in for xdg-open that writes each argument on a line of its own,
// then what each of its open descriptors leads to.
std::filesystem::path recording_opener(const tavik::testing::TempDir& dir) {
  const auto script = dir / "opener.sh";
  const auto record = tavik::testing::shell_quoted(dir / "record.txt");
  // The script writes under this name and renames at the end, so a reader never finds a
  // half-written record.txt.
  const auto partial = tavik::testing::shell_quoted(dir / "record.txt.tmp");
  // The unnamed stream closes at the end of this statement, so the script is fully written before
  // anything starts it.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done > " << partial << "\n"
                        << "for f in /proc/$$/fd/*; do printf 'fd:%s\\n' \"$(readlink $f)\"; done >> " << partial
                        << "\n"
                        << "echo END >> " << partial << "\n"
                        << "mv " << partial << " " << record << "\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(DesktopOpen, TheTargetReachesTheOpenerAsOneUninterpretedArgument) {
  tavik::testing::TempDir dir;
  ScopedDesktopOpenerForTests opener(recording_opener(dir));
  // A shell would split this at the space, run the part after the semicolon and expand $HOME and
  // the backticks, so any pass through one would change the record.
  const std::string target = "https://example.test/a b?q=\"x\";touch $HOME/pwned `id`";
  ASSERT_TRUE(desktop_open(target).has_value());
  const std::string record = wait_for_record(dir / "record.txt");
  EXPECT_TRUE(record.starts_with("arg:" + target + "\n")) << record;
  // Searching from 1 skips the match at 0, so a hit would mean a second argument.
  EXPECT_EQ(record.find("arg:", 1), std::string::npos) << record;
}

TEST(DesktopOpen, TheOpenerInheritsNoDescriptorBeyondTheStandardStreams) {
  tavik::testing::TempDir dir;
  std::ofstream held(dir / "held-open.txt");  // An open descriptor of ours.
  ScopedDesktopOpenerForTests opener(recording_opener(dir));
  ASSERT_TRUE(desktop_open("/tmp").has_value());
  const std::string record = wait_for_record(dir / "record.txt");
  // Without a listed descriptor the next check would pass on an empty record.
  EXPECT_NE(record.find("fd:"), std::string::npos) << record;
  EXPECT_EQ(record.find("held-open.txt"), std::string::npos) << record;
}

TEST(DesktopOpen, AProgramThatCannotStartGivesTheSystemsReason) {
  tavik::testing::TempDir dir;
  ScopedDesktopOpenerForTests opener(dir / "no-such-opener");
  auto opened = desktop_open("https://example.test/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavik::platform
