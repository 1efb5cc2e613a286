#include "tavik/mcp/mcp_handle.h"

#include <fmt/format.h>

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/mcp/mcp_server.h"

namespace tavik::mcp {

using foundation::AppError;

// The record of a started server. Only the token's digest is kept: the
// token itself stays in the vault.
struct McpHandle::Held {
  TokenDigest token{};
  std::uint16_t port = 0;
  std::unique_ptr<McpServer> server;
};

McpHandle::McpHandle(McpHandleHooks hooks) : m_hooks(std::move(hooks)) {}

McpHandle::~McpHandle() {
  std::lock_guard lock(m_mutex);
  if (m_held) retire(std::move(m_held));
  // Every server is asked to stop first, so they drain side by side.
  m_retired.clear();
}

void McpHandle::retire(std::unique_ptr<Held> held) {
  if (held->server) held->server->stop();
  m_retired.push_back(std::move(held));
}

std::expected<void, AppError> McpHandle::apply_state() {
  if (m_hooks.on_ui_thread && m_hooks.spawn_blocking && m_hooks.on_ui_thread()) {
    m_hooks.spawn_blocking([this] {
      if (auto applied = apply_now(); !applied) {
        TAVIK_LOG_WARN(log_target::SERVER, "mcp: apply: {}", display_app_error(applied.error()));
      }
    });
    return {};
  }
  return apply_now();
}

std::expected<void, AppError> McpHandle::apply_now() {
  const McpSettings settings = m_hooks.settings ? m_hooks.settings() : McpSettings{};
  std::lock_guard lock(m_mutex);
  std::erase_if(m_retired, [](const std::unique_ptr<Held>& held) { return !held->server || held->server->ended(); });
  if (m_held && (!m_held->server || m_held->server->ended())) {
    // The task failed or ended: it no longer holds its port.
    m_retired.push_back(std::move(m_held));
  }
  if (!settings.enabled) {
    if (m_held) retire(std::move(m_held));
    return {};
  }
  std::optional<vault::SecretText> token;
  if (m_hooks.current_token) {
    auto current = m_hooks.current_token();
    if (!current) return std::unexpected(current.error());
    token = std::move(*current);
  }
  if (!token) {
    if (m_held) retire(std::move(m_held));
    TAVIK_LOG_INFO(log_target::SERVER, "mcp: enabled but vault locked; starts when it opens");
    return {};
  }
  const TokenDigest digest = token_digest(token->reveal());
  if (m_held && m_held->port == settings.port && m_held->token == digest) return {};

  // The port may still be held by a server stopped a moment ago (a restart,
  // or a lock and an unlock in quick succession): then the bind waits for
  // it. Another program's listener fails the first try.
  bool retry_in_use = std::any_of(m_retired.begin(), m_retired.end(), [&](const std::unique_ptr<Held>& old) {
    return old->port == settings.port && old->server && !old->server->ended();
  });
  if (m_held) {
    retry_in_use = retry_in_use || m_held->port == settings.port;
    retire(std::move(m_held));
  }
  auto listener = bind_loopback_with_retry(settings.port, retry_in_use);
  if (!listener) {
    return std::unexpected(
        AppError::io(fmt::format("mcp: bind 127.0.0.1:{}: {}", settings.port, os_error_text(listener.error()))));
  }
  auto server = McpServer::start(std::move(*listener), {.port = settings.port,
                                                        .token = digest,
                                                        .tools = m_hooks.tools ? m_hooks.tools() : ToolHost{},
                                                        .request_deadline = m_hooks.request_deadline});
  if (!server) return std::unexpected(AppError::io(server.error()));
  m_held = std::make_unique<Held>(Held{.token = digest, .port = settings.port, .server = std::move(*server)});
  return {};
}

bool McpHandle::running() const {
  std::lock_guard lock(m_mutex);
  return m_held && m_held->server && !m_held->server->ended();
}

std::optional<std::uint16_t> McpHandle::running_port() const {
  std::lock_guard lock(m_mutex);
  if (!m_held || !m_held->server || m_held->server->ended()) return std::nullopt;
  return m_held->port;
}

void McpHandle::end_server_task_for_tests() {
  std::lock_guard lock(m_mutex);
  if (m_held && m_held->server) m_held->server->stop();
}

bool McpHandle::port_available(std::uint16_t port) const {
  if (running_port() == port) return true;
  return bind_loopback_with_retry(port, false).has_value();
}

}  // namespace tavik::mcp
