/*
 * Passes quoted words through a real /bin/sh and compares what comes back, so the shell itself
 * judges the quoting.
 */
#include "tavik/testing/shell_quoted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::testing {
namespace {

// What /bin/sh makes of the quoted word: printf writes it back to a file.
std::string through_the_shell(const std::string& word, const TempDir& dir) {
  const auto out = dir / "word";
  // The word is an argument to '%s', not the format, so printf leaves its backslashes and percent
  // signs alone and adds no newline.
  const std::string command = "printf '%s' " + shell_quoted(word) + " > " + shell_quoted(out);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

TEST(ShellQuoted, TheShellReadsEveryWordBackAsItWas) {
  const TempDir dir;
  for (const std::string word : {"", "plain", "My Projects/main", "Bob's folder", "'", "''", "$HOME `id` $(id)",
                                 "back\\slash", "two\nlines", "a;b|c&d>e<f", "*", "\"double\"", " lead and trail "}) {
    EXPECT_EQ(through_the_shell(word, dir), word) << shell_quoted(word);
  }
}

TEST(ShellQuoted, APathIsQuotedAsItsText) {
  // The apostrophe becomes four characters: close quote, backslash, apostrophe, open quote.
  EXPECT_EQ(shell_quoted(std::filesystem::path("/a b/c'd")), "'/a b/c'\\''d'");
}

}  // namespace
}  // namespace tavik::testing
