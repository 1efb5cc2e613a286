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
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

constexpr const char* TARGET = "sync::peripheral";
constexpr const char* GATT_SERVICE = "org.bluez.GattService1";
constexpr const char* GATT_CHARACTERISTIC = "org.bluez.GattCharacteristic1";
constexpr const char* ADVERTISEMENT = "org.bluez.LEAdvertisement1";
// BlueZ answers a registration after it has read our objects; a little
// longer than the bus's own call timeout.
constexpr auto PUBLISH_WAIT = std::chrono::seconds(30);

using Reply = std::expected<void, std::string>;

enum class Role { Challenge, Wake, Address };

struct Service;

struct Characteristic {
  Role role = Role::Challenge;
  std::string uuid;
  std::string path;
  Service* owner = nullptr;
};

struct Service {
  GattServiceSpec spec;
  std::string path;
  std::string advert_path;
  Characteristic challenge;
  Characteristic wake;
  Characteristic address;
  std::vector<sd_bus_slot*> slots;
  std::function<BleTime()> now;
};

int fail(sd_bus_error* error, const char* name, const char* text) { return sd_bus_error_set(error, name, text); }

// The options BlueZ passes with a read or write: the central's device
// object path and the offset into the value.
struct Options {
  std::string device;
  std::uint16_t offset = 0;
};

