/*
 * Registers the workflow and webhook commands on the dispatcher and builds the two callbacks that
 * queue workflows after an import. Each command passes through with_host, which checks the profile
 * state and vault before the body reads its arguments, calls the integrations or commands layer,
 * and turns the outcome into JSON or a CommandError. The handlers share one constant host and keep
 * no data of their own between calls. The callbacks hold just a profile path and differ in how a
 * failure is reported: one returns it as text, the other logs it.
 */
#include "workflow_handlers.h"

#include <algorithm>

#include "handler_bodies.h"
#include "tavik/base/log.h"
#include "tavik/commands/history_files.h"
#include "tavik/commands/integration_records.h"
#include "tavik/commands/workflow_records.h"
#include "tavik/integrations/webhooks/integration_store.h"
#include "tavik/integrations/webhooks/webhook_push.h"
#include "tavik/integrations/workflows/workflow_engine.h"
#include "tavik/integrations/workflows/workflow_queue.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "tavik/json/json.h"

namespace tavik::shell {

namespace {

using foundation::AppError;
using WorkflowHostPtr = std::shared_ptr<const WorkflowCommandHost>;

// Upper bound on the entries one history call may ask for.
constexpr std::uint64_t MAX_PAGE = 500;

// Wraps an AppError for the page. Callers move the error out of their result, so that result's
// error must not be read afterwards.
CommandResult failure(AppError error) { return std::unexpected(CommandError(std::move(error))); }

template <class Body>
CommandHandler with_host(const WorkflowHostPtr& host, Body body) {
  // The handler owns a share of the host, which therefore lives as long as the handler is
  // registered. The body sits in a non-mutable lambda, so it must be callable as const.
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    // Checked at each call and not at registration, so every body below may dereference state and
    // vault without a test of its own. The picks are not covered by this and need their own check.
    if (!host->state || !host->vault) return std::unexpected(CommandError::text("the profile is not available"));
    return body(ctx.args);
  };
}

std::size_t page_limit(const CommandArgs& args) {
  // The minimum is taken in 64 bits before narrowing, so a huge limit cannot wrap to a small one
  // on the way to size_t. A limit of 2000 becomes 500, 20 stays 20 and 0 stays 0.
  return static_cast<std::size_t>(std::min<std::uint64_t>(args.count("limit"), MAX_PAGE));
}

void register_workflow_definitions(Dispatcher& dispatcher, const WorkflowHostPtr& host) {
  using A = const CommandArgs&;
  dispatcher.register_handler("workflows_list", with_host(host, [host](A) -> CommandResult {
                                // Read from the profile on each call, so the answer does not
                                // depend on a list held in the handler.
                                auto file = integrations::load_workflows(host->state->profile_dir());
                                if (!file) return failure(std::move(file.error()));
                                return handler_bodies::json_text(commands::serialize_workflow_list(file->workflows));
                              }));
  dispatcher.register_handler("workflow_upsert", with_host(host, [host](A args) -> CommandResult {
                                // The request is parsed before the vault is looked at, so a
                                // malformed one is reported as an invalid "req" even while the
                                // vault is locked.
                                auto workflow = commands::workflow_from_value(args.object("req"));
                                if (!workflow) {
                                  return std::unexpected(CommandError::invalid_args("req", workflow.error().to_string()));
                                }
                                // upsert_workflow is not given the vault, so the lock has to be
                                // tested here, before anything is stored.
                                if (!vault::vault_is_unlocked(*host->vault)) return failure(AppError::vault_locked());
                                // Stands in when the host has no picks. It is a named variable so
                                // that both arms of the conditional below are lvalues of one type:
                                // the host's own object is then passed on, where a temporary in
                                // its place would make the expression yield a copy.
                                commands::DialogPicks none;
                                auto stored = integrations::upsert_workflow(host->state->profile_dir(),
                                                                            host->picks ? *host->picks : none,
                                                                            std::move(*workflow));
                                if (!stored) return failure(std::move(stored.error()));
                                // Answers with the workflow as upsert_workflow returned it, not
                                // with the request, so the page sees what the store made of it.
                                return handler_bodies::json_text(commands::serialize_workflow(*stored));
                              }));
  dispatcher.register_handler("workflow_delete", with_host(host, [host](A args) -> CommandResult {
                                auto deleted = integrations::delete_workflow(host->state->profile_dir(), args.string("id"));
                                if (!deleted) return failure(std::move(deleted.error()));
                                // Success has no data to report, so the answer is a default
                                // json::Value.
                                return json::Value();
                              }));
  dispatcher.register_handler("workflow_queue_state", with_host(host, [host](A) -> CommandResult {
                                auto queue = integrations::load_workflow_queue(host->state->profile_dir());
                                if (!queue) return failure(std::move(queue.error()));
                                return handler_bodies::json_text(json::write(queue->runs));
                              }));
  dispatcher.register_handler("workflow_history_read", with_host(host, [host](A args) -> CommandResult {
                                // Only limit is capped; skip is passed on as given, so entries
                                // beyond the first 500 are reached by raising it. A limit of 1000
                                // with a skip of 500 asks for 500 entries after the first 500.
                                const auto records = commands::read_workflow_history(
                                    host->state->profile_dir() / commands::WORKFLOW_HISTORY_FOLDER, page_limit(args),
                                    static_cast<std::size_t>(args.count("skip")));
                                return handler_bodies::json_text(json::write(records));
                              }));
}

void register_integrations(Dispatcher& dispatcher, const WorkflowHostPtr& host) {
  using A = const CommandArgs&;
  dispatcher.register_handler("list_integrations", with_host(host, [host](A) -> CommandResult {
                                // Integrations are listed from the vault alone, unlike workflows,
                                // which are loaded from the profile folder. A failure there comes
                                // back as the result's error.
                                auto views = integrations::list_integrations(*host->vault);
                                if (!views) return failure(std::move(views.error()));
                                return handler_bodies::json_text(commands::serialize_integration_views(*views));
                              }));
  dispatcher.register_handler("upsert_integration", with_host(host, [host](A args) -> CommandResult {
                                auto request = integrations::read_upsert_integration(args.object("req"));
                                // The parse error names "req" as the bad argument, and neither the
                                // profile nor the vault has been touched by then.
                                if (!request) return std::unexpected(CommandError::invalid_args("req", request.error()));
                                auto view = integrations::upsert_integration(host->state->profile_dir(), *host->vault,
                                                                             *request);
                                if (!view) return failure(std::move(view.error()));
                                return handler_bodies::json_text(commands::serialize_integration_view(*view));
                              }));
  dispatcher.register_handler("delete_integration", with_host(host, [host](A args) -> CommandResult {
                                auto deleted = integrations::delete_integration(host->state->profile_dir(),
                                                                                *host->vault, args.string("id"));
                                if (!deleted) return failure(std::move(deleted.error()));
                                return json::Value();
                              }));
  dispatcher.register_handler("integration_push", with_host(host, [host](A args) -> CommandResult {
                                // The argument names are camel case here and must match what the
                                // page sends. The webhook options come from the host, so whoever
                                // builds the host decides how the push is made.
                                auto pushed = integrations::push_session_to_integration(
                                    *host->state, *host->vault, args.string("sessionId"), args.string("integrationId"),
                                    true, host->webhook);
                                if (!pushed) return failure(std::move(pushed.error()));
                                return json::Value();
                              }));
  dispatcher.register_handler("integration_history", with_host(host, [host](A args) -> CommandResult {
                                // Pages like workflow_history_read, with the same cap on limit,
                                // but reads the integrations' own folder under the profile.
                                const auto entries = commands::read_integration_history(
                                    host->state->profile_dir() / commands::INTEGRATION_HISTORY_FOLDER,
                                    page_limit(args), static_cast<std::size_t>(args.count("skip")));
                                return handler_bodies::json_text(json::write(entries));
                              }));
}

}  // namespace

