/*
 * Keeps the list of running AI jobs behind a mutex and hands each starter a guard whose end
 * removes the job again. Both changes, begin and release, alter the list under the lock, then send
 * a fresh snapshot after it is dropped.
 */
#include "tavik/commands/ai_jobs.h"

#include <chrono>

#include "tavik/base/log.h"

namespace tavik::commands {

namespace {

std::int64_t job_clock_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, so it is stored as 0.
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

AiJobGuard& AiJobGuard::operator=(AiJobGuard&& other) noexcept {
  if (this != &other) {
    // Ends the job this guard already holds before its keys are overwritten; otherwise that job
    // would stay listed and block new ones.
    release();
    m_registry = std::move(other.m_registry);
    m_session_id = std::move(other.m_session_id);
    m_kind = other.m_kind;
  }
  return *this;
}

AiJobGuard::~AiJobGuard() { release(); }

void AiJobGuard::release() {
  // A moved-from guard holds no registry and ends nothing.
  if (auto registry = m_registry.lock()) registry->release(m_session_id, m_kind);
  // Makes a second release a no-op.
  m_registry.reset();
}

std::shared_ptr<AiJobs> AiJobs::create(Emit emit) { return std::shared_ptr<AiJobs>(new AiJobs(std::move(emit))); }

std::expected<AiJobGuard, foundation::AppError> AiJobs::try_begin(std::string session_id, AiJobKind kind) {
  {
    std::lock_guard lock(m_mutex);
    // One job at a time, whatever its session or kind.
    if (!m_jobs.empty()) return std::unexpected(foundation::AppError::ai_job_busy());
    m_jobs.push_back({session_id, kind, job_clock_seconds()});
  }
  // Must run outside the lock, because snapshot() takes the same non-recursive mutex.
  emit_changed();
  return AiJobGuard(weak_from_this(), std::move(session_id), kind);
}

std::vector<AiJobEntry> AiJobs::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_jobs;
}

void AiJobs::release(const std::string& session_id, AiJobKind kind) {
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_jobs, [&](const AiJobEntry& job) { return job.session_id == session_id && job.kind == kind; });
  }
  emit_changed();
}

void AiJobs::emit_changed() {
  auto payload = serialize_ai_jobs(snapshot());
  if (!payload) {
    TAVIK_LOG_WARN("ai_jobs", "emit ai-jobs:changed: {}", payload.error().to_string());
    return;
  }
  if (!m_emit) return;
  if (auto sent = m_emit(AI_JOBS_EVENT, std::move(*payload)); !sent) {
    TAVIK_LOG_WARN("ai_jobs", "emit ai-jobs:changed: {}", sent.error());
  }
}

Answer ai_jobs_list_command(const AiJobs& jobs) { return answer_json(serialize_ai_jobs(jobs.snapshot())); }

}  // namespace tavik::commands