int read_options(sd_bus_message* m, Options& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (std::string_view(key) == "device") {
      const char* path = nullptr;
      if ((r = sd_bus_message_read(m, "v", "o", &path)) < 0) return r;
      out.device = path;
    } else if (std::string_view(key) == "offset") {
      if ((r = sd_bus_message_read(m, "v", "q", &out.offset)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int reply_bytes(sd_bus_message* call, std::span<const std::uint8_t> bytes) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int read_value(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* c = static_cast<Characteristic*>(userdata);
  Options options;
  if (read_options(m, options) < 0) return fail(error, "org.bluez.Error.InvalidArguments", "bad options");
  if (c->role != Role::Address) return reply_bytes(m, {});
  std::optional<std::vector<std::uint8_t>> record;
  try {
    record = c->owner->spec.on_read(bytes_of(options.device), c->owner->now());
  } catch (...) {
    return fail(error, "org.bluez.Error.Failed", "read failed");
  }
  if (!record) return reply_bytes(m, {});
  if (options.offset > record->size()) return fail(error, "org.bluez.Error.InvalidOffset", "offset past the record");
  return reply_bytes(m, std::span<const std::uint8_t>(*record).subspan(options.offset));
}

int write_value(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* c = static_cast<Characteristic*>(userdata);
  const void* data = nullptr;
  std::size_t size = 0;
  Options options;
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0 || read_options(m, options) < 0) {
    return fail(error, "org.bluez.Error.InvalidArguments", "bad arguments");
  }
  if (c->role != Role::Challenge) return fail(error, "org.bluez.Error.NotSupported", "not writable");
  if (options.offset != 0) return fail(error, "org.bluez.Error.InvalidOffset", "a challenge is written whole");
  ChallengeOutcome outcome = ChallengeOutcome::SealFailed;
  try {
    outcome = c->owner->spec.on_challenge(bytes_of(options.device),
                                          {static_cast<const std::uint8_t*>(data), size}, c->owner->now());
  } catch (...) {
  }
  switch (outcome) {
    case ChallengeOutcome::Accepted:
      return sd_bus_reply_method_return(m, "");
    case ChallengeOutcome::WrongLength:
      return fail(error, "org.bluez.Error.InvalidValueLength", "a challenge is 16 bytes");
    case ChallengeOutcome::Refused:
      return fail(error, "org.bluez.Error.NotPermitted", "challenge refused");
    case ChallengeOutcome::SealFailed:
      break;
  }
  return fail(error, "org.bluez.Error.Failed", "the address could not be sealed");
}

int no_op(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int append_strings(sd_bus_message* reply, std::initializer_list<const char*> items) {
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const char* item : items) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", item);
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int characteristic_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
  auto* c = static_cast<Characteristic*>(userdata);
  const std::string_view name(property);
  if (name == "UUID") return sd_bus_message_append(reply, "s", c->uuid.c_str());
  if (name == "Service") return sd_bus_message_append(reply, "o", c->owner->path.c_str());
  switch (c->role) {
    case Role::Challenge:
      return append_strings(reply, {"write"});
    case Role::Wake:
      return append_strings(reply, {"read", "notify"});
    case Role::Address:
      break;
  }
  return append_strings(reply, {"read"});
}

int service_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
  auto* s = static_cast<Service*>(userdata);
  if (std::string_view(property) == "UUID") return sd_bus_message_append(reply, "s", s->spec.service_uuid.c_str());
  return sd_bus_message_append(reply, "b", 1);
}

int advert_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
  auto* s = static_cast<Service*>(userdata);
  if (std::string_view(property) == "Type") return sd_bus_message_append(reply, "s", "peripheral");
  return append_strings(reply, {s->spec.service_uuid.c_str()});
}

const sd_bus_vtable CHARACTERISTIC_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", characteristic_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", characteristic_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", characteristic_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", read_value, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", write_value, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartNotify", "", "", no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopNotify", "", "", no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable SERVICE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", service_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", service_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable ADVERT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", advert_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", advert_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Release", "", "", no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// A method call whose answer goes to `done` on the bus thread.
struct PendingCall {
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
    sd_bus_add_object_manager(m_bus, &m_manager_slot, std::string(BLUEZ_APP_PATH).c_str());
    m_thread = base::start_named_thread("tavik-ble", [this](std::stop_token stop) { run(stop); });
  }

  ~BluezPeripheral() override {
    m_thread.request_stop();
    wake();
    if (m_thread.joinable()) m_thread.join();
    sd_bus_slot_unref(m_manager_slot);
    sd_bus_flush_close_unref(m_bus);
    if (m_wake >= 0) ::close(m_wake);
  }

  std::expected<void, PeripheralError> publish(const GattServiceSpec& spec) override {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    if (!post([this, spec, promise] { add_service(spec, promise); })) {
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
      m_tasks.push_back(std::move(task));
    }
    wake();
    return true;
  }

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
    sd_bus_slot_set_destroy_callback(slot, destroy_pending);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  }

  void send(const char* interface, const char* member, const std::string& path) {
    sd_bus_call_method_async(m_bus, nullptr, bluez::SERVICE, m_adapter.c_str(), interface, member, nullptr, nullptr,
                             "o", path.c_str());
  }

  bool export_service(Service& s) {
    const auto add = [&](const std::string& path, const char* interface, const sd_bus_vtable* vtable, void* data) {
      sd_bus_slot* slot = nullptr;
      const int r = sd_bus_add_object_vtable(m_bus, &slot, path.c_str(), interface, vtable, data);
      if (r >= 0) s.slots.push_back(slot);
      return r >= 0;
    };
    return add(s.path, GATT_SERVICE, SERVICE_VTABLE, &s) &&
           add(s.challenge.path, GATT_CHARACTERISTIC, CHARACTERISTIC_VTABLE, &s.challenge) &&
           add(s.wake.path, GATT_CHARACTERISTIC, CHARACTERISTIC_VTABLE, &s.wake) &&
           add(s.address.path, GATT_CHARACTERISTIC, CHARACTERISTIC_VTABLE, &s.address) &&
           add(s.advert_path, ADVERTISEMENT, ADVERT_VTABLE, &s);
  }

  void drop(std::list<Service>::iterator s) {
    for (sd_bus_slot* slot : s->slots) sd_bus_slot_unref(slot);
    m_services.erase(s);
  }

  // Runs on the bus thread: exports the objects, registers the whole
  // application again (BlueZ reads the tree once, at registration), then
  // the service's advertisement.
  void add_service(const GattServiceSpec& spec, const std::shared_ptr<std::promise<Reply>>& promise) {
    const std::string base = fmt::format("{}/service{}", BLUEZ_APP_PATH, m_next++);
    auto& s = m_services.emplace_back();
    s.spec = spec;
    s.now = m_now;
    s.path = base;
    s.advert_path = base + "/advert";
    s.challenge = {Role::Challenge, spec.challenge_uuid, base + "/challenge", &s};
    s.wake = {Role::Wake, spec.wake_uuid, base + "/wake", &s};
    s.address = {Role::Address, spec.address_uuid, base + "/address", &s};
    auto added = std::prev(m_services.end());
    if (!export_service(s)) {
      drop(added);
      promise->set_value(std::unexpected(std::string("the service's objects could not be exported")));
      return;
    }
    const std::string app(BLUEZ_APP_PATH);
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
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
  }

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      run_tasks();
      int r = 0;
      while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
      }
      if (r < 0) {
        TAVIK_LOG_WARN(TARGET, "sync: bluetooth: {}", bluez::error_text(r, "bus connection lost"));
        break;
      }
      std::uint64_t until = 0;
      int timeout_ms = -1;
      if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t now_usec = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000U + ts.tv_nsec / 1000U;
        timeout_ms = until <= now_usec ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_usec) / 1000U + 1, 60'000));
      }
      pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0}, {m_wake, POLLIN, 0}};
      if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
      }
    }
    {
      std::lock_guard lock(m_tasks_mutex);
      m_ended = true;
    }
    run_tasks();  // tasks posted before the end see their answers fail
    // Withdraw: BlueZ also drops both when our connection closes.
    for (const auto& s : m_services) send(bluez::ADVERTISING_MANAGER, "UnregisterAdvertisement", s.advert_path);
    if (m_registered) send(bluez::GATT_MANAGER, "UnregisterApplication", std::string(BLUEZ_APP_PATH));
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

std::string bluez_adapter_state() {
  auto bus = bluez::open_system_bus();
  if (!bus) return std::string(BLUETOOTH_UNSUPPORTED);
  auto adapter = bluez::first_adapter(*bus);
  sd_bus_flush_close_unref(*bus);
  if (!adapter) return std::string(BLUETOOTH_UNSUPPORTED);
  return std::string(adapter->powered ? BLUETOOTH_ON : BLUETOOTH_OFF);
}

}  // namespace tavik::sync
