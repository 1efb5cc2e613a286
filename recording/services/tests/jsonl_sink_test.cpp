/*
 * Exercises the sink that queues lines for a writer thread, which appends them to a file.
 * send_jsonl_line never waits: when the queue is full the line is lost and counted. Destroying the
 * handle writes what is still queued and ends the thread, so most tests close the sink first and
 * then read the file. Faults injected into file writes hold the writer still or make it fail at a
 * known point, and the last test kills a whole process while it writes.
 */
#include "tavik/recorder_services/jsonl_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/call_gate.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

using tavik::testing::read_file;

using namespace std::chrono_literals;

// The lines of a session line file as readers see them, sealed or plain.
std::vector<std::string> stored_lines(const std::filesystem::path& path) {
  auto lines = sealfile::read_session_lines(path);
  EXPECT_TRUE(lines) << lines.error().to_string();
  std::vector<std::string> out;
  if (!lines) return out;
  for (const auto& line : *lines) {
    EXPECT_TRUE(line.record) << "line " << line.line_number;
    // An unterminated line is one that was cut short, which a sink closed in the normal way must
    // not leave behind.
    EXPECT_FALSE(line.unterminated) << "line " << line.line_number;
    if (line.record) out.emplace_back(reinterpret_cast<const char*>(line.record->data()), line.record->size());
  }
  return out;
}

// A function that returns a value cannot use ASSERT, so a failed spawn is reported and the test
// goes on with a disabled sink instead of an empty handle.
JsonlSinkHandle spawn(const std::filesystem::path& path) {
  auto sink = spawn_jsonl_writer(path, "tavik-test-sink");
  EXPECT_TRUE(sink) << sink.error().to_string();
  return sink ? std::move(*sink) : disabled_sink();
}

struct TerminatorCase {
  std::string sent;
  std::string stored;  // the file's bytes after the one line
};

class LineTerminators : public ::testing::TestWithParam<TerminatorCase> {};

TEST_P(LineTerminators, OneTrailingLineFeedIsTheLinesOwn) {
  tavik::testing::TempDir dir;
  const auto path = dir / "metrics.jsonl";
  {
    // Closing the sink at the end of this scope makes the file complete before it is read.
    auto sink = spawn(path);
    send_jsonl_line(*sink, GetParam().sent);
  }
  EXPECT_EQ(read_file(path), GetParam().stored);
}

// One trailing line feed is taken as the end of the line and not doubled. A second one is content
// and leaves an empty line, and an empty text still makes a line of its own.
INSTANTIATE_TEST_SUITE_P(Cases, LineTerminators,
                         ::testing::Values(TerminatorCase{"{\"a\":1}", "{\"a\":1}\n"},
                                           TerminatorCase{"{\"a\":1}\n", "{\"a\":1}\n"},
                                           TerminatorCase{"{\"a\":1}\n\n", "{\"a\":1}\n\n"}, TerminatorCase{"", "\n"}));

TEST(JsonlSink, ClosingWritesEveryQueuedLineInOrderBeforeItReturns) {
  tavik::testing::TempDir dir;
  const auto path = dir / "telemetry.jsonl";
  std::vector<std::string> sent;
  {
    auto sink = spawn(path);
    // 5000 lines fit into the queue even if the writer has not run yet, so a drop here would be an
    // error and not a matter of timing.
    for (int i = 0; i < 5000; ++i) {
      sent.push_back(fmt::format("{{\"n\":{}}}", i));
      send_jsonl_line(*sink, sent.back());
    }
    EXPECT_EQ(sink->dropped(), 0u);
  }
  EXPECT_EQ(stored_lines(path), sent);
}

TEST(JsonlSink, AnExistingFileIsAppendedToAndSealedInASealedSession) {
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "f8d1c2f0-0000-4000-8000-000000000006";
  std::filesystem::create_directories(session);
  const auto path = session / "telemetry.jsonl";
  // The old line has no line feed. The sink must end it before appending, or both records would
  // run together into one.
  std::ofstream(path) << "{\"old\":1}";  // written in the clear and cut short
  { send_jsonl_line(*spawn(path), "{\"new\":2}"); }
  // Opening the file converts it: the marker now comes first and the old line is still readable
  // behind it.
  EXPECT_TRUE(read_file(path).starts_with("TSR1 1\n"));
  EXPECT_EQ(stored_lines(path), (std::vector<std::string>{"{\"old\":1}", "{\"new\":2}"}));
}

TEST(JsonlSink, ADisabledSinkDiscardsWithoutCounting) {
  auto sink = disabled_sink();
  EXPECT_FALSE(sink->enabled());
  // Nothing was meant to be stored, so these lines are not a loss and the counter stays at zero.
  for (int i = 0; i < 10; ++i) send_jsonl_line(*sink, "{}");
  EXPECT_EQ(sink->dropped(), 0u);
}

