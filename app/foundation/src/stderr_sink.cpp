/*
 * Limits what reaches standard error in two ways: a number of lines per kind in each minute, and a
 * number of bytes per local day. A written record is counted under its kind, and if it is within
 * the limit it goes on to the day's bound and then to the writer. Lines left off are summed up in
 * one line per kind when the minute ends, which either the next write or the counting thread
 * notices. Both work on the same counters under m_mutex, and the methods ending in _locked expect
 * it to be held.
 */
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "day_cut.h"
#include "log_kinds.h"
#include "tavik/base/thread_name.h"
#include "tavik/foundation/log_sinks.h"

namespace tavik::foundation {

namespace {

constexpr std::string_view STDERR_NOTE_TARGET = "log";
constexpr auto STDERR_MINUTE = std::chrono::minutes(1);
// Kinds counted in one minute; beyond them a new kind is written without
// a count of its own (the day's bound still holds it).
constexpr std::size_t STDERR_MOST_KINDS = 1024;
// How much of a kind's first line its count line shows.
constexpr std::size_t STDERR_EXAMPLE_BYTES = 120;
// Kept back from the day's bytes for the line that says they are spent.
constexpr std::uint64_t STDERR_LAST_LINE_ROOM = 256;

}  // namespace

// The newline is joined to the text first so both go out in one call where possible; the loop
// carries on after a partial write.
void write_to_stderr(std::string_view line) {
  std::string buffer(line);
  buffer += '\n';
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(STDERR_FILENO, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // Nowhere left to report a broken standard error.
    done += static_cast<std::size_t>(n);
  }
}

// The counting thread uses the other members as soon as it starts, so m_counter must be
// initialised after them, and that order follows the class declaration, not this list. An empty
// clock is replaced by the system clock.
StderrSink::StderrSink(StderrWriter writer, LogClock clock, LogFileBounds bounds)
    : m_writer(std::move(writer)),
      m_clock(clock ? std::move(clock) : LogClock([] { return std::chrono::system_clock::now(); })),
      m_bounds(bounds),
      m_counter(base::start_named_thread("tavik-log-count", [this](std::stop_token stop) { count_loop(stop); })) {}

bool StderrSink::accepts(base::LogLevel level, std::string_view) const { return level <= base::LogLevel::Warn; }

void StderrSink::write(const base::LogRecord& record) {
  if (record.target == LOG_TARGET_GGML && is_ggml_metal_noise(record.message)) return;
  // Formatting and finding the kind need no shared state, so they are done before the lock is
  // taken.
  const std::string line = format_stderr_line(record.level, record.target, record.message);
  std::string kind = log_kind(record.level, record.target, record.message);
  std::lock_guard lock(m_mutex);
  const auto now = m_clock();
  const std::string day = format_local_date(to_local_timestamp(now));
  // Comes before the end of the minute, so summaries of a minute that crossed midnight are charged
  // to the new day.
  if (day != m_day) {
    m_day = day;
    m_day_bytes = 0;
    m_day_spent = false;
  }
  // A clock set back also ends the minute; otherwise the count would last until the clock caught
  // up.
  if (!m_minute_from || now < *m_minute_from || now - *m_minute_from >= STDERR_MINUTE) end_minute_locked(now);
  auto counted = m_kinds.find(kind);
  // When the table is full, a new kind stays uncounted and its line goes straight to the day's
  // bound.
  if (counted == m_kinds.end() && m_kinds.size() < STDERR_MOST_KINDS) {
    counted = m_kinds.emplace(std::move(kind), KindCount{.written = 0, .left_off = 0, .example = line}).first;
  }
  if (counted != m_kinds.end()) {
    if (counted->second.written >= STDERR_LINES_PER_KIND) {
      ++counted->second.left_off;
      // Only the first line left off in a minute needs to wake the thread.
      if (!m_left_off) {
        m_left_off = true;
        m_counted.notify_one();
      }
      return;
    }
    ++counted->second.written;
  }
  put_locked(line);
}

void StderrSink::put_locked(const std::string& line) {
  if (m_day_spent) return;
  const std::uint64_t bytes = line.size() + 1;
  // With a bound of 10000 and 9700 bytes used, a 50-byte line gives 9700 + 51 + 256 = 10007, so
  // the day is spent. Shorter lines that would still fit are then dropped too.
  if (m_day_bytes + bytes + STDERR_LAST_LINE_ROOM > m_bounds.per_day_bytes) {
    m_day_spent = true;
    const std::string last = format_stderr_line(
        base::LogLevel::Warn, STDERR_NOTE_TARGET,
        fmt::format("log: standard error has had {} of lines today; the rest of the day's go to the day file only",
                    log_size_text(m_bounds.per_day_bytes)));
    // The closing line may use the room kept back, but under a very small bound even it is left
    // out.
    if (m_day_bytes + last.size() + 1 <= m_bounds.per_day_bytes) {
      m_writer(last);
      m_day_bytes += last.size() + 1;
    }
    return;
  }
  m_writer(line);
  m_day_bytes += bytes;
}

// Summaries pass through put_locked, so they use up the day's bytes as well. The shown time is at
// least 1 s, also when the clock went back and the difference is negative.
void StderrSink::end_minute_locked(std::chrono::system_clock::time_point now) {
  const auto over = m_minute_from ? std::chrono::duration_cast<std::chrono::seconds>(now - *m_minute_from)
                                  : std::chrono::seconds(0);
  for (const auto& [kind, count] : m_kinds) {
    if (count.left_off == 0) continue;
    const std::string_view example = whole_characters(count.example, STDERR_EXAMPLE_BYTES);
    put_locked(format_stderr_line(
        base::LogLevel::Warn, STDERR_NOTE_TARGET,
        fmt::format("log: {} more lines like \"{}{}\" were left off standard error in {} s; the day file has them",
                    count.left_off, example, example.size() < count.example.size() ? "..." : "",
                    std::max<long long>(1, over.count()))));
  }
  m_kinds.clear();
  m_left_off = false;
  m_minute_from = now;
}

void StderrSink::count_loop(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // Sleeps without ticking while nothing has been left off; returns false only when a stop ends
    // the wait.
    if (!m_counted.wait(lock, stop, [this] { return m_left_off; })) return;
    // Woken only by the stop: a tick of the clock the minute is read on.
    (void)m_counted.wait_for(lock, stop, STDERR_COUNT_TICK, [] { return false; });
    if (stop.stop_requested()) return;
    const auto now = m_clock();
    // If the minute is not over, m_left_off stays true, so the next round passes the first wait at
    // once and sleeps another tick.
    if (m_minute_from && (now < *m_minute_from || now - *m_minute_from >= STDERR_MINUTE)) end_minute_locked(now);
  }
}

}  // namespace tavik::foundation
