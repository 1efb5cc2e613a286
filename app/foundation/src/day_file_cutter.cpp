// The day file's cutting thread: the cut itself, the records held while it
// ran, the hand-over of the new file to the writers, and the folder's
// total.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "day_cut.h"
#include "day_file_writing.h"
#include "log_files.h"
#include "tavik/foundation/log_sinks.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/pending_file.h"

namespace tavik::foundation {

namespace {

thread_local bool t_writing_day_file = false;

// Reads `bytes` bytes of the file from `offset`.
base::IoResult<std::string> read_range(const syncsafe::File& file, std::uint64_t offset, std::uint64_t bytes) {
  std::string text(bytes, '\0');
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(file.fd(), text.data() + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(base::IoError::from_os(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

}  // namespace

bool writing_day_file() { return t_writing_day_file; }
WritingDayFile::WritingDayFile() { t_writing_day_file = true; }
WritingDayFile::~WritingDayFile() { t_writing_day_file = false; }

void DailyFileSink::cut_loop(std::stop_token stop) {
  const WritingDayFile writing;
  std::unique_lock lock(m_mutex);
  auto next_scan = std::chrono::steady_clock::now() + FOLDER_SCAN;
  for (;;) {
    (void)m_cut_wanted.wait_until(lock, stop, next_scan, [this] { return m_cut_asked || m_folder_due; });
    // A cut asked for is run even when stopping: the records it holds are
    // written.
    if (stop.stop_requested() && !m_cut_asked) return;
    if (m_cut_asked) {
      const Cut asked = *m_cut_asked;
      m_cut_asked.reset();
      lock.unlock();
      run_cut(asked);
      lock.lock();
      m_folder_due = true;
    }
    if (m_folder_due || std::chrono::steady_clock::now() >= next_scan) {
      m_folder_due = false;
      lock.unlock();
      keep_folder();
      lock.lock();
      next_scan = std::chrono::steady_clock::now() + FOLDER_SCAN;
    }
  }
}

void DailyFileSink::keep_folder() {
  // The file the writers write to now; at midnight the next day's.
  keep_logs_within(m_logs_dir, m_bounds.total_bytes, path_for(m_clock()),
                   std::min(m_bounds.per_day_bytes, m_bounds.total_bytes));
}

void DailyFileSink::run_cut(const Cut& asked) {
  auto made = cut(asked);
  syncsafe::File target;
  std::uint64_t bytes = 0;
  if (made) {
    target = std::move(made->first);
    bytes = made->second;
  } else if (auto old = syncsafe::syncsafe_open_append(asked.path)) {
    // The file stays as it was: the held records go after its lines.
    const auto size = old->size();
    bytes = size ? *size : 0;
    target = std::move(*old);
  }
  // The held records, a batch at a time outside the lock, until none came
  // in since the last; then the count of the records left out, and the
  // writers take the new file.
  std::uint64_t left_out = 0;
  for (;;) {
    std::deque<std::string> held;
    syncsafe::File retired;
    {
      std::lock_guard lock(m_mutex);
      if (m_held.empty()) {
        left_out += m_held_left_out;
        if (m_open_path == asked.path && target.is_open()) {
          // One line, as a writer writes one: the count is in the file
          // before the next record.
          const std::string note =
              left_out_line(to_local_timestamp(m_clock()), left_out, "they came faster than the file could be cut");
          if (left_out > 0 && bytes + note.size() <= m_bounds.per_day_bytes && target.write_all(note)) {
            bytes += note.size();
            left_out = 0;
          }
          retired = std::exchange(m_file, std::move(target));
          m_open_bytes = bytes;
        }
        m_cut_left_out += left_out;
        m_holding = false;
        m_held_path.clear();
        m_held_bytes = 0;
        m_held_left_out = 0;
        m_held_kinds.clear();
        m_held_kinds_bytes = 0;
        if (made) {
          m_cut_failed_at.reset();
        } else {
          m_cut_failed_at = std::chrono::steady_clock::now();
        }
        m_cut_done.notify_all();
        return;
      }
      // What is held counts until the cut is over: the file ends within
      // its bound however fast the records come.
      held.swap(m_held);
    }
    std::string batch;
    for (const std::string& line : held) {
      // Room is kept for the count line.
      if (!target.is_open() || bytes + batch.size() + line.size() + LEFT_OUT_ROOM > m_bounds.per_day_bytes) {
        ++left_out;
        continue;
      }
      batch += line;
    }
    if (batch.empty()) continue;
    if (auto written = target.write_all(batch); !written) {
      m_report("log: could not write " + asked.path.string() + ": " + written.error().to_string());
      target = syncsafe::File();
      continue;
    }
    bytes += batch.size();
  }
}

// The file is read, cut and written to a file of the folder that has no
// name until it is whole and on disk, when it takes the file's place in
// one rename; the writers hold their records meanwhile, so the file does
// not change under the cut. A run killed in the middle of a cut leaves no
// copy behind for the folder's total to carry.
std::optional<std::pair<syncsafe::File, std::uint64_t>> DailyFileSink::cut(const Cut& asked) {
  const auto fail = [&](const base::IoError& error) {
    m_report("log: could not cut " + asked.path.string() + ": " + error.to_string());
    return std::nullopt;
  };
  auto source = syncsafe::syncsafe_open(asked.path);
  if (!source) return fail(source.error());
  struct stat info {};
  if (::fstat(source->fd(), &info) != 0) return fail(base::IoError::from_os(errno));
  auto text = read_range(*source, 0, static_cast<std::uint64_t>(info.st_size));
  if (!text) return fail(text.error());
  source = syncsafe::File();
  const std::string cut_text = cut_day_text(*text, DayCutBudget::of(m_bounds.per_day_bytes), asked.ts);
  if (cut_text.size() >= text->size()) {
    return fail(base::IoError::custom(std::errc::no_buffer_space, "nothing of it can be dropped"));
  }
  // The copy takes room beside the file until it takes its place: the
  // folder's total makes room for both first.
  keep_logs_within(m_logs_dir, m_bounds.total_bytes, asked.path,
                   std::min<std::uint64_t>(text->size() + cut_text.size(), m_bounds.total_bytes));
  text->clear();
  text->shrink_to_fit();
  auto copy = syncsafe::PendingFile::create(m_logs_dir);
  if (!copy) return fail(copy.error());
  if (auto written = copy->write(std::span(reinterpret_cast<const std::uint8_t*>(cut_text.data()), cut_text.size()));
      !written) {
    return fail(written.error());
  }
  if (m_during_cut) m_during_cut();
  if (auto placed = copy->commit(asked.path); !placed) return fail(placed.error());
  // Only this thread writes the file until the writers take it back.
  auto target = syncsafe::syncsafe_open_append(asked.path);
  if (!target) return fail(target.error());
  return std::pair{std::move(*target), static_cast<std::uint64_t>(cut_text.size())};
}

}  // namespace tavik::foundation
