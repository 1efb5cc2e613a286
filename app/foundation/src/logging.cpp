/*
 * Sets up logging for the process: it creates the folder, builds a stderr sink and a day file
 * sink, installs both and then removes old files. The options can replace the clock, the stderr
 * writer and the host, and both sinks get the same clock and writer. A weak reference to the
 * installed file sink lets settle_logging wait for a running cut later on.
 */
#include "tavik/foundation/logging.h"

#include <memory>
#include <mutex>

#include "log_files.h"
#include "tavik/foundation/log_sinks.h"
#include "tavik/platform/host_name.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

namespace {

// 604800 seconds are seven days; a log written exactly that long ago is still kept, since the
// comparison is strict.
constexpr std::chrono::seconds RETENTION{604800};

// The day file init_logging installed, for settle_logging.
std::mutex g_installed_mutex;
// Weak, so that this global does not keep the sink, and with it the cutter thread, alive once the
// logger lets go of it.
std::weak_ptr<DailyFileSink> g_installed_day_file;

}  // namespace

void prune_old_logs(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now) {
  for (const LogFileEntry& log : our_log_files(logs_dir)) {
    if (now - log.written > RETENTION) (void)syncsafe::syncsafe_remove_file(log.path);
  }
  // A cut's copy goes by the rule of every writer's temporary: once no
  // running cut can own it.
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The error code overloads do not throw for a missing or unreadable folder: the loop ends at the
  // first error, and what is left waits for the next pruning.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_cut_copy_name(it->path().filename().native())) continue;
    if (session_store::judge_writer_temporary(it->path(), now_seconds).goes) {
      (void)syncsafe::syncsafe_remove_file(it->path());
    }
  }
}

void settle_logging() {
  // The shared pointer is copied out under the lock and used after it, so the sink stays alive
  // during the wait and a long cut does not block init_logging on this mutex.
  std::shared_ptr<DailyFileSink> day_file;
  {
    std::lock_guard lock(g_installed_mutex);
    day_file = g_installed_day_file.lock();
  }
  if (day_file) day_file->settle();
}

std::expected<std::filesystem::path, std::string> init_logging(const std::filesystem::path& logs_dir, bool verbose,
                                                               const LoggingOptions& options) {
  if (auto created = syncsafe::syncsafe_create_dir_all(logs_dir); !created) {
    return std::unexpected("create logs dir: " + created.error().to_string());
  }
  const LogClock clock = options.clock ? options.clock : LogClock([] { return std::chrono::system_clock::now(); });
  const StderrWriter stderr_writer = options.stderr_writer ? options.stderr_writer : StderrWriter(&write_to_stderr);
  const std::string tag = machine_log_tag(options.host_given ? options.host : platform::host_name());

  const auto now = clock();
  const std::filesystem::path today = logs_dir / log_file_name(tag, format_local_date(to_local_timestamp(now)));

  auto stderr_sink = std::make_shared<StderrSink>(stderr_writer, clock, options.bounds);
  auto file_sink = std::make_shared<DailyFileSink>(logs_dir, tag, verbose ? base::LogLevel::Debug : base::LogLevel::Info,
                                                   clock, stderr_writer, options.bounds, options.during_cut);
  std::string error;
  // On failure the global is left as it was, so settle_logging never waits on a sink that was not
  // installed.
  if (!base::install_logger({file_sink, stderr_sink}, &error)) return std::unexpected("install logger: " + error);
  {
    std::lock_guard lock(g_installed_mutex);
    g_installed_day_file = file_sink;
  }

  // Comes after the install, so that the libraries' messages find a logger in place.
  if (options.forward_native_logs) forward_native_logs();
  prune_old_logs(logs_dir, now);
  return today;
}

}  // namespace tavik::foundation