void register_workflow_commands(Dispatcher& dispatcher, std::shared_ptr<const WorkflowCommandHost> host) {
  // Both groups get the same shared host, so the caller may let go of its pointer after this call.
  register_workflow_definitions(dispatcher, host);
  register_integrations(dispatcher, host);
}

std::function<std::expected<void, std::string>(const std::string& session_id)> mcp_import_workflows(
    std::filesystem::path profile) {
  // The path is moved into the callback, which can then outlive the caller's own copy.
  return [profile = std::move(profile)](const std::string& session_id) -> std::expected<void, std::string> {
    auto snapshot = integrations::workflow_session_snapshot(profile, session_id);
    if (!snapshot) return {};
    auto queued = integrations::enqueue_workflow_runs(profile, commands::WorkflowTrigger::Imported, *snapshot);
    if (!queued) return std::unexpected(foundation::display_app_error(queued.error()));
    // The engine is woken only when a run was queued; a session that no workflow applies to gives
    // 0 and leaves it alone.
    if (*queued > 0) integrations::wake_workflow_engine();
    return {};
  };
}

std::function<void(std::string_view session_id)> imported_workflow_trigger(std::filesystem::path profile) {
  return [profile = std::move(profile)](std::string_view session_id) {
    auto queued = integrations::trigger_session_workflows(profile, commands::WorkflowTrigger::Imported, session_id);
    // The callback returns nothing, so this line is the only trace of a failure, and the import
    // that called it carries on.
    if (!queued) TAVIK_LOG_WARN("workflows", "imported workflows of {} not queued: {}", session_id, queued.error());
  };
}

}  // namespace tavik::shell
