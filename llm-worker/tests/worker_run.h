/*
 * run_worker writes the input lines to a file, spawns the program with its three streams tied to
 * files, waits for it and packs the exit status and both texts into a ProgramRun. worker_request
 * builds the lines that go in and ProgramRun::replies parses those that come out, so a test
 * handles both ends as values. With files in place of pipes, neither side can block on a full
 * pipe. Runs that share a directory must follow one another, because they use the same three file
 * names.
 */
#pragma once
// Runs the worker program (tavik-llm) as a test does: its standard input
// from a file of lines, its output and errors read once it has ended at
// the end of that input, with variables added to the test's environment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/summarize/worker_protocol.h"

extern char** environ;

namespace tavik::llm_worker {

inline const std::filesystem::path WORKER_PROGRAM = TAVIK_LLM_WORKER_PROGRAM;

// A file that cannot be opened reads as an empty string, without an error.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProgramRun {
  // WIFEXITED is false for -1, so a program that never started does not count as a clean exit.
  int status = -1;
  std::string out;
  std::string err;
  bool exited_cleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  std::vector<summarize::WorkerReply> replies() const {
    std::vector<summarize::WorkerReply> read;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto reply = json::read<summarize::WorkerReply>(line);
      EXPECT_TRUE(reply) << line;
      // A line that does not parse fails the test but is left out here, which shifts the later
      // replies; callers check the count before they index.
      if (reply) read.push_back(std::move(*reply));
    }
    return read;
  }
};

using Environment = std::map<std::string, std::string>;

// Runs the program in `dir` (its files "in", "out" and "err" are the
// program's streams) with `arguments` and the `input` lines.
inline ProgramRun run_worker(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& input = {}, const Environment& added = {}) {
  const std::filesystem::path in = dir / "in", out = dir / "out", err = dir / "err";
  {
    std::ofstream file(in, std::ios::binary);
    for (const auto& line : input) file << line << "\n";
  }
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // An inherited variable that `added` also names is dropped, so that the name appears once,
    // with the added value.
    if (!added.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : added) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of `variables`, which must not change until the spawn is
  // done.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> texts{WORKER_PROGRAM.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ProgramRun result;
  // posix_spawn returns 0 on success. The wait ends only with the program, so the output files are
  // complete when they are read below.
  if (::posix_spawn(&pid, WORKER_PROGRAM.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    ::waitpid(pid, &result.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_text(out);
  result.err = read_text(err);
  return result;
}

inline std::string worker_request(std::string_view id, std::string_view content, std::uint32_t max_tokens,
                                  const json::Value* schema = nullptr, std::string_view system = "") {
  summarize::WorkerRequest line{
      std::string(id), std::string(system), {{"user", std::string(content)}}, std::nullopt, max_tokens};
  if (schema != nullptr) line.schema = *schema;
  return json::write(line).value();
}

}  // namespace tavik::llm_worker
