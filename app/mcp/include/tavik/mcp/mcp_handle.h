#pragma once
// The life of the MCP server: whether it runs, on which port and with which
// token. One operation, apply_state, brings it in line with the settings
// (mcp_enabled, mcp_port) and the vault (no token while it is locked):
//
//   enabled  vault   held server                    outcome
//   off      any     none / one                     nothing / stop
//   on       locked  none / one                     INFO line / stop, INFO line
//   on       open    none                           start, bind tried once
//   on       open    same port and token            nothing
//   on       open    other port or token, or ended  stop, start (bind retried
//                                                   for 2 s when the port is the same)
//
// A server whose task ended (it failed) reports running false and the next
// apply starts it again. The bind retry blocks for up to 2 seconds, so a
// call from the UI thread is moved to a blocking worker and reports success
// at once; its failure is logged.
//
// Thread contract: any thread. One lock, held for the whole of an apply;
// the hooks (settings, token) are called under it, so they must not call
// back into the handle. Destruction stops every server and waits for them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/mcp/tool_host.h"
#include "tavik/vault/secret_text.h"

namespace tavik::mcp {

class McpServer;

struct McpSettings {
  bool enabled = false;
  std::uint16_t port = 32479;
};

struct McpHandleHooks {
  // Read afresh at every apply.
  std::function<McpSettings()> settings;
  // The vault's token; none while it is locked. Made and saved when missing.
  std::function<std::expected<std::optional<vault::SecretText>, foundation::AppError>()> current_token;
  // The tools a new server offers.
  std::function<ToolHost()> tools;
  // Whether the caller is the UI thread, and where blocking work goes then.
  std::function<bool()> on_ui_thread;
  std::function<void(std::function<void()>)> spawn_blocking;
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
};

class McpHandle {
 public:
  explicit McpHandle(McpHandleHooks hooks);
  ~McpHandle();
  McpHandle(const McpHandle&) = delete;
  McpHandle& operator=(const McpHandle&) = delete;

  // Errors: those of the token hook; Io "mcp: bind 127.0.0.1:<port>: <os
  // error>" or "mcp: set_nonblocking: <os error>" (no server is held then).
  std::expected<void, foundation::AppError> apply_state();
  // A server is held and its task has not ended.
  bool running() const;
  // The port of the running server, for the page's port check and tests.
  std::optional<std::uint16_t> running_port() const;
  // True for the running server's own port, else whether 127.0.0.1:port can
  // be bound now (tried once, closed at once).
  bool port_available(std::uint16_t port) const;
  // Ends the running server's task while it stays held, as a task that
  // failed on its own would; for tests of the restart that follows.
  void end_server_task_for_tests();

 private:
  struct Held;
  std::expected<void, foundation::AppError> apply_now();
  void retire(std::unique_ptr<Held> held);

  McpHandleHooks m_hooks;
  mutable std::mutex m_mutex;
  std::unique_ptr<Held> m_held;
  // Stopped servers finishing their requests; pruned at each apply.
  std::vector<std::unique_ptr<Held>> m_retired;
};

}  // namespace tavik::mcp
