/*
 * Runs the steps of one queued workflow run in order and gathers their results in a record. A step
 * either pushes to an integration or runs a prompt, whose analysis can then go to a webhook, into
 * a file, or both. A step that returns an error is recorded as such and does not stop the steps
 * after it. Progress is reported as each step starts, while the queue and the workflow history are
 * left to the caller.
 */
#include "tavik/integrations/workflows/step_execution.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "tavik/assistants/analyses.h"
#include "tavik/assistants/style_prompts.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/integrations/webhooks/integration_store.h"
#include "tavik/integrations/webhooks/webhook_push.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/file.h"
#include "tavik/syncsafe/retry.h"

namespace tavik::integrations {

namespace {

namespace fs = std::filesystem;
using commands::PushIntegrationStep;
using commands::QueuedRun;
using commands::RunPromptStep;
using commands::StepRecord;
using foundation::AppError;

// Counted without the "error: " prefix, so a full status can reach 207 characters.
constexpr std::size_t STATUS_CHARS = 200;
constexpr std::size_t TITLE_CHARS = 60;

// A system clock set before 1970 gives 0 here; a plain cast would wrap the negative count to a
// huge number.
std::uint64_t unix_now_u64() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The day is that of UTC, so near midnight it can differ from the user's local date.
std::string utc_date() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  if (gmtime_r(&now, &parts) == nullptr) return "0000-00-00";
  // tm_year counts from 1900 and tm_mon from 0, so the values 124 and 0 print as 2024-01.
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// Built from the queued run alone, without reading the session folder, so it also works for a
// session that has been deleted.
json::Value meeting_object(const QueuedRun& run) {
  json::Array tags;
  for (const std::string& tag : run.tag_ids) tags.emplace_back(tag);
  return json::Value(json::Object{
      {"session_id", json::Value(run.session_id)},
      {"tag_ids", json::Value(std::move(tags))},
      {"title", run.session_title ? json::Value(*run.session_title) : json::Value()},
  });
}

// These strings go into the webhook body as `event`, so receivers depend on their spelling. The
// capitalised names in the workflow engine serve only its log.
std::string_view trigger_name(commands::WorkflowTrigger trigger) {
  switch (trigger) {
    case commands::WorkflowTrigger::Finalized: return "finalized";
    case commands::WorkflowTrigger::Deleted: return "deleted";
    case commands::WorkflowTrigger::Imported: return "imported";
    case commands::WorkflowTrigger::FinalizeFailed: return "finalize_failed";
  }
  return "finalized";
}

// Holds references only, so the environment and the run must outlive it. execute_workflow_run
// keeps it on the stack for a single call.
struct StepRun {
  const StepEnv& env;
  const QueuedRun& run;

  std::expected<void, AppError> post_to(std::string_view integration_id, const json::Value& body) const {
    // Looked up at the moment of sending, so the step uses the integration as it is stored now,
    // and one that can't be found fails only this step.
    const vault::Integration integration = TRY(find_integration(*env.vault, integration_id));
    const vault::Webhook& webhook = std::get<vault::Webhook>(integration.kind);
    return webhook_http_client(webhook.url, webhook.auth, body, env.webhook);
  }

  std::expected<void, AppError> push(const PushIntegrationStep& step) const {
    // Only a finalized session gets the full payload, which needs its folder and manifest. The
    // other triggers send a small event made from the queued run, so they don't depend on files
    // that may be gone or incomplete.
    if (run.trigger == commands::WorkflowTrigger::Finalized) {
      return push_session_to_integration(*env.state, *env.vault, run.session_id, step.integration_id, false,
                                         env.webhook);
    }
    const json::Value body(json::Object{
        {"at_unix_seconds", json::Value(unix_now_u64())},
        {"event", json::Value(trigger_name(run.trigger))},
        {"meeting", meeting_object(run)},
        {"source", json::Value("tavik")},
    });
    return post_to(step.integration_id, body);
  }

  std::expected<void, AppError> prompt(const RunPromptStep& step) const {
    // Without an AI environment only prompt steps fail; push steps in the same run still go ahead.
    if (!env.ai) return std::unexpected(AppError::config("analysis: no AI environment"));
    const summarize::AnalysisResult analysis = TRY(assistants::run_session_analysis(
        *env.ai, assistants::RunAnalysisRequest{.session_id = run.session_id, .prompt_id = step.prompt_id,
                                                .directive_md = std::nullopt}));
    // Sending comes before writing, and the first failure leaves the method. A failed post
    // therefore means that no file is written, while a failed write comes after the post was
    // already made.
    if (step.send_to_integration) {
      const json::Value body(json::Object{
          {"analysis", json::Value(json::Object{{"markdown", json::Value(analysis.markdown)},
                                                {"prompt_id", json::Value(analysis.prompt_id)},
                                                {"prompt_name", json::Value(analysis.prompt_name)}})},
          {"meeting", meeting_object(run)},
          {"source", json::Value("tavik")},
      });
      TRY(post_to(*step.send_to_integration, body));
    }
    if (step.write_to_dir) {
      // Checked on every run, since the folder may have been moved or removed after the workflow
      // was set up.
      TRY(check_output_folder(*step.write_to_dir));
      const fs::path folder(*step.write_to_dir);
      const std::string name = analysis_file_name(utc_date(), run.session_title, run.session_id, step.prompt_id);
      const fs::path relative(name);
      // Keeps the file directly inside the chosen folder. A name such as `a/b.md` would reach into
      // a subfolder, and joining a path with a root would replace the folder altogether.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          relative.has_root_path()) {
        return std::unexpected(AppError::config("invalid artifact file name: " + name));
      }
      TRY(write_analysis_file(folder / name, analysis.markdown));
    }
    return {};
  }