TEST(JsonlSink, AFileThatCannotBeOpenedIsTheSpawnError) {
  tavik::testing::TempDir dir;
  // The file is opened before spawn_jsonl_writer returns, so the caller learns of the failure
  // directly and not from the thread.
  auto sink = spawn_jsonl_writer(dir / "missing-folder" / "telemetry.jsonl", "tavik-test-sink");
  ASSERT_FALSE(sink);
  EXPECT_TRUE(sink.error().is(std::errc::no_such_file_or_directory)) << sink.error().to_string();
}

// Holds every write of the writer thread until released.
syncsafe::FaultInjector held_writes(tavik::testing::CallGate& gate) {
  // Returning 0 injects no error, so the write goes ahead once the gate opens. The gate is
  // captured by reference and must outlive the faults that use it.
  return [&gate](syncsafe::FileOp op, const std::filesystem::path&) {
    if (op == syncsafe::FileOp::WriteCall) gate.pass();
    return 0;
  };
}

TEST(JsonlSink, AFullQueueLosesAndCountsLinesWithoutWaiting) {
  tavik::testing::TempDir dir;
  const auto path = dir / "telemetry.jsonl";
  tavik::testing::CallGate gate;
  gate.arm();
  // Installed before the sink exists, so that even the writer's first write is held.
  syncsafe::ScopedFileFaults faults(held_writes(gate), [](std::uint64_t) {});
  auto sink = spawn(path);
  send_jsonl_line(*sink, "{\"n\":0}");
  // The writer is stuck on line 0; the queue is empty.
  ASSERT_TRUE(gate.wait_entered(std::chrono::seconds(30)));

  for (std::size_t i = 1; i <= JSONL_QUEUE_LINES; ++i) send_jsonl_line(*sink, fmt::format("{{\"n\":{}}}", i));
  EXPECT_EQ(sink->dropped(), 0u) << "8192 lines fit";
  // The next sends return at once (the writer is still held) and are lost.
  send_jsonl_line(*sink, "{\"lost\":1}");
  send_jsonl_line(*sink, "{\"lost\":2}");
  EXPECT_EQ(sink->dropped(), 2u);

  // The gate must open before the sink is closed: closing waits for the writer, which would
  // otherwise stay held for ever.
  gate.open();
  sink.reset();
  const auto lines = stored_lines(path);
  // The held line plus a full queue; the two lost lines leave no trace in the file.
  ASSERT_EQ(lines.size(), JSONL_QUEUE_LINES + 1);
  EXPECT_EQ(lines.front(), "{\"n\":0}");
  EXPECT_EQ(lines.back(), fmt::format("{{\"n\":{}}}", JSONL_QUEUE_LINES));
}

TEST(JsonlSink, AfterAWriteErrorTheWriterStopsAndLaterLinesAreLostUncounted) {
  tavik::testing::TempDir dir;
  const auto path = dir / "telemetry.jsonl";
  int writes = 0;
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path&) {
        if (op != syncsafe::FileOp::WriteCall) return 0;
        // The first two writes succeed, and from the third on each one fails as if the disk were
        // full.
        return ++writes >= 3 ? ENOSPC : 0;
      },
      [](std::uint64_t) {});
  auto sink = spawn(path);
  for (int i = 0; i < 3; ++i) send_jsonl_line(*sink, fmt::format("{{\"n\":{}}}", i));
  // Once the writer has met the error, nothing more is accepted or counted.
  for (int i = 0; i < 2000 && read_file(path).size() < 16; ++i) std::this_thread::sleep_for(1ms);
  // The failing third write changes nothing in the file that could be waited for, so the writer is
  // given a moment to reach it.
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 100; ++i) send_jsonl_line(*sink, "{\"late\":true}");
  // The counter stands for a full queue only, so lines sent after the writer has stopped do not
  // raise it.
  EXPECT_EQ(sink->dropped(), 0u);
  sink.reset();
  EXPECT_EQ(read_file(path), "{\"n\":0}\n{\"n\":1}\n");
}

