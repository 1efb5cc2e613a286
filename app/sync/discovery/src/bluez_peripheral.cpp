/*
 * Publishes phone services through BlueZ from a single bus thread. publish queues a task, wakes
 * that thread through an eventfd and waits on a future; the thread exports the objects, registers
 * the application and then the advertisement, and fulfils the promise. Apart from setup before the
 * thread starts and cleanup after it is joined, only that thread uses the connection and the
 * service list, so those need no lock. The mutex covers the task queue and the flag that says the
 * loop has ended.
 */
#include "tavik/sync/discovery/bluez_peripheral.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "bluez_bus.h"
#include "bluez_gatt_objects.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

using bluez::Characteristic;
using bluez::Role;
using bluez::Service;

// BlueZ answers a registration after it has read our objects; a little
// longer than the bus's own call timeout.
constexpr auto PUBLISH_WAIT = std::chrono::seconds(30);

using Reply = std::expected<void, std::string>;

// A method call whose answer goes to `done` on the bus thread.
struct PendingCall {
  // Made in call() and then owned by the bus slot, whose destroy callback deletes it.
  std::function<void(Reply)> done;
};

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingCall*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr) != 0) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    pending->done(std::unexpected(std::string(e != nullptr && e->message != nullptr ? e->message : "refused")));
  } else {
    pending->done({});
  }
  return 0;
}

void destroy_pending(void* userdata) { delete static_cast<PendingCall*>(userdata); }

