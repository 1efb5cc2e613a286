/*
 * Runs the power monitor against a mocked logind and checks what its subscriber hears and when the
 * delay inhibitor is held. Signals go out through LogindMock, and Recorder gathers the resulting
 * calls under a mutex for the test to wait on. The mock has to be built before the monitor, since
 * building it sets the bus address.
 */
#include "tavik/system_sleep/power_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tavik/system_sleep/testing/logind_mock.h"
#include "tavik/testing/captured_log.h"

namespace tavik::system_sleep {
namespace {

using testing::Inhibitor;
using testing::LogindMock;

// Compared as a whole (what, who, why, mode), so rewording the monitor's reason also means
// changing it here.
const Inhibitor DELAY_INHIBITOR{"sleep", "Tavik", "pause the recording before suspend", "delay"};

// Collects what a subscriber is told, for waiting from the test thread.
class Recorder {
 public:
  // The callback keeps a plain pointer to this Recorder, so the Recorder must outlive the monitor;
  // the tests declare it first. A call with false means suspend, one with true means resume.
  std::shared_ptr<const PowerSubscriber> subscriber() {
    return std::make_shared<const PowerSubscriber>([this](bool resumed) {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(resumed);
      m_changed.notify_all();
    });
  }
  // Waits (bounded) for `count` calls and returns what arrived.
  std::vector<bool> wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // Running out of time is no failure here: the caller gets the shorter list and its comparison
    // fails. Surplus calls are returned too.
    m_changed.wait_for(lock, std::chrono::seconds(15), [&] { return m_calls.size() >= count; });
    return m_calls;
  }
  std::vector<bool> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_calls;
};

TEST(PowerMonitorTest, SuspendThenResumeReachTheSubscriberAroundTheDelayInhibitor) {
  LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  Recorder recorder;
  auto monitor = power_monitor_start(recorder.subscriber());
  ASSERT_NE(monitor, nullptr);
  ASSERT_TRUE(logind.wait_for_inhibitor_count(1));
  EXPECT_EQ(logind.inhibitors(), std::vector<Inhibitor>{DELAY_INHIBITOR});

  ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
  EXPECT_EQ(recorder.wait_for(1), std::vector<bool>{false});
  // Once told, the monitor lets the suspend go ahead.
  EXPECT_TRUE(logind.wait_for_inhibitor_count(0));

  ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
  EXPECT_EQ(recorder.wait_for(2), (std::vector<bool>{false, true}));
  // After the wake the inhibitor is taken again, ready for the next suspend.
  EXPECT_TRUE(logind.wait_for_inhibitor_count(1));

  monitor.reset();
  EXPECT_TRUE(logind.wait_for_inhibitor_count(0));
}

TEST(PowerMonitorTest, ASecondMonitorIsRefusedAndTheFirstKeepsReceiving) {
  LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  Recorder first;
  Recorder second;
  auto monitor = power_monitor_start(first.subscriber());
  ASSERT_NE(monitor, nullptr);
  {
    // The capture opens after the first monitor has started, so only the refused start can add
    // records.
    tavik::testing::CapturedLog log;
    EXPECT_EQ(power_monitor_start(second.subscriber()), nullptr);
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::LogLevel::Warn);
    EXPECT_EQ(records[0].target, "system_sleep::monitor::logind");
    EXPECT_EQ(records[0].message, "power monitor: already running in this process");
  }
  ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
  EXPECT_EQ(first.wait_for(1), std::vector<bool>{false});
  // Checked only after the first subscriber has heard the signal; earlier, an empty list would
  // prove nothing.
  EXPECT_TRUE(second.calls().empty());
}

TEST(PowerMonitorTest, AfterARestartOnlyTheNewSubscriberHearsEvents) {
  LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  Recorder old_one;
  Recorder new_one;
  auto monitor = power_monitor_start(old_one.subscriber());
  ASSERT_NE(monitor, nullptr);
  // Dropped before the new start: a plain assignment would call power_monitor_start while the old
  // monitor still runs, and that is refused.
  monitor.reset();
  monitor = power_monitor_start(new_one.subscriber());
  ASSERT_NE(monitor, nullptr);
  // A wake with no suspend before it is still passed on, as true.
  ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
  EXPECT_EQ(new_one.wait_for(1), std::vector<bool>{true});
  EXPECT_TRUE(old_one.calls().empty());
}

TEST(PowerMonitorTest, WithoutLogindNothingIsReturnedAndTheSlotStaysFree) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavik-test-bus", 1);
  Recorder recorder;
  {
    tavik::testing::CapturedLog log;
    EXPECT_EQ(power_monitor_start(recorder.subscriber()), nullptr);
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    // Only the beginning is compared, because the error text in the parentheses depends on the bus
    // library.
    EXPECT_TRUE(records[0].message.starts_with("power monitor: logind PrepareForSleep subscription failed ("));
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  auto monitor = power_monitor_start(recorder.subscriber());
  // The failed start must not count as a running monitor, or this one would be refused.
  EXPECT_NE(monitor, nullptr);
}

}  // namespace
}  // namespace tavik::system_sleep
