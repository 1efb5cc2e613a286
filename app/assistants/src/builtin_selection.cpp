// Choosing the built-in model, queueing its download, the selection an
// install makes by itself, and the warm-up request that loads the model.
//
// Every operation probes before it takes the state lock: the probe can take
// seconds the first time, and the page's status reads must not wait on it.

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/assistants/builtin_model.h"
#include "tavik/assistants/provider_resolution.h"
#include "tavik/base/log.h"

namespace tavik::assistants {

namespace {

constexpr std::string_view WARM_UP_PROMPT = "Reply with the word ready.";

using foundation::AppError;
using foundation::ProviderKind;

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

AppError unsupported() { return AppError::config(std::string(BUILTIN_UNSUPPORTED_TEXT)); }

}  // namespace

std::expected<void, AppError> BuiltinModel::use_model() {
  if (probe() == BuiltinCapability::Unsupported) return std::unexpected(unsupported());
  std::lock_guard lock(m_mutex);
  if (m_deleting || !installed()) return std::unexpected(AppError::config(std::string(BUILTIN_MISSING_TEXT)));
  if (auto chosen = foundation::set_ai_provider_choice(*m_state, ProviderKind::Local); !chosen) {
    return std::unexpected(AppError::io("save settings: " + chosen.error().to_string()));
  }
  return {};
}

bool BuiltinModel::user_chose_model() {
  std::lock_guard lock(m_mutex);
  m_selected_by_install = false;
  return m_warm_failed.has_value();
}

std::expected<void, AppError> BuiltinModel::enqueue_if_needed(
    const std::function<std::expected<void, AppError>()>& enqueue) {
  if (probe() == BuiltinCapability::Unsupported) return std::unexpected(unsupported());
  if (installed()) return {};
  if (m_queue.download_pending && m_queue.download_pending(m_row.id)) return {};
  return enqueue();
}

bool BuiltinModel::finish_install() {
  const bool fast = probe() == BuiltinCapability::Fast;
  std::lock_guard lock(m_mutex);
  // A delete that ran while the files came in has the last word.
  if (m_deleting) return false;
  m_warm_failed.reset();
  m_selected_by_install = false;
  if (fast && !foundation::effective_ai_provider(*m_state)) {
    if (auto chosen = foundation::set_ai_provider_choice(*m_state, ProviderKind::Local); !chosen) {
      TAVIK_LOG_WARN(log_target::BUILTIN_MODEL, "built-in model: not selected after install: {}",
                     chosen.error().to_string());
    } else {
      m_selected_by_install = true;
    }
  }
  return true;
}

void BuiltinModel::warm_up(const std::function<void()>& announce) {
  auto worker = acquire_worker();
  if (!worker) {
    TAVIK_LOG_INFO(log_target::BUILTIN_MODEL, "built-in model warm-up skipped: {}", worker.error());
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_warming = true;
  }
  if (announce) announce();
  const auto start = std::chrono::steady_clock::now();
  const auto reply = summarize::local_chat_once(**worker, "", {{"user", std::string(WARM_UP_PROMPT)}}, 1);
  const auto elapsed = elapsed_ms(start);
  {
    std::lock_guard lock(m_mutex);
    m_warming = false;
    // A delete, a lock or a replaced worker ended the request on purpose:
    // that is no verdict on the model.
    const bool stale = m_deleting || !vault::vault_is_unlocked(*m_vault) || !m_worker || m_worker != *worker;
    if (reply) {
      TAVIK_LOG_INFO(log_target::BUILTIN_MODEL, "built-in model warm-up finished in {} ms", elapsed);
      m_warm_failed.reset();
    } else if (stale) {
      TAVIK_LOG_INFO(log_target::BUILTIN_MODEL, "built-in model warm-up stopped after {} ms: {}", elapsed,
                     reply.error().to_string());
    } else {
      const std::string text = reply.error().to_string();
      TAVIK_LOG_WARN(log_target::BUILTIN_MODEL, "built-in model warm-up failed after {} ms: {}", elapsed, text);
      m_warm_failed = text;
      const bool by_install = std::exchange(m_selected_by_install, false);
      if (by_install && foundation::effective_ai_provider(*m_state) == ProviderKind::Local) {
        if (auto cleared = foundation::set_ai_provider_choice(*m_state, std::nullopt); !cleared) {
          TAVIK_LOG_WARN(log_target::BUILTIN_MODEL, "built-in model: selection not taken back: {}",
                         cleared.error().to_string());
        }
      }
    }
  }
  if (announce) announce();
}

}  // namespace tavik::assistants