class BluezPeripheral final : public BlePeripheral {
 public:
  BluezPeripheral(sd_bus* bus, std::string adapter, std::function<BleTime()> now)
      : m_bus(bus), m_adapter(std::move(adapter)), m_now(std::move(now)), m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // BlueZ finds the exported services through this object manager, so it has to exist before an
    // application is registered. It is added before the thread starts, because two threads must
    // not use the connection at once.
    sd_bus_add_object_manager(m_bus, &m_manager_slot, std::string(BLUEZ_APP_PATH).c_str());
    m_thread = base::start_named_thread("tavik-ble", [this](std::stop_token stop) { run(stop); });
  }

  ~BluezPeripheral() override {
    // The order matters: poll may wait without a limit, so the thread needs the wake to notice the
    // stop request, and the bus and eventfd are released only after the join.
    m_thread.request_stop();
    wake();
    if (m_thread.joinable()) m_thread.join();
    sd_bus_slot_unref(m_manager_slot);
    sd_bus_flush_close_unref(m_bus);
    if (m_wake >= 0) ::close(m_wake);
  }

  // Blocks for up to PUBLISH_WAIT. On the bus thread it would wait for work that only that thread
  // can do.
  std::expected<void, PeripheralError> publish(const GattServiceDefinition& definition) override {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    if (!post([this, definition, promise] { add_service(definition, promise); })) {
      return std::unexpected(PeripheralError{.unsupported = false, .text = "the bus connection has ended"});
    }
    if (answer.wait_for(PUBLISH_WAIT) != std::future_status::ready) {
      return std::unexpected(PeripheralError{.unsupported = false, .text = "BlueZ did not answer"});
    }
    Reply reply = std::unexpected(std::string("BlueZ did not answer"));
    try {
      reply = answer.get();
    } catch (const std::future_error&) {
      // The connection closed before BlueZ answered.
    }
    if (!reply) return std::unexpected(PeripheralError{.unsupported = false, .text = reply.error()});
    return {};
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
  }

  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(m_tasks_mutex);
      if (m_ended) return false;
      // Queued before the wake; the other way round, the thread could clear the eventfd, find no
      // task and go back to sleep.
      m_tasks.push_back(std::move(task));
    }
    wake();
    return true;
  }

  // done runs later, on the reply, or inside this call if sending fails at once. It may erase the
  // service that path belongs to, so path must not be used after it.
  void call(const char* interface, const char* member, const std::string& path, std::function<void(Reply)> done) {
    sd_bus_slot* slot = nullptr;
    auto* pending = new PendingCall{std::move(done)};
    int r = sd_bus_call_method_async(m_bus, &slot, bluez::SERVICE, m_adapter.c_str(), interface, member, on_reply,
                                     pending, "oa{sv}", path.c_str(), 0);
    if (r < 0) {
      auto finish = std::move(pending->done);
      delete pending;
      finish(std::unexpected(bluez::error_text(r, member)));
      return;
    }
    // From here the slot owns pending. Floating ties the slot to the bus; without it the unref
    // below would free the slot and cancel the call.
    sd_bus_slot_set_destroy_callback(slot, destroy_pending);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  }

  void send(const char* interface, const char* member, const std::string& path) {
    sd_bus_call_method_async(m_bus, nullptr, bluez::SERVICE, m_adapter.c_str(), interface, member, nullptr, nullptr,
                             "o", path.c_str());
  }

  // Stops at the first failure; slots gained so far are in s.slots, where drop releases them.
  // sd-bus keeps the addresses of s and its characteristics as userdata, so s must not move while
  // exported.
  bool export_service(Service& s) {
    const auto add = [&](const std::string& path, const char* interface, const sd_bus_vtable* vtable, void* data) {
      sd_bus_slot* slot = nullptr;
      const int r = sd_bus_add_object_vtable(m_bus, &slot, path.c_str(), interface, vtable, data);
      if (r >= 0) s.slots.push_back(slot);
      return r >= 0;
    };
    return add(s.path, bluez::GATT_SERVICE, bluez::SERVICE_VTABLE, &s) &&
           add(s.challenge.path, bluez::GATT_CHARACTERISTIC, bluez::CHARACTERISTIC_VTABLE, &s.challenge) &&
           add(s.wake.path, bluez::GATT_CHARACTERISTIC, bluez::CHARACTERISTIC_VTABLE, &s.wake) &&
           add(s.address.path, bluez::GATT_CHARACTERISTIC, bluez::CHARACTERISTIC_VTABLE, &s.address) &&
           add(s.advert_path, bluez::ADVERTISEMENT, bluez::ADVERT_VTABLE, &s);
  }

  void drop(std::list<Service>::iterator s) {
    // Slots go first, because the handlers behind them use userdata that lies in the erased
    // element.
    for (sd_bus_slot* slot : s->slots) sd_bus_slot_unref(slot);
    m_services.erase(s);
  }

  // Runs on the bus thread: exports the objects, registers the whole
  // application again (BlueZ reads the tree once, at registration), then
  // the service's advertisement.
  void add_service(const GattServiceDefinition& definition, const std::shared_ptr<std::promise<Reply>>& promise) {
    // The number grows with each attempt, failed ones too, so a path is not reused on this
    // connection.
    const std::string base = fmt::format("{}/service{}", BLUEZ_APP_PATH, m_next++);
    // std::list keeps addresses and iterators valid while other elements come and go; the userdata
    // pointers and the captured iterator rely on that.
    auto& s = m_services.emplace_back();
    s.definition = definition;
    s.now = m_now;
    s.path = base;
    s.advert_path = base + "/advert";
    s.challenge = {Role::Challenge, definition.challenge_uuid, base + "/challenge", &s};
    s.wake = {Role::Wake, definition.wake_uuid, base + "/wake", &s};
    s.address = {Role::Address, definition.address_uuid, base + "/address", &s};
    auto added = std::prev(m_services.end());
    if (!export_service(s)) {
      drop(added);
      promise->set_value(std::unexpected(std::string("the service's objects could not be exported")));
      return;
    }
    const std::string app(BLUEZ_APP_PATH);
    // BlueZ refuses a second registration of the same path, so the old one is ended first.
    if (m_registered) send(bluez::GATT_MANAGER, "UnregisterApplication", app);
    m_registered = false;
    call(bluez::GATT_MANAGER, "RegisterApplication", app, [this, added, promise, app](Reply gatt) {
      if (!gatt) {
        drop(added);
        promise->set_value(std::unexpected("RegisterApplication: " + gatt.error()));
        // The services published before stay served.
        if (!m_services.empty()) call(bluez::GATT_MANAGER, "RegisterApplication", app, [this](Reply again) {
            m_registered = again.has_value();
          });
        return;
      }
      m_registered = true;
      // Advertising waits until BlueZ has accepted the application, so phones are not drawn to a
      // service that is not served yet.
      call(bluez::ADVERTISING_MANAGER, "RegisterAdvertisement", added->advert_path, [this, added, promise](Reply ad) {
        if (!ad) {
          // Unadvertised, a phone cannot find the service: not published.
          promise->set_value(std::unexpected("RegisterAdvertisement: " + ad.error()));
          withdraw(added);
          return;
        }
        promise->set_value({});
      });
    });
  }

  void withdraw(std::list<Service>::iterator s) {
    // The objects go before the new registration, so BlueZ reads a tree without them. With no
    // service left, the application stays unregistered.
    drop(s);
    const std::string app(BLUEZ_APP_PATH);
    if (m_registered) send(bluez::GATT_MANAGER, "UnregisterApplication", app);
    m_registered = false;
    if (!m_services.empty()) {
      call(bluez::GATT_MANAGER, "RegisterApplication", app, [this](Reply again) { m_registered = again.has_value(); });
    }
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(m_tasks_mutex);
      // Swapping keeps the lock short: tasks run unlocked and may post again, and those new tasks
      // wait for the next turn of the loop.
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
  }

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      run_tasks();
      int r = 0;
      // Runs until nothing is left, because messages already read into sd-bus's buffer would not
      // wake poll.
      while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
      }
      if (r < 0) {
        TAVIK_LOG_WARN(log_target::PERIPHERAL, "sync: bluetooth: {}", bluez::error_text(r, "bus connection lost"));
        break;
      }
      std::uint64_t until = 0;
      int timeout_ms = -1;
      if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t now_usec = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000U + ts.tv_nsec / 1000U;
        // The deadline is absolute monotonic time in microseconds. With 2500 left this gives 3 ms;
        // rounding up avoids waking just before the deadline and spinning. The 60 s cap keeps the
        // value within int, and a passed deadline gives 0.
        timeout_ms = until <= now_usec ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_usec) / 1000U + 1, 60'000));
      }
      pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0}, {m_wake, POLLIN, 0}};
      // The counter has to be read, or the next poll would return at once.
      if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
      }
    }
    {
      std::lock_guard lock(m_tasks_mutex);
      // Set under the lock before the last run_tasks, so a task is either run there or refused by
      // post, and none is left in the queue.
      m_ended = true;
    }
    run_tasks();  // tasks posted before the end see their answers fail
    // Withdraw: BlueZ also drops both when our connection closes.
    for (const auto& s : m_services) send(bluez::ADVERTISING_MANAGER, "UnregisterAdvertisement", s.advert_path);
    if (m_registered) send(bluez::GATT_MANAGER, "UnregisterApplication", std::string(BLUEZ_APP_PATH));
    // The calls above may still sit in the send queue; flushing sends them before the objects are
    // dropped.
    sd_bus_flush(m_bus);
    while (!m_services.empty()) drop(m_services.begin());
  }

  sd_bus* m_bus;
  std::string m_adapter;
  std::function<BleTime()> m_now;
  int m_wake;
  sd_bus_slot* m_manager_slot = nullptr;
  std::mutex m_tasks_mutex;
  std::deque<std::function<void()>> m_tasks;
  bool m_ended = false;
  // Bus thread only.
  std::list<Service> m_services;
  bool m_registered = false;
  unsigned m_next = 0;
  std::jthread m_thread;
};

}  // namespace

