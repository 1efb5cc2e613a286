/*
 * Manages the built-in language model on this machine: where its files and its worker program are,
 * whether the hardware can run it, the one worker that serves it, its deletion and the status the
 * page shows. Installed or not is read from the disk on each question, while the measured
 * capability is remembered. One mutex guards the probe and another guards the worker and the
 * flags, so a slow probe does not hold up stop(). Deletion raises a flag under the second mutex,
 * and acquire_worker refuses while it is up.
 */
#include "tavik/assistants/builtin_model.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/assistants/provider_resolution.h"
#include "tavik/assistants/provider_status.h"
#include "tavik/base/log.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/providers_http/model_catalogue.h"

namespace tavik::assistants {

namespace {

constexpr std::string_view WORKER_PROGRAM = "tavik-llm";
constexpr std::string_view CAPABILITY_FAST_LINE = "Fast on this machine.";
constexpr std::string_view CAPABILITY_UNSUPPORTED_LINE = "Needs a graphics card with 6 GB of memory or more.";

using foundation::AppError;
namespace fs = std::filesystem;

// Uses the steady clock, so a change of the system time cannot distort the logged durations.
std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Looks at the path itself and does not follow it: a symbolic link to a directory gives false.
bool is_real_dir(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && fs::is_directory(status);
}

// A path that is missing, a link or a plain file counts as success and is left alone, so deleting
// a model that was never downloaded works.
std::expected<void, AppError> remove_dir(const fs::path& path, std::string_view what) {
  if (!is_real_dir(path)) return {};
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return std::unexpected(AppError::io(fmt::format("{}: {}", what, error.message())));
  return {};
}

}  // namespace

// The files become pairs of name and expected size; builtin_model_installed compares exactly these
// with the disk.
BuiltinModelRow builtin_row_of(const providers_http::ModelRow& row) {
  BuiltinModelRow out{std::string(providers_http::BUILTIN_LLM_ID), row.id, row.display, row.license, row.license_url, {},
                      row.bytes};
  for (const auto& file : row.files) out.files.emplace_back(file.file_name, file.size_bytes);
  return out;
}

// Built on the first call and kept until the program ends, so the reference may be held.
const BuiltinModelRow& builtin_model_row() {
  static const BuiltinModelRow row = builtin_row_of(providers_http::shipped_model_catalogue().llm);
  return row;
}

// TAVIK_LLM_BIN takes precedence and is returned as it stands, with no look at the disk. Otherwise
// the worker must lie beside the running binary.
std::expected<fs::path, AppError> builtin_worker_path() {
  if (const char* env = std::getenv("TAVIK_LLM_BIN")) return fs::path(env);
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(AppError::config("current exe: " + error.message()));
  return builtin_worker_beside(exe);
}

// A bare name such as "tavik" has no parent and is refused. The worker must be a regular file
// itself, as a symbolic link in its place is reported as missing.
std::expected<fs::path, AppError> builtin_worker_beside(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::unexpected(AppError::config("app binary has no parent dir"));
  const fs::path worker = exe.parent_path() / WORKER_PROGRAM;
  std::error_code error;
  const auto status = fs::symlink_status(worker, error);
  if (error || !fs::is_regular_file(status)) {
    return std::unexpected(AppError::config("built-in model worker missing at " + worker.string()));
  }
  return worker;
}

fs::path builtin_model_dir(const BuiltinModelRow& row, const fs::path& models) { return models / "llm" / row.folder; }

// A sibling of the model folder: for a folder "m" this is llm/m.staging next to llm/m. Bytes
// staged there never count as installed.
fs::path builtin_staging_dir(const BuiltinModelRow& row, const fs::path& models) {
  return models / "llm" / (row.folder + ".staging");
}

// Every listed file must be a regular file of exactly the listed size; 99 bytes of an expected 100
// mean not installed. Contents are not compared. A row without files is never installed, and
// acquire_worker relies on that when it takes the first file.
bool builtin_model_installed(const BuiltinModelRow& row, const fs::path& models) {
  const fs::path dir = builtin_model_dir(row, models);
  for (const auto& [name, size] : row.files) {
    std::error_code error;
    const auto status = fs::symlink_status(dir / name, error);
    if (error || !fs::is_regular_file(status)) return false;
    const auto actual = fs::file_size(dir / name, error);
    if (error || actual != size) return false;
  }
  return !row.files.empty();
}

// Adds up the files directly inside the staging folder: 300 and 200 bytes beside a subfolder give
// 500. Without the folder the answer is 0, and a file that vanishes during the walk is left out.
std::uint64_t builtin_partial_bytes(const BuiltinModelRow& row, const fs::path& models) {
  std::error_code error;
  fs::directory_iterator it(builtin_staging_dir(row, models), error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    const auto status = it->symlink_status(entry_error);
    if (entry_error || fs::is_directory(status) || fs::is_symlink(status)) continue;
    const auto size = it->file_size(entry_error);
    if (!entry_error) total += size;
  }
  return total;
}

// Stores its parts and starts nothing; probe and worker wait for the first request. The queue's
// callbacks may be empty, as each is tested before its call, but worker_path is called untested
// and must be set.
BuiltinModel::BuiltinModel(std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault,
                           BuiltinQueue queue, BuiltinModelRow row, WorkerPath worker_path)
    : m_state(std::move(state)),
      m_vault(std::move(vault)),
      m_queue(std::move(queue)),
      m_row(std::move(row)),
      m_worker_path(std::move(worker_path)) {}

fs::path BuiltinModel::models_dir() const { return foundation::models_path(m_state->profile_dir()); }

bool BuiltinModel::installed() const { return builtin_model_installed(m_row, models_dir()); }

// The lock is held for the whole probe, so callers arriving meanwhile wait for its result instead
// of starting a second one.
BuiltinCapability BuiltinModel::probe() {
  std::lock_guard lock(m_probe_mutex);
  if (m_capability) return *m_capability;
  const auto start = std::chrono::steady_clock::now();
  TAVIK_LOG_INFO(log_target::BUILTIN_MODEL, "built-in model probe: started");
  auto program = m_worker_path();
  std::expected<Probe, std::string> probed =
      program ? run_builtin_probe(*program) : std::unexpected(program.error().text());
  // A failed probe answers Unsupported for this call only and is not remembered, so the next call
  // tries again. A completed probe is kept, even when it says Unsupported.
  if (!probed) {
    TAVIK_LOG_WARN(log_target::BUILTIN_MODEL, "built-in model probe failed after {} ms: config: {}", ms_since(start),
                   probed.error());
    return BuiltinCapability::Unsupported;
  }
  const auto capability = capability_of(*probed);
  TAVIK_LOG_INFO(log_target::BUILTIN_MODEL, "built-in model probe: {} → {} in {} ms", describe_devices(*probed),
                 capability == BuiltinCapability::Fast ? "Fast" : "Unsupported", ms_since(start));
  m_capability = capability;
  return capability;
}

// Returns the running worker or makes a new one. The probe comes before m_mutex is taken because
// it can be slow.
std::expected<std::shared_ptr<summarize::LocalWorker>, AppError> BuiltinModel::acquire_worker() {
  if (!vault::vault_is_unlocked(*m_vault)) return std::unexpected(AppError::vault_locked());
  if (probe() == BuiltinCapability::Unsupported) {
    return std::unexpected(AppError::config(std::string(BUILTIN_UNSUPPORTED_TEXT)));
  }
  auto program = m_worker_path();
  if (!program) return std::unexpected(std::move(program).error());
  std::lock_guard lock(m_mutex);
  // Asked again because the vault may have been locked while the probe ran.
  if (!vault::vault_is_unlocked(*m_vault)) return std::unexpected(AppError::vault_locked());
  if (m_deleting) return std::unexpected(AppError::config("The built-in model is being deleted."));
  if (!installed()) return std::unexpected(AppError::config(std::string(BUILTIN_MISSING_TEXT)));
  const fs::path model = builtin_model_dir(m_row, models_dir()) / m_row.files.front().first;
  // The worker is reused only while both program and model path are the same; otherwise the old
  // one is stopped before its replacement is made.
  if (m_worker && summarize::local_worker_path(*m_worker) == *program &&
      summarize::local_worker_model(*m_worker) == model) {
    return m_worker;
  }
  if (m_worker) summarize::stop_local_worker(*m_worker);
  m_worker = summarize::new_local_worker(*program, model, BUILTIN_CONTEXT_TOKENS);
  return m_worker;
}

// Takes the worker out under the lock and stops it after the release, so other users of the lock
// do not wait for the shutdown. A second call finds no worker and does nothing.
void BuiltinModel::stop() {
  std::shared_ptr<summarize::LocalWorker> worker;
  {
    std::lock_guard lock(m_mutex);
    worker = std::move(m_worker);
  }
  if (worker) summarize::stop_local_worker(*worker);
}

// The order matters: block new workers, end the download, stop the worker, and only then remove
// files.
std::expected<void, AppError> BuiltinModel::delete_model() {
  {
    std::lock_guard lock(m_mutex);
    m_deleting = true;
  }
  // Wrapped in a lambda so that each early return still reaches the line below that lowers
  // m_deleting; left up, it would make acquire_worker refuse from then on.
  auto result = [&]() -> std::expected<void, AppError> {
    // A failed cancel does not stop the deletion. It is kept and returned at the end, once
    // everything else has succeeded.
    std::expected<void, AppError> cancelled;
    if (m_queue.cancel_download) cancelled = m_queue.cancel_download(m_row.id);
    // A download that keeps writing would put files back behind the
    // removal: give it a bounded time to notice the cancel, then refuse.
    if (m_queue.wait_while_downloading &&
        !m_queue.wait_while_downloading(m_row.id, BUILTIN_DELETE_DOWNLOAD_WAIT)) {
      return std::unexpected(AppError::config(std::string(BUILTIN_DOWNLOAD_STUCK_TEXT)));
    }
    stop();
    const fs::path models = models_dir();
    if (auto removed = remove_dir(builtin_model_dir(m_row, models), "delete model dir"); !removed) return removed;
    if (auto removed = remove_dir(builtin_staging_dir(m_row, models), "delete staged download"); !removed) {
      return removed;
    }
    // Clears the choice only when it is the built-in model; another provider stays chosen. The
    // files are already gone by now, so an error here means that only the settings were not saved.
    if (foundation::effective_ai_provider(*m_state) == foundation::ProviderKind::Local) {
      auto saved = foundation::set_ai_provider_choice(*m_state, std::nullopt);
      if (!saved) return std::unexpected(AppError::io("save settings: " + saved.error().to_string()));
    }
    std::lock_guard lock(m_mutex);
    m_warm_failed.reset();
    m_selected_by_install = false;
    return cancelled;
  }();
  std::lock_guard lock(m_mutex);
  m_deleting = false;
  return result;
}

std::string BuiltinModel::status_json() {
  // The first call can block for a whole probe, so this runs before any lock is taken.
  const bool unsupported = probe() == BuiltinCapability::Unsupported;
  bool warming = false;
  std::optional<std::string> warm_failed;
  {
    std::lock_guard lock(m_mutex);
    warming = m_warming;
    warm_failed = m_warm_failed;
  }
  const fs::path models = models_dir();
  const bool is_installed = builtin_model_installed(m_row, models);
  const std::uint64_t partial = builtin_partial_bytes(m_row, models);
  const bool pending = m_queue.download_pending && m_queue.download_pending(m_row.id);
  const auto chosen = foundation::effective_ai_provider(*m_state);
  AiProviderStatus provider;
  {
    // The providers are read through a pointer into the vault's slot, so the key lock must last
    // until the status is computed. An empty slot passes null, which stands for a locked vault.
    auto keys = m_vault->lock_keys();
    provider = ai_provider_status(chosen, keys.slot ? &keys.slot->providers : nullptr, is_installed, unsupported,
                                  pending);
  }

  json::Writer writer;
  writer.begin_object();
  writer.key("id");
  writer.string(m_row.id);
  writer.key("display");
  writer.string(m_row.display);
  writer.key("installed");
  writer.boolean(is_installed);
  writer.key("bytes");
  writer.u64(m_row.bytes);
  writer.key("license");
  writer.string(m_row.license);
  writer.key("license_url");
  writer.string(m_row.license_url);
  writer.key("capability");
  writer.string(unsupported ? "unsupported" : "fast");
  writer.key("capability_line");
  writer.string(unsupported ? CAPABILITY_UNSUPPORTED_LINE : CAPABILITY_FAST_LINE);
  writer.key("partial_bytes");
  writer.u64(partial);
  writer.key("warming");
  writer.boolean(warming);
  writer.key("warm_failed");
  if (warm_failed) {
    writer.string(*warm_failed);
  } else {
    writer.null();
  }
  writer.end_object();
  // If the writer fails, "model" becomes null and the provider half is still delivered.
  auto model = writer.take_result();
  // Both halves are compact records of their own writers; the provider
  // object keeps its key order this way.
  return fmt::format(R"({{"model":{},"provider":{}}})", model ? *model : std::string("null"),
                     serialize_ai_provider_status(provider));
}

}  // namespace tavik::assistants
