// The finalize CPU budget, the lowered finalize pool, the normal-priority
// runner and the finalize bracket, observed through the kernel's own view
// of thread names and nice values.

#include "tavik/transcript/cpu_runners.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tavik/base/thread_name.h"
#include "tavik/testing/captured_log.h"

extern char** environ;

namespace tavik::transcript {
namespace {

using namespace std::chrono_literals;

// Field 19 (nice) of a /proc stat line; the fields after the command name
// in parentheses start at field 3.
int nice_from_stat(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain blanks or a closing parenthesis, so the last one in the
  // line marks its end.
  const auto close = text.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("no stat at " + path);
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Seventeen reads, fields 3 to 19, each overwriting the one before, so the nice value is what
  // remains.
  for (int index = 3; index <= 19; ++index) fields >> field;
  return std::stoi(field);
}

// Linux keeps a nice value for each thread, so the path goes through the task folder; the
// process's own stat line would show the main thread.
int thread_nice(pid_t tid) { return nice_from_stat("/proc/self/task/" + std::to_string(tid) + "/stat"); }

// Starts /bin/cat on a pipe, reads the child's nice value while it waits
// for input, then ends it.
int nice_of_spawned_child() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  // Without this the child would hold a write end of its own input, never see the end of it, and
  // the waitpid below would hang.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  const int spawned = posix_spawn(&pid, cat, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (spawned != 0) throw std::runtime_error("posix_spawn");
  // The write end is still open here, so cat is blocked on its input and its /proc entry exists.
  const int nice = nice_from_stat("/proc/" + std::to_string(pid) + "/stat");
  // Closing the last write end gives cat its end of input, so it exits and can be reaped.
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return nice;
}

// Runs `body` on a throwaway thread that has been lowered and marked, which leaves the test's own
// thread as it was. The result type needs a default constructor, and `body` must not throw: an
// exception leaving a std::thread ends the process.
template <typename F>
auto on_marked_thread(F body) {
  std::invoke_result_t<F&> result{};
  std::thread worker([&] {
    lower_thread_priority();
    result = body();
  });
  worker.join();
  return result;
}

TEST(HalfLogicalCpus, IsHalfTheCountAndAtLeastOne) {
  // An unknown count is treated like a single CPU. Halving rounds down, so 3 gives 1, and the 0
  // that 1 would give is raised to 1.
  EXPECT_EQ(half_of_logical_cpus(std::nullopt), 1u);
  EXPECT_EQ(half_of_logical_cpus(1), 1u);
  EXPECT_EQ(half_of_logical_cpus(2), 1u);
  EXPECT_EQ(half_of_logical_cpus(3), 1u);
  EXPECT_EQ(half_of_logical_cpus(16), 8u);
  EXPECT_GE(half_logical_cpus(), 1u);
}

TEST(LowerThreadPriority, LowersOnlyTheCallingThreadAndMarksIt) {
  const int main_nice = thread_nice(gettid());
  EXPECT_FALSE(has_background_priority_mark());
  const auto [nice, marked] = on_marked_thread([] {
    return std::pair{thread_nice(gettid()), has_background_priority_mark()};
  });
  // A higher nice value means a lower priority. If the test run itself was started above
  // BACKGROUND_NICE, the thread keeps that value, hence the maximum.
  EXPECT_EQ(nice, std::max(main_nice, BACKGROUND_NICE));
  EXPECT_TRUE(marked);
  EXPECT_EQ(thread_nice(gettid()), main_nice);
  EXPECT_FALSE(has_background_priority_mark());
}

TEST(FinalizePool, ThreadsAreNamedLoweredAndMarked) {
  FinalizePool& pool = build_finalize_pool();
  // A second build returns the same pool, so the tests here share its threads.
  EXPECT_EQ(&pool, &build_finalize_pool());
  const unsigned n = pool.thread_count();
  ASSERT_EQ(n, half_logical_cpus());

  // Every job waits until all have started, so each runs on its own thread.
  std::latch all_started(n);
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<int> nices;
  std::vector<std::future<void>> jobs;
  for (unsigned i = 0; i < n; ++i) {
    jobs.push_back(pool.submit([&] {
      all_started.arrive_and_wait();
      std::lock_guard lock(mutex);
      names.insert(base::current_thread_name());
      // -100 lies outside the range of nice values, so a job on an unmarked thread fails the
      // comparison at the end.
      nices.push_back(has_background_priority_mark() ? thread_nice(gettid()) : -100);
    }));
  }
  // Waits for every job before the vectors and the mutex they refer to are read or destroyed, and
  // rethrows a job's exception.
  for (auto& job : jobs) job.get();

  std::set<std::string> expected;
  for (unsigned i = 0; i < n; ++i) expected.insert(finalize_thread_name(i));
  EXPECT_EQ(names, expected);
  for (const int nice : nices) EXPECT_EQ(nice, std::max(thread_nice(gettid()), BACKGROUND_NICE));
}

TEST(FinalizePool, ForEachIndexRunsEveryIndexOnceAndNestsWithoutStarving) {
  FinalizePool& pool = build_finalize_pool();
  // One counter for each pair of indices: outer 3 and inner 5 use slot 3 * 8 + 5 = 29. A skipped
  // index would leave 0, a repeated one 2.
  std::vector<std::atomic<int>> runs(64);
  std::atomic<int> on_main{0};
  const auto main_id = std::this_thread::get_id();
  // With eight threads or fewer, all of them can be inside an outer index at once, so the inner
  // calls must make progress although no thread is free.
  pool.for_each_index(8, [&](std::size_t outer) {
    // Every outer index fans out again on the same pool.
    pool.for_each_index(8, [&](std::size_t inner) { runs[outer * 8 + inner].fetch_add(1); });
    if (std::this_thread::get_id() == main_id) on_main.fetch_add(1);
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(on_main.load(), 0) << "no finishing work runs on the waiting caller";
}

TEST(FinalizePool, ForEachIndexThrowsTheFailureAfterEveryIndexFinished) {
  FinalizePool& pool = build_finalize_pool();
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.for_each_index(10,
                                   [&](std::size_t i) {
                                     // Counted before the throw, so the failing index is part of
                                     // the ten.
                                     finished.fetch_add(1);
                                     if (i == 3) throw std::runtime_error("chunk 3 failed");
                                   }),
               std::runtime_error);
  // Read straight after the exception arrived: a count of ten means that the call held the failure
  // back until the other indices were done.
  EXPECT_EQ(finished.load(), 10);
  auto failing = pool.submit([]() -> int { throw std::logic_error("x"); });
  EXPECT_THROW(failing.get(), std::logic_error);
}

TEST(NormalPriorityRunner, RunsAMarkedThreadsStepAtNormalPriority) {
  spawn_normal_priority_runner();
  const int main_nice = thread_nice(gettid());
  struct Seen {
    std::string name;
    int nice = 0;
  };
  const Seen seen = on_marked_thread([] {
    return run_on_normal_priority_runner([] { return Seen{base::current_thread_name(), thread_nice(gettid())}; });
  });
  // Linux keeps at most 15 bytes of a thread name and this one has 22, so the comparison uses the
  // name in its kernel form.
  EXPECT_EQ(seen.name, base::kernel_thread_name("normal-priority-runner"));
  EXPECT_EQ(seen.nice, main_nice);

  // An unmarked caller runs its step itself.
  EXPECT_EQ(run_on_normal_priority_runner([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
}

TEST(NormalPriorityRunner, AChildStartedThroughTheRunnerDoesNotInheritTheLoweredPriority) {
  spawn_normal_priority_runner();
  const int main_nice = thread_nice(gettid());
  // A child inherits the nice value of the thread that spawns it. The same spawn is therefore made
  // twice from a lowered pool thread, once directly and once as a step on the runner.
  std::future<std::pair<int, int>> result = build_finalize_pool().submit([] {
    const int direct = nice_of_spawned_child();
    const int through_runner = run_on_normal_priority_runner([] { return nice_of_spawned_child(); });
    return std::pair{direct, through_runner};
  });
  const auto [direct, through_runner] = result.get();
  EXPECT_EQ(direct, std::max(main_nice, BACKGROUND_NICE)) << "a lowered thread passes its nice value on";
  EXPECT_EQ(through_runner, main_nice);
}

TEST(NormalPriorityRunner, AStepThatThrowsFailsTheCallerAndTheRunnerServesOn) {
  spawn_normal_priority_runner();
  const bool threw = on_marked_thread([] {
    // The exception is caught on the marked thread, which shows that it travelled from the runner
    // back to the caller with its type and text.
    try {
      run_on_normal_priority_runner([]() -> int { throw std::invalid_argument("bad step"); });
    } catch (const std::invalid_argument& e) {
      return std::string(e.what()) == "bad step";
    }
    return false;
  });
  EXPECT_TRUE(threw);
  // A second step after the failed one proves that the runner's thread survived the exception.
  EXPECT_EQ(on_marked_thread([] { return run_on_normal_priority_runner([] { return 42; }); }), 42);
}

TEST(FinalizeBracket, OnlyTheFirstEntryAndTheLastExitPassThroughTheRunner) {
  spawn_normal_priority_runner();
  ASSERT_EQ(active_finalize_jobs(), 0u);
  // The job counter runs on through the whole process, so the test compares differences with this
  // starting value.
  const std::uint64_t before = normal_priority_runner_finished_jobs();
  // The latches force one order: a enters, b enters while a is inside, a leaves, b leaves last.
  // The number of active jobs goes 0, 1, 2, 1, 0, and only the first and last of these steps use
  // the runner, which makes two jobs.
  std::latch a_entered(1);
  std::latch b_entered(1);
  std::latch a_left(1);
  std::thread a([&] {
    lower_thread_priority();
    normal_priority_runner();
    a_entered.count_down();
    b_entered.wait();
    run_at_normal_priority();
    a_left.count_down();
  });
  std::thread b([&] {
    lower_thread_priority();
    a_entered.wait();
    FinalizeCpuBracket bracket;
    b_entered.count_down();
    // The bracket closes when the lambda ends, after this wait, which makes b's exit the last one.
    a_left.wait();
  });
  a.join();
  b.join();
  // The runner counts a job once it returns, a moment after the job's
  // caller has its answer and goes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wait ends at two jobs or at the deadline; the check after the loop decides the result.
  while (normal_priority_runner_finished_jobs() - before < 2u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(normal_priority_runner_finished_jobs() - before, 2u);
  EXPECT_EQ(active_finalize_jobs(), 0u);
}

TEST(FinalizeBracket, ARunnerJobMayEnterTheBracketWhileAFirstEntryWaitsForTheRunner) {
  // The runner is busy with a job when a marked finalize thread makes the
  // first entry, whose round trip queues behind that job. The job then
  // enters and leaves the bracket itself. Holding a lock across the round
  // trip would block both for ever.
  spawn_normal_priority_runner();
  ASSERT_EQ(active_finalize_jobs(), 0u);
  std::latch job_running(1);
  std::atomic<bool> job_done{false};
  std::thread poster([&] {
    // The mark sends the step to the runner; an unmarked thread would run it itself and the runner
    // would stay free.
    lower_thread_priority();
    run_on_normal_priority_runner([&] {
      // Lets the test start the competing entry. The loop that follows keeps the runner busy until
      // that entry has queued its job, so the nested bracket opens while the first entry is
      // waiting.
      job_running.count_down();
      while (normal_priority_runner_queued_jobs() == 0) std::this_thread::yield();
      FinalizeCpuBracket nested;
      job_done = true;
    });
  });
  job_running.wait();
  // The async policy gives the entry its own thread; a deferred one would never start during the
  // timed wait below.
  auto entry = std::async(std::launch::async, [] {
    lower_thread_priority();
    FinalizeCpuBracket bracket;
  });
  if (entry.wait_for(20s) != std::future_status::ready) {
    // The threads cannot be joined any more: end the run with the reason.
    std::fprintf(stderr, "the finalize bracket deadlocked\n");
    // Leaves without running destructors, since the one of `entry` would wait for the blocked
    // thread.
    std::_Exit(1);
  }
  poster.join();
  EXPECT_TRUE(job_done.load());
  EXPECT_EQ(active_finalize_jobs(), 0u);
}

// A fresh process, so that the runner has not been started yet.
class RunnerBeforeStartUp : public ::testing::Test {
 protected:
  // In this style the death test runs the test program again for its statement instead of only
  // forking, so a runner started by an earlier test is not carried over.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RunnerBeforeStartUp, AMarkedThreadWarnsAndRunsTheStepItself) {
  // The statement runs in the child process, so its findings reach the test through the exit code:
  // 0 only if every condition held.
  EXPECT_EXIT(
      {
        testing::CapturedLog log(base::LogLevel::Warn);
        const bool ran_here = on_marked_thread([] {
          const auto self = std::this_thread::get_id();
          // True only when the step ran on the marked thread itself; on the runner the ids would
          // differ.
          return run_on_normal_priority_runner([&] { return std::this_thread::get_id() == self; });
        });
        const auto records = log.records();
        const bool warned = records.size() == 1 && records[0].target == "transcript::cpu" &&
                            records[0].message == "normal-priority runner not started; running at background priority";
        std::_Exit(ran_here && warned && !normal_priority_runner_started() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The step stays on the calling thread, yet the runner must be started afterwards, so that later
// marked threads find it.
TEST_F(RunnerBeforeStartUp, AnUnmarkedThreadStartsTheRunnerWithoutAWarning) {
  EXPECT_EXIT(
      {
        testing::CapturedLog log(base::LogLevel::Warn);
        const auto self = std::this_thread::get_id();
        const bool ran_here = run_on_normal_priority_runner([&] { return std::this_thread::get_id() == self; });
        std::_Exit(ran_here && normal_priority_runner_started() && log.records().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::transcript
