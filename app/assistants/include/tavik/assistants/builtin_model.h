#pragma once
// The built-in model on this machine: where its worker program is, whether
// this computer can run it (probed once per process), whether its files are
// complete in the profile, the shared worker handle, stopping it (vault
// lock, delete) and deleting it; and the status record the page reads
// ({"model":{...},"provider":{...}}), sent as "builtin-model:changed".
//
// Thread contract: every member may be called from any thread but the UI
// thread; probe() blocks for up to the probe deadline the first time. Lock
// order: the probe lock, then the state lock, then the settings.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/builtin_probe.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/summarize/local_worker.h"
#include "tavik/vault/vault_state.h"

namespace tavik::providers_http {
struct ModelRow;
}

namespace tavik::assistants {

// The built-in model's row of the model catalogue: what the card shows and
// the files the install leaves in <models>/llm/<folder>. `id` is the name
// the queue and the page know the built-in model by; `folder` is the
// row's own id, which names its file layout.
struct BuiltinModelRow {
  std::string id;
  std::string folder;
  std::string display;
  std::string license;
  std::string license_url;
  std::vector<std::pair<std::string, std::uint64_t>> files;  // name, exact size; the first is handed to the worker
  std::uint64_t bytes = 0;
};
BuiltinModelRow builtin_row_of(const providers_http::ModelRow& row);
// The shipped catalogue's row.
const BuiltinModelRow& builtin_model_row();

inline constexpr std::string_view BUILTIN_CHANGED_EVENT = "builtin-model:changed";
inline constexpr std::string_view BUILTIN_DOWNLOAD_STUCK_TEXT =
    "the built-in model's download did not stop; try again";
inline constexpr auto BUILTIN_DELETE_DOWNLOAD_WAIT = std::chrono::seconds(30);

// The worker program: TAVIK_LLM_BIN as it is, else "tavik-llm" beside the
// running executable (Config "built-in model worker missing at ..." when
// that is no regular file).
std::expected<std::filesystem::path, foundation::AppError> builtin_worker_path();
// The worker beside the executable `exe` (`cmake --install` puts it there).
std::expected<std::filesystem::path, foundation::AppError> builtin_worker_beside(const std::filesystem::path& exe);

std::filesystem::path builtin_model_dir(const BuiltinModelRow& row, const std::filesystem::path& models);
std::filesystem::path builtin_staging_dir(const BuiltinModelRow& row, const std::filesystem::path& models);
// Every file of the row present as a regular file of exactly its size.
bool builtin_model_installed(const BuiltinModelRow& row, const std::filesystem::path& models);
// Sizes of the regular files directly inside the staging folder; 0 when it
// cannot be listed.
std::uint64_t builtin_partial_bytes(const BuiltinModelRow& row, const std::filesystem::path& models);

// The download queue, as far as the built-in model needs it. A missing
// member: nothing is pending, nothing to cancel, nothing running.
struct BuiltinQueue {
  std::function<bool(std::string_view id)> download_pending;
  std::function<std::expected<void, foundation::AppError>(std::string_view id)> cancel_download;
  // Waits at most `limit` while the id is the running download; false when
  // it still runs.
  std::function<bool(std::string_view id, std::chrono::milliseconds limit)> wait_while_downloading;
};

class BuiltinModel {
 public:
  using WorkerPath = std::function<std::expected<std::filesystem::path, foundation::AppError>()>;

  BuiltinModel(std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault,
               BuiltinQueue queue = {}, BuiltinModelRow row = builtin_model_row(),
               WorkerPath worker_path = builtin_worker_path);

  // Cached after the first successful probe; a failure is logged and reads
  // as Unsupported until a later probe succeeds.
  BuiltinCapability probe();
  std::filesystem::path models_dir() const;
  bool installed() const;

  // The shared worker handle for the installed model.
  std::expected<std::shared_ptr<summarize::LocalWorker>, foundation::AppError> acquire_worker();
  // Ends the worker (vault lock, delete); a request running on it fails.
  void stop();
  // Stops the worker, removes the installed and staged files and resets a
  // "local" provider choice.
  std::expected<void, foundation::AppError> delete_model();

  // The status record, compact JSON; never fails.
  std::string status_json();

  // Selection and warm-up (builtin_selection.cpp).
  //
  // Makes the built-in model this machine's AI provider: Config when this
  // computer cannot run it or it is not (or no longer) installed.
  std::expected<void, foundation::AppError> use_model();
  // The user chose it: a choice the install made is no longer taken back.
  // True when an earlier warm-up failed, so a new one should run.
  bool user_chose_model();
  // The download queue's "llm" request: queues the model unless it is
  // installed or already queued, through `enqueue`.
  std::expected<void, foundation::AppError> enqueue_if_needed(
      const std::function<std::expected<void, foundation::AppError>()>& enqueue);
  // After the files are installed: on a fast machine with no provider
  // chosen the model becomes the choice, marked as the install's. False when
  // a delete ran meanwhile: then nothing is selected, announced or warmed.
  bool finish_install();
  // One request of a single token, so the worker loads the model before a
  // user waits on it. Blocks for the whole request; `announce` sends the
  // status when the request starts and when it ends. A failure is kept for
  // the page and takes back a selection the install made.
  void warm_up(const std::function<void()>& announce);

 private:
  std::shared_ptr<foundation::AppState> m_state;
  std::shared_ptr<vault::VaultState> m_vault;
  BuiltinQueue m_queue;
  BuiltinModelRow m_row;
  WorkerPath m_worker_path;

  std::mutex m_probe_mutex;  // held for the whole probe
  std::optional<BuiltinCapability> m_capability;

  std::mutex m_mutex;  // the built-in state
  std::shared_ptr<summarize::LocalWorker> m_worker;
  std::optional<std::string> m_warm_failed;
  bool m_warming = false;
  bool m_deleting = false;
  bool m_selected_by_install = false;
};

}  // namespace tavik::assistants