  // For display only: when a lookup fails or finds nothing, the id stands in for the name, and the
  // step itself still runs.
  std::string label(const commands::ActionStep& step) const {
    if (const auto* push_step = std::get_if<PushIntegrationStep>(&step)) {
      auto integration = find_integration(*env.vault, push_step->integration_id);
      return "Send to " + (integration ? integration->name : push_step->integration_id);
    }
    const auto& prompt_step = std::get<RunPromptStep>(step);
    if (auto prompts = assistants::load_prompts(env.state->profile_dir())) {
      for (const auto& prompt : *prompts) {
        if (prompt.id == prompt_step.prompt_id) return "Run prompt: " + prompt.name;
      }
    }
    return "Run prompt: " + prompt_step.prompt_id;
  }
};

}  // namespace

// Line feeds become spaces so that an error of several lines doesn't break up the status.
std::string step_error_status(const AppError& error) {
  std::string text = foundation::display_app_error(error);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return "error: " + std::string(base::utf8_prefix(text, STATUS_CHARS));
}

// Title, session and prompt stems `Weekly`, `s1` and `p1` give `DATE-Weekly-s1-p1.md`; an empty
// title part drops out with its dash, giving `DATE-s1-p1.md`. The same inputs on the same day give
// the same name, so a repeated run replaces the earlier file.
std::string analysis_file_name(std::string_view date, const std::optional<std::string>& title,
                               std::string_view session_id, std::string_view prompt_id) {
  std::string title_part = std::string(base::utf8_prefix(assistants::safe_file_stem(title.value_or("")), TITLE_CHARS));
  // Dashes are trimmed after the cut to TITLE_CHARS, because the cut itself can leave one at the
  // end. A title part made only of dashes becomes empty.
  const std::size_t first = title_part.find_first_not_of('-');
  title_part = first == std::string::npos ? std::string() : title_part.substr(first);
  while (!title_part.empty() && title_part.back() == '-') title_part.pop_back();
  return fmt::format("{}-{}{}{}-{}.md", date, title_part, title_part.empty() ? "" : "-",
                     assistants::safe_file_stem(session_id), assistants::safe_file_stem(prompt_id));
}

// A relative path would depend on the working directory of the process, so it is refused. The
// folder is not created when it is missing.
std::expected<void, AppError> check_output_folder(std::string_view folder) {
  const fs::path path(folder);
  std::error_code error;
  if (!path.is_absolute() || !fs::is_directory(path, error)) {
    return std::unexpected(
        AppError::config(fmt::format("workflow output folder {} is not an existing absolute folder", folder)));
  }
  return {};
}

// The folder is the user's choice; a link placed at the file's name is not.
std::expected<void, AppError> write_analysis_file(const fs::path& path, std::string_view markdown) {
  auto written = syncsafe::syncsafe_retry([&]() -> base::IoResult<void> {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, while links in
    // the folder part are still followed. O_TRUNC lets a repeated attempt start from an empty file
    // instead of leaving remains of a longer one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(base::IoError::last_os_error());
    syncsafe::File file(fd);
    return file.write_all(markdown);
  });
  if (!written) return std::unexpected(AppError::io(written.error().to_string()));
  return {};
}

// Returns a record in every case except an exception, which passes through to the caller.
// `progress` may be empty; otherwise it is called on this thread before each step.
commands::WorkflowRunRecord execute_workflow_run(const StepEnv& env, const QueuedRun& run,
                                                 const StepProgress& progress) {
  const StepRun steps{env, run};
  commands::WorkflowRunRecord record{.run_id = run.run_id,
                                     .at_unix_seconds = 0,
                                     .workflow_id = run.workflow_id,
                                     .workflow_name = run.workflow_name,
                                     .session_id = run.session_id,
                                     .session_title = run.session_title,
                                     .trigger = run.trigger,
                                     .status = {},
                                     .steps = {}};
  std::size_t ok = 0;
  for (std::size_t i = 0; i < run.actions.size(); ++i) {
    const commands::ActionStep& step = run.actions[i];
    const std::string label = steps.label(step);
    if (progress) progress(i, label, "running");
    // The steady clock keeps durations right when the system time is changed during a step.
    const auto started = std::chrono::steady_clock::now();
    // The else branch hands every other step type to prompt(), so a new type needs its own branch
    // here and in label().
    const auto outcome = std::visit([&](const auto& action) {
      if constexpr (std::is_same_v<std::decay_t<decltype(action)>, PushIntegrationStep>) {
        return steps.push(action);
      } else {
        return steps.prompt(action);
      }
    }, step);
    std::string status = outcome ? std::string("ok") : step_error_status(outcome.error());
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (outcome) ++ok;
    record.steps.push_back(StepRecord{.label = label, .status = std::move(status),
                                      .duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()))});
  }
  // With three steps, three successes give "ok", one or two "partial" and none "error". A run
  // without steps counts as "ok", since 0 equals 0.
  record.status = ok == run.actions.size() ? "ok" : (ok > 0 ? "partial" : "error");
  // Taken after the last step, so the record carries the time the run ended, not when it was
  // queued or started.
  record.at_unix_seconds = static_cast<std::int64_t>(unix_now_u64());
  return record;
}

}  // namespace tavik::integrations
