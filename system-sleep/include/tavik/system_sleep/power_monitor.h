#pragma once
// Tells one subscriber when the system is about to suspend and when it has
// resumed, from logind's PrepareForSleep signal.
//
// While the monitor runs it holds a logind "delay" inhibitor for sleep, so
// that logind waits (up to its InhibitDelayMaxSec) until the subscriber has
// been told about the suspend; the inhibitor is released right after that
// call and taken again on resume.
//
// Thread contract: the subscriber is called on the monitor's own thread
// ("tavik-power-monitor"), never with an internal lock held. Only one monitor
// runs per process; the PowerMonitor object owns the thread and the bus
// connection and stops both when destroyed (from any thread but the
// subscriber's).

#include <functional>
#include <memory>

namespace tavik::system_sleep {

// resumed is false when the system is about to suspend, true after resume.
using PowerSubscriber = std::function<void(bool resumed)>;

class PowerMonitor {
 public:
  virtual ~PowerMonitor() = default;
};

// Starts watching. Returns nothing when a monitor already runs in this
// process or logind cannot be subscribed to (both logged as warnings).
std::unique_ptr<PowerMonitor> power_monitor_start(std::shared_ptr<const PowerSubscriber> subscriber);

}  // namespace tavik::system_sleep