TEST(JsonlSink, ManyProducersLoseNothingTheQueueCouldHold) {
  tavik::testing::TempDir dir;
  const auto path = dir / "telemetry.jsonl";
  constexpr int PRODUCERS = 4;
  constexpr int PER_PRODUCER = 3000;
  // Declared outside the scope because the counter goes away with the sink, while the file is read
  // after it.
  std::uint64_t dropped = 0;
  {
    auto sink = spawn(path);
    std::vector<std::jthread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < PER_PRODUCER; ++i) send_jsonl_line(*sink, fmt::format("{{\"p\":{},\"i\":{}}}", p, i));
      });
    }
    // Destroying the threads joins them, so the counter is final when it is read.
    producers.clear();
    dropped = sink->dropped();
  }
  const auto lines = stored_lines(path);
  // The 12000 lines are more than the queue holds, so some may be dropped depending on timing.
  // What must hold is that each line is either stored or counted.
  EXPECT_EQ(lines.size() + dropped, std::size_t(PRODUCERS * PER_PRODUCER));
  // Each producer's lines keep their order.
  std::vector<int> next(PRODUCERS, -1);
  for (const auto& line : lines) {
    auto value = json::parse(line);
    ASSERT_TRUE(value);
    const auto p = value->find("p")->as_u64();
    const auto i = static_cast<int>(value->find("i")->as_u64());
    // Drops may leave gaps, so the numbers need only rise; starting at -1 lets 0 pass as the
    // first.
    EXPECT_GT(i, next[p]);
    next[p] = i;
  }
}

TEST(JsonlSink, InASealedSessionFolderEveryLineIsASealedRecord) {
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "a8d1c2f0-0000-4000-8000-000000000001";
  std::filesystem::create_directories(session);
  const auto path = session / "telemetry.jsonl";
  {
    auto sink = spawn(path);
    send_jsonl_line(*sink, "{\"kind\":\"header\"}");
    send_jsonl_line(*sink, "{\"kind\":\"end\"}");
  }
  const std::string raw = read_file(path);
  EXPECT_TRUE(raw.starts_with("TSR1 1\n")) << raw;
  // The word is part of the first line sent, so finding it in the raw bytes would show that the
  // line was stored unsealed.
  EXPECT_EQ(raw.find("header"), std::string::npos) << "nothing in the clear";
  EXPECT_EQ(stored_lines(path), (std::vector<std::string>{"{\"kind\":\"header\"}", "{\"kind\":\"end\"}"}));
}

// Writes lines through a sink until the process is killed. Runs in a
// forked child of the test (which has no other threads at that moment), so
// it shares the test's sealed profile.
[[noreturn]] void write_until_killed(const std::filesystem::path& path) {
  auto sink = spawn_jsonl_writer(path, "tavik-test-sink");
  // Leaves without running the parent's cleanup in the child. The parent notices, because it
  // expects an end by signal and not by exit.
  if (!sink) ::_exit(3);
  const std::string padding(300, 'x');
  for (std::uint64_t i = 0;; ++i) {
    send_jsonl_line(**sink, fmt::format("{{\"n\":{},\"pad\":\"{}\"}}", i, padding));
    // A short pause after every 64 lines lets the writer thread keep up. Lines may still be
    // dropped, so the numbers in the file can have gaps.
    if (i % 64 == 0) std::this_thread::sleep_for(1ms);
  }
}

// A kill can stop the kernel in the middle of one append (between two pages
// of it), so the file may end in part of a line; every line before it is
// whole, and readers see that last one as unterminated.
TEST(JsonlSink, AWriterKilledMidStreamLeavesWholeLinesAndAtMostACutLastOne) {
  sealfile::testing::SealedProfile profile;
  // Runs once for a plain file and once for a sealed one, each in a folder of its own.
  for (const bool sealed : {false, true}) {
    const auto folder = sealed ? profile.sessions() / "b8d1c2f0-0000-4000-8000-000000000002" : profile / "plain";
    std::filesystem::create_directories(folder);
    const auto path = folder / "telemetry.jsonl";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_until_killed(path);
    // Kill it once it has written a fair amount.
    for (int i = 0; i < 5000 && (!std::filesystem::exists(path) || std::filesystem::file_size(path) < 200'000); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was killed, not ended by itself";

    auto read = sealfile::read_session_lines(path);
    ASSERT_TRUE(read) << read.error().to_string();
    // Only the last line may be cut. One that is unterminated anywhere else fails the check in the
    // loop below.
    if (!read->empty() && read->back().unterminated) read->pop_back();
    std::vector<std::string> lines;
    for (const auto& line : *read) {
      ASSERT_TRUE(line.record) << "line " << line.line_number << " of " << read->size();
      ASSERT_FALSE(line.unterminated) << "line " << line.line_number;
      lines.emplace_back(reinterpret_cast<const char*>(line.record->data()), line.record->size());
    }
    ASSERT_GT(lines.size(), 100u);
    std::optional<std::uint64_t> previous;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto value = json::parse(lines[i]);
      ASSERT_TRUE(value) << "line " << i << ": " << lines[i];
      const std::uint64_t n = value->find("n")->as_u64();
      if (previous) {
        // Repeated or reordered lines fail here, while gaps from dropped ones are accepted.
        EXPECT_GT(n, *previous);
      }
      previous = n;
    }
  }
}

}  // namespace
}  // namespace tavik::recorder_services
