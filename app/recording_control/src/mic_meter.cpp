// The microphone preview meters and their registry.

#include "tavik/recording_control/mic_meter.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/json/writer.h"

namespace tavik::recording_control {

namespace {

constexpr const char* RECORDING_TARGET = "commands::recording";

std::string rms_payload(float rms) {
  json::Writer writer;
  writer.begin_object();
  writer.key("rms");
  writer.f32(rms);
  writer.end_object();
  return writer.take_text();
}

}  // namespace

MicMeters::MicMeters(MicMeterServices services) : m_services(std::move(services)) {}

// Every meter is asked to stop before the first join, so they wind down side by side. The threads
// are swapped into a local vector because an ending meter needs m_threads_mutex in forget; joining
// with that mutex held would deadlock.
MicMeters::~MicMeters() {
  {
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_registry) entry.stop.request_stop();
    m_registry.clear();
  }
  std::vector<Thread> threads;
  {
    std::lock_guard lock(m_threads_mutex);
    threads.swap(m_threads);
  }
  for (auto& t : threads) t.thread.request_stop();
  // The jthreads join here, after every meter was told to stop.
}

// Starts a preview meter and returns without waiting for the device; failures arrive later as an
// event from run. m_mutex guards the registry and the alive count, m_threads_mutex the thread
// objects and the ended list, and the two are taken one after the other, not nested.
void MicMeters::start(const std::string& request_id, std::uint32_t source_id) {
  TAVIK_LOG_INFO(log_target::TAVIK_APP, "mic meter: start requested (source_id={}, request_id={})", source_id,
                 request_id);
  reap_ended_threads();
  std::uint64_t generation = 0;
  std::jthread thread;
  {
    // The lock stays held across the thread start. A meter that fails at once blocks in forget
    // until its entry and its count exist; otherwise it would decrement m_alive too early and
    // leave an entry that nobody removes.
    std::lock_guard lock(m_mutex);
    // An older meter under the same id ends; its entry gives way.
    if (auto old = m_registry.find(request_id); old != m_registry.end()) {
      old->second.stop.request_stop();
      m_registry.erase(old);
    }
    // The generation tells apart meters that share an id. If meter 3 is replaced by meter 4, the
    // late forget of 3 finds generation 4 in the entry and leaves it alone.
    generation = m_next_generation++;
    thread =
        base::start_named_thread("tavik-mic-meter", [this, request_id, generation, source_id](std::stop_token stop) {
          run(request_id, generation, source_id, std::move(stop));
        });
    m_registry.emplace(request_id, Entry{generation, thread.get_stop_source()});
    ++m_alive;
  }
  std::lock_guard lock(m_threads_mutex);
  // The meter may already have ended and put its generation in m_ended; a later reap still finds
  // it, since the two lists are matched by generation.
  m_threads.push_back(Thread{generation, std::move(thread)});
}

// Drops the entry at once but does not wait: the thread counts in m_alive until it has finished.
// An unknown id does nothing. The stop is requested after the lock is released because
// request_stop runs registered stop callbacks on the calling thread.
void MicMeters::stop(std::string_view request_id) {
  TAVIK_LOG_INFO(log_target::TAVIK_APP, "mic meter: stop requested (request_id={})", request_id);
  std::stop_source removed;
  bool found = false;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_registry.find(request_id); it != m_registry.end()) {
      removed = it->second.stop;
      found = true;
      m_registry.erase(it);
    }
  }
  if (found) removed.request_stop();
}

// Asks the registered meters to stop and waits until none is alive or the limit has passed. The
// wait gives up m_mutex, which the ending meters need in forget. After a timeout it logs and
// returns normally, so the caller goes on in both cases.
void MicMeters::release_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  for (auto& [id, entry] : m_registry) entry.stop.request_stop();
  // m_alive also counts meters whose entry was already removed by stop or a restart: one entry and
  // two live threads give 2, and both are waited for.
  const std::size_t count = std::max(m_registry.size(), m_alive);
  if (count == 0) return;
  TAVIK_LOG_INFO(RECORDING_TARGET, "mic meter: stopping {} preview meter(s) before capture opens", count);
  const bool released = m_changed.wait_for(lock, limit, [this] { return m_alive == 0; });
  if (released) {
    TAVIK_LOG_INFO(RECORDING_TARGET, "mic meter: preview meters released");
    return;
  }
  std::vector<std::string> ids;
  for (const auto& [id, entry] : m_registry) ids.push_back(fmt::format("\"{}\"", id));
  TAVIK_LOG_WARN(RECORDING_TARGET, "mic meter: [{}] still holding a device after {}s — opening capture anyway",
                 fmt::join(ids, ", "), std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::vector<std::string> MicMeters::running() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : m_registry) ids.push_back(id);
  return ids;
}

// The body of a meter thread. Each failure ends up as text in one variable, so there is one place
// that logs and reports it, and every path then reaches forget, which release_all relies on.
void MicMeters::run(const std::string& request_id, std::uint64_t generation, std::uint32_t source_id,
                    std::stop_token stop) {
  const std::string level_event = "mic-level:" + request_id;
  std::string failure;
  bool reported = false;
  auto sources = m_services.list_sources();
  if (!sources) {
    failure = fmt::format("list sources: {}", sources.error().to_string());
  } else {
    const auto source = std::find_if(sources->begin(), sources->end(),
                                     [source_id](const audio_engine::CaptureSource& s) { return s.id == source_id; });
    if (source == sources->end()) {
      failure = fmt::format("mic source {} not found", source_id);
    } else {
      auto result = m_services.run_meter(*source, stop, [&](const audio_engine::LevelReading& reading) {
        reported = true;
        if (m_services.emit) m_services.emit(level_event, rms_payload(reading.rms));
      });
      if (!result) failure = result.error().to_string();
    }
  }
  if (!failure.empty()) {
    // A meter that delivered at least one level did open its device, so its failure is logged as a
    // stop rather than a failed start.
    if (reported) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "mic meter: source {} stopped: {}", source_id, failure);
    } else {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "mic meter: source {} FAILED to start: {}", source_id, failure);
    }
    // Only this meter's own event: a meter that cannot open a device says
    // nothing about the device list, so "audio-sources-changed" is not sent
    // (it would make the page list the sources again and restart the meter).
    if (m_services.emit_named) m_services.emit_named("mic-meter-error:" + request_id, failure);
  }
  forget(request_id, generation);
}

// Ends the bookkeeping of one meter. The count drops even when the entry already belongs to a
// newer meter, because the count follows threads and not ids. The generation is put in m_ended
// last, when the thread has next to nothing left to do.
void MicMeters::forget(const std::string& request_id, std::uint64_t generation) {
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_registry.find(request_id); it != m_registry.end() && it->second.generation == generation) {
      m_registry.erase(it);
    }
    --m_alive;
    m_changed.notify_all();
  }
  std::lock_guard lock(m_threads_mutex);
  m_ended.push_back(generation);
}

void MicMeters::reap_ended_threads() {
  // Declared outside the lock's scope so that the threads join after the mutex is released, when
  // this vector is destroyed.
  std::vector<Thread> ended;
  {
    std::lock_guard lock(m_threads_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (std::find(m_ended.begin(), m_ended.end(), it->generation) != m_ended.end()) {
        std::erase(m_ended, it->generation);
        ended.push_back(std::move(*it));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each of these has returned from run(); joining takes a moment at most.
}

}  // namespace tavik::recording_control
