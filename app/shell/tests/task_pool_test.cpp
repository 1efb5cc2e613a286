// The shell's task pool at its end: what is queued, and what those tasks
// queue in turn, runs before the workers end; afterwards every spawn is
// refused, also through a spawner that outlives the pool, and an async
// command the dispatcher is handed then is answered that the application is
// closing.

#include "tavik/shell/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "fake_page.h"
#include "tavik/shell/command_registry.h"
#include "tavik/testing/call_gate.h"

namespace tavik::shell {
namespace {

using ::tavik::testing::CallGate;

TEST(TaskPoolAtItsEnd, RunsWhatItsLastTasksQueueThenRefusesEverySpawn) {
  std::optional<TaskPool> pool(std::in_place, 2);
  const TaskPool::Spawner spawner = pool->spawner();
  CallGate held;
  held.arm();
  std::atomic<int> ran{0};
  // A held task that queues more once the stop has begun, and whose
  // follow-up queues more again: each of them runs.
  spawner.spawn([&] {
    held.pass();
    spawner.spawn([&] {
      ++ran;
      spawner.spawn([&] { ++ran; });
    });
    ++ran;
  });
  ASSERT_TRUE(held.wait_entered(std::chrono::seconds(30)));
  std::jthread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.open();
  });
  pool->stop_and_join();
  EXPECT_EQ(ran.load(), 3);

  // Refused once ended: dropped unrun, or run on the caller's own thread.
  bool dropped_ran = false;
  spawner.spawn([&] { dropped_ran = true; });
  EXPECT_FALSE(dropped_ran);
  std::optional<std::thread::id> ran_on;
  spawner.spawn_or_run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // The same once the pool object itself has gone.
  pool.reset();
  ran_on.reset();
  spawner.as_function()([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_FALSE(ran_on);
  spawner.spawn_or_run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A download's worker hands its job to the pool and waits for it: whether
// the pool is still open or has just ended, every job runs exactly once.
TEST(TaskPoolAtItsEnd, EveryJobHandedOverWhileItEndsRunsOnce) {
  std::optional<TaskPool> pool(std::in_place, 2);
  const TaskPool::Spawner spawner = pool->spawner();
  constexpr int JOBS = 2000;
  std::vector<std::atomic<int>> runs(JOBS);
  std::jthread worker([&] {
    for (int i = 0; i < JOBS; ++i) spawner.spawn_or_run([&runs, i] { ++runs[i]; });
  });
  pool.reset();
  worker.join();
  for (int i = 0; i < JOBS; ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << i;
}

TEST(TaskPoolAtItsEnd, AnAsyncCallHandedOverOnceItHasEndedIsAnsweredThatTheApplicationCloses) {
  std::optional<TaskPool> pool(std::in_place, 1);
  Dispatcher dispatcher(pool->spawner().as_function());
  ASSERT_TRUE(dispatcher.register_handler("recording_snapshot",
                                          [](CommandContext&) -> CommandResult { return json::Value(); }));
  const auto answer = [&] {
    auto page = std::make_shared<testing::FakePage>();
    dispatcher.handle(Call{"recording_snapshot", json::Value(json::Object{}), "main", page});
    for (int i = 0; i < 3000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return page->answers();
  };
  EXPECT_EQ(answer(), std::vector<std::string>{R"({"ok":null})"});
  pool.reset();
  EXPECT_EQ(answer(), std::vector<std::string>{testing::err_text("the application is closing")});
}

}  // namespace
}  // namespace tavik::shell