// On success the peripheral takes over the connection and closes it in its destructor; when no
// powered adapter is found, it is closed here.
std::expected<std::unique_ptr<BlePeripheral>, std::string> open_bluez_peripheral(std::function<BleTime()> now) {
  auto bus = bluez::open_system_bus();
  if (!bus) return std::unexpected(bus.error());
  auto adapter = bluez::first_adapter(*bus);
  if (!adapter || !adapter->powered) {
    sd_bus_flush_close_unref(*bus);
    if (!adapter) return std::unexpected(adapter.error());
    return std::unexpected(fmt::format("the Bluetooth adapter {} is off", adapter->path));
  }
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return std::make_unique<BluezPeripheral>(*bus, adapter->path, std::move(now));
}

// Opens a connection of its own each time, so it needs no running peripheral. No bus, no BlueZ and
// no adapter all read as unsupported; an adapter without power reads as off.
std::string bluez_adapter_state() {
  auto bus = bluez::open_system_bus();
  if (!bus) return std::string(BLUETOOTH_UNSUPPORTED);
  auto adapter = bluez::first_adapter(*bus);
  sd_bus_flush_close_unref(*bus);
  if (!adapter) return std::string(BLUETOOTH_UNSUPPORTED);
  return std::string(adapter->powered ? BLUETOOTH_ON : BLUETOOTH_OFF);
}

}  // namespace tavik::sync
