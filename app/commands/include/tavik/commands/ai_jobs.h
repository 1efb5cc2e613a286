#pragma once
// The AI job registry: at most one summary or chapter job runs in the whole
// application. A second registration is refused with AiJobBusy; every
// registration and release tells the windows the whole list through
// "ai-jobs:changed".
//
// Thread contract: any thread. The check and the append happen under one
// lock; the event is sent after the lock is released.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavik/commands/ai_job_records.h"
#include "tavik/commands/answer.h"
#include "tavik/foundation/app_error.h"

namespace tavik::commands {

inline constexpr std::string_view AI_JOBS_EVENT = "ai-jobs:changed";

class AiJobs;

// Held by the job's owner for the whole model run; letting it go ends the
// job. Movable, not copyable.
class AiJobGuard {
 public:
  AiJobGuard(AiJobGuard&& other) noexcept = default;
  AiJobGuard& operator=(AiJobGuard&& other) noexcept;
  AiJobGuard(const AiJobGuard&) = delete;
  AiJobGuard& operator=(const AiJobGuard&) = delete;
  ~AiJobGuard();

 private:
  friend class AiJobs;
  AiJobGuard(std::weak_ptr<AiJobs> registry, std::string session_id, AiJobKind kind)
      : m_registry(std::move(registry)), m_session_id(std::move(session_id)), m_kind(kind) {}
  void release();

  std::weak_ptr<AiJobs> m_registry;
  std::string m_session_id;
  AiJobKind m_kind;
};

class AiJobs : public std::enable_shared_from_this<AiJobs> {
 public:
  // Sends the event with its payload (the list as JSON text); an error text
  // when it could not be sent.
  using Emit = std::function<std::expected<void, std::string>(std::string_view event, std::string payload_json)>;

  static std::shared_ptr<AiJobs> create(Emit emit);

  // AiJobBusy while any job runs; nothing is sent then.
  std::expected<AiJobGuard, foundation::AppError> try_begin(std::string session_id, AiJobKind kind);
  std::vector<AiJobEntry> snapshot() const;

 private:
  explicit AiJobs(Emit emit) : m_emit(std::move(emit)) {}
  friend class AiJobGuard;
  void release(const std::string& session_id, AiJobKind kind);
  void emit_changed();

  Emit m_emit;
  mutable std::mutex m_mutex;
  std::vector<AiJobEntry> m_jobs;
};

// ai_jobs_list: the running jobs as the JSON array the event carries.
Answer ai_jobs_list_command(const AiJobs& jobs);

}  // namespace tavik::commands
