/*
 * Connects the page's AI commands, and the finalizing pipeline's AI steps, to the assistants
 * library. Each command handler reads its arguments, calls one library function and turns the
 * result into JSON text, a null value or a CommandError; those that change a session's stored data
 * also announce a library change where shown. The pipeline's side is a set of closures over an
 * AiEnv, which translate provider names on the way in and AppErrors into FinalizeErrors on the way
 * out. The handlers share one AssistantHost, whose job registry guards summary regeneration and
 * chapter extraction, while the pipeline's closures hold only the environment.
 */
#include "assistant_handlers.h"

#include "handler_bodies.h"
#include "tavik/assistants/analyses.h"
#include "tavik/assistants/library_qa.h"
#include "tavik/assistants/live_chat.h"
#include "tavik/assistants/tag_suggestions.h"
#include "tavik/assistants/provider_commands.h"
#include "tavik/assistants/session_chapters.h"
#include "tavik/assistants/session_summaries.h"
#include "tavik/assistants/style_prompts.h"
#include "tavik/assistants/summary_commands.h"
#include "tavik/json/json.h"
#include "tavik/recording/attendee_records.h"
#include "tavik/library/library_events.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/transcript_polish.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

namespace {

using foundation::AppError;
using handler_bodies::answered;
using AssistantHostPtr = std::shared_ptr<AssistantHost>;

CommandResult failed(AppError error) { return std::unexpected(CommandError(std::move(error))); }

// An absent argument and a name that no provider has both come back as nullopt; requested_provider
// below, in contrast, makes the unknown name an error.
std::optional<foundation::ProviderKind> provider_arg(const CommandArgs& args, std::string_view key) {
  const auto name = args.opt_string(key);
  if (!name) return std::nullopt;
  return foundation::provider_kind_from_name(*name);
}

// Call this after the change has succeeded, since it tells listeners that the session's data is
// already different.
void library_updated(const AssistantHost& host, std::string_view session_id) {
  library::emit_library_changed(host.emit, library::LibraryChangeKind::Updated, session_id);
}

void register_provider_commands(Dispatcher& dispatcher, const AssistantHostPtr& host) {
  dispatcher.register_handler("set_ai_provider", [host](CommandContext& ctx) -> CommandResult {
    const auto provider = provider_arg(ctx.args, "provider");
    auto set = assistants::set_ai_provider_body(*host->env.state, host->builtin.get(), provider);
    // A choice that could not be set ends here, so it starts no warm-up and announces no new
    // status.
    if (!set) return failed(std::move(set).error());
    // The user's own choice of the built-in model is never taken back, and
    // after a failed warm-up it gets a new one.
    if (provider == foundation::ProviderKind::Local && host->builtin->user_chose_model()) spawn_builtin_warm_up(host);
    // The status carries the chosen provider's readiness, which every window's AI gates read.
    spawn_builtin_changed(host);
    return json::Value();
  });
  dispatcher.register_handler("list_provider_models", [host](CommandContext& ctx) -> CommandResult {
    return answered(assistants::list_provider_models_for(*host->env.vault, *provider_arg(ctx.args, "provider"),
                                                         ctx.args.opt_string("apiKey"), ctx.args.opt_string("baseUrl")));
  });
  dispatcher.register_handler("probe_context_length", [host](CommandContext& ctx) -> CommandResult {
    return answered(assistants::probe_context_length_for(*host->env.vault, *provider_arg(ctx.args, "provider"),
                                                         ctx.args.opt_string("baseUrl"), ctx.args.string("model")));
  });
}

void register_prompt_commands(Dispatcher& dispatcher, const AssistantHostPtr& host) {
  dispatcher.register_handler("list_prompts", [host](CommandContext&) -> CommandResult {
    auto prompts = assistants::load_prompts(host->env.state->profile_dir());
    if (!prompts) return failed(std::move(prompts).error());
    // The serializers already produce JSON, so their output is passed on as JsonText without being
    // parsed into a Value first.
    return JsonText{assistants::serialize_prompt_list_json(*prompts)};
  });
  dispatcher.register_handler("save_prompt", [host](CommandContext& ctx) -> CommandResult {
    auto request = assistants::read_save_prompt_request(ctx.args.object("req"));
    // A request that cannot be read is reported as an invalid "req" argument, apart from the
    // AppErrors that the work itself can return.
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error()));
    auto saved = assistants::save_style_prompt(*host->env.state, *request);
    if (!saved) return failed(std::move(saved).error());
    // Saving and resetting answer with the resulting prompt, whereas deleting and choosing the
    // default answer null.
    return JsonText{assistants::serialize_prompt_json(*saved)};
  });
  dispatcher.register_handler("reset_prompt", [host](CommandContext& ctx) -> CommandResult {
    auto reset = assistants::reset_style_prompt(*host->env.state, ctx.args.string("id"));
    if (!reset) return failed(std::move(reset).error());
    return JsonText{assistants::serialize_prompt_json(*reset)};
  });
  dispatcher.register_handler("delete_prompt", [host](CommandContext& ctx) -> CommandResult {
    auto deleted = assistants::delete_style_prompt(*host->env.state, ctx.args.string("id"));
    if (!deleted) return failed(std::move(deleted).error());
    return json::Value();
  });
  dispatcher.register_handler("set_default_summary_prompt", [host](CommandContext& ctx) -> CommandResult {
    auto set = assistants::set_default_summary_prompt(*host->env.state, ctx.args.string("id"));
    if (!set) return failed(std::move(set).error());
    return json::Value();
  });
}

void register_summary_commands(Dispatcher& dispatcher, const AssistantHostPtr& host) {
  dispatcher.register_handler("summary_load", [host](CommandContext& ctx) -> CommandResult {
    auto summary = assistants::load_session_summary(host->env.state->profile_dir(), ctx.args.string("sessionId"));
    if (!summary) return failed(std::move(summary).error());
    return JsonText{assistants::summary_view_json(*summary)};
  });
  dispatcher.register_handler("summary_save_edit", [host](CommandContext& ctx) -> CommandResult {
    const std::string& id = ctx.args.string("sessionId");
    auto saved = assistants::save_summary_edit(host->env, *host->jobs, id, ctx.args.string("markdown"));
    if (!saved) return failed(std::move(saved).error());
    // Sent only once the edit has been saved; a failed save returns above and announces nothing.
    library_updated(*host, id);
    return json::Value();
  });
  dispatcher.register_handler("summary_regenerate", [host](CommandContext& ctx) -> CommandResult {
    const std::string id = ctx.args.string("sessionId");
    // The job is claimed before any work starts, and a refused claim is answered as an error. It
    // is held by this local, so the failure return below ends it as well.
    auto job = host->jobs->try_begin(id, commands::AiJobKind::Summary);
    if (!job) return failed(std::move(job).error());
    auto summary = assistants::regenerate_summary(host->env, id, ctx.args.opt_string("promptId"));
    if (!summary) return failed(std::move(summary).error());
    library_updated(*host, id);
    // The job ends (and the windows hear it) after the library change.
    { auto ended = std::move(*job); }
    // By now the job has ended: the block above moved it into a local that was destroyed at the
    // closing brace. Without that block the job would last until the handler returns, after this
    // text has been built.
    return JsonText{summarize::serialize_session_summary_view(*summary)};
  });
  dispatcher.register_handler("extract_session_chapters", [host](CommandContext& ctx) -> CommandResult {
    auto request = assistants::read_chapters_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error()));
    // Claimed under the session id from the request and held until the handler returns, on success
    // and on failure alike. Unlike summary_regenerate, this handler sends no library change of its
    // own.
    auto job = host->jobs->try_begin(request->session_id, commands::AiJobKind::Chapters);
    if (!job) return failed(std::move(job).error());
    auto outcome = assistants::extract_session_chapters_body(host->env, *request);
    if (!outcome) return failed(std::move(outcome).error());
    return JsonText{assistants::serialize_chapters_outcome(*outcome)};
  });
  dispatcher.register_handler("load_session_chapters", [host](CommandContext& ctx) -> CommandResult {
    // Loading claims no job, so an extraction under way for the same session does not cause it to
    // be refused here.
    auto view = assistants::load_chapters_view(host->env.state->profile_dir(), ctx.args.string("sessionId"));
    if (!view) return failed(std::move(view).error());
    return JsonText{std::move(*view)};
  });
}

void register_analysis_commands(Dispatcher& dispatcher, const AssistantHostPtr& host) {
  dispatcher.register_handler("run_analysis", [host](CommandContext& ctx) -> CommandResult {
    auto request = assistants::read_run_analysis_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error()));
    auto result = assistants::run_session_analysis(host->env, *request);
    if (!result) return failed(std::move(result).error());
    // Running and loading an analysis answer with the same view, so the page can treat a new
    // result and a stored one alike.
    return JsonText{assistants::analysis_view_json(*result)};
  });
  dispatcher.register_handler("analysis_load", [host](CommandContext& ctx) -> CommandResult {
    auto loaded =
        assistants::load_analysis(*host->env.state, ctx.args.string("sessionId"), ctx.args.string("promptId"));
    if (!loaded) return failed(std::move(loaded).error());
    return JsonText{assistants::analysis_view_json(*loaded)};
  });
}

void register_tag_suggestion_commands(Dispatcher& dispatcher, const AssistantHostPtr& host) {
  dispatcher.register_handler("tag_suggest_for_session", [host](CommandContext& ctx) -> CommandResult {
    auto suggestions = assistants::suggest_tags_for_session(*host->env.state, ctx.args.string("sessionId"));
    if (!suggestions) return failed(std::move(suggestions).error());
    // Suggestions that cannot be written as JSON are answered as null, not as an error.
    return JsonText{json::write(*suggestions).value_or("null")};
  });
  dispatcher.register_handler("tag_suggest_prerecord", [host](CommandContext& ctx) -> CommandResult {
    std::optional<recording::CalendarLink> calendar;
    // A null calendar is valid and leaves the link empty. Only a value that is present but cannot
    // be read as a link refuses the call, and the error then names "calendar", not the whole
    // request.
    if (const json::Value& value = ctx.args.object("calendar"); !value.is_null()) {
      auto link = recording::deserialize_calendar_link(value);
      if (!link) return std::unexpected(CommandError::invalid_args("calendar", link.error().to_string()));
      calendar = std::move(*link);
    }
    auto last = assistants::suggest_tags_prerecord(*host->env.state, ctx.args.opt_string("title"), calendar);
    if (!last) return failed(std::move(last).error());
    return JsonText{json::write(*last).value_or("null")};
  });
  // Each change is announced, also when it found nothing to change.
  const auto changed = [host](std::string_view id, std::expected<void, AppError> done) -> CommandResult {
    // The change has already run by this point, since its result is passed in as an argument. A
    // failed one is answered with its error and is not announced.
    if (!done) return failed(std::move(done).error());
    library_updated(*host, id);
    return json::Value();
  };
  dispatcher.register_handler("session_apply_tag_suggestions", [host, changed](CommandContext& ctx) -> CommandResult {
    const std::string& id = ctx.args.string("sessionId");
    // The accepted and the dismissed tags go in one call, so the windows hear of a single change
    // for both lists.
    return changed(id, assistants::apply_tag_suggestions(*host->env.state, id, ctx.args.string_list("tagIds"),
                                                         ctx.args.string_list("dismissTagIds")));
  });
  dispatcher.register_handler("session_dismiss_tag_suggestions", [host, changed](CommandContext& ctx) -> CommandResult {
    const std::string& id = ctx.args.string("sessionId");
    return changed(id, assistants::dismiss_tag_suggestions(*host->env.state, id, ctx.args.string_list("tagIds")));
  });
  dispatcher.register_handler("session_undismiss_tag_suggestions",
                              [host, changed](CommandContext& ctx) -> CommandResult {
                                const std::string& id = ctx.args.string("sessionId");
                                return changed(id, assistants::undismiss_tag_suggestions(
                                                       *host->env.state, id, ctx.args.string_list("tagIds")));
                              });
}

// Library Q&A and the in-meeting chat: the answer's pieces reach the page
// on the call's onToken channel, in order, before the call is answered.
void register_qa_chat_commands(Dispatcher& dispatcher, const AssistantHostPtr& host) {
  dispatcher.register_handler("qa_ask_stream", [host](CommandContext& ctx) -> CommandResult {
    auto request = assistants::read_qa_ask_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error()));
    // The callback below holds this sender by reference, so it may be used only while the handler
    // is running and must not be kept for later.
    const ChannelSender& tokens = ctx.args.channel("onToken");
    auto answer = assistants::qa_ask(host->env, *request, [&tokens](std::string_view piece) { tokens.send(piece); });
    // An error can follow pieces that were already sent; nothing here takes them back, so the page
    // may hold part of an answer when the call fails.
    if (!answer) return failed(std::move(answer).error());
    return JsonText{assistants::serialize_qa_answer(*answer)};
  });
  dispatcher.register_handler("live_chat_send_stream", [host](CommandContext& ctx) -> CommandResult {
    auto request = assistants::read_live_chat_send_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error()));
    const ChannelSender& tokens = ctx.args.channel("onToken");
    auto sent = assistants::live_chat_send(host->env, *request, [&tokens](std::string_view piece) { tokens.send(piece); });
    if (!sent) return failed(std::move(sent).error());
    return JsonText{assistants::serialize_live_chat_send_response(*sent)};
  });
  dispatcher.register_handler("live_chat_load", [host](CommandContext& ctx) -> CommandResult {
    auto chat = assistants::live_chat_load(host->env, ctx.args.string("sessionId"));
    if (!chat) return failed(std::move(chat).error());
    // As with the tag suggestions, a chat that cannot be written becomes null.
    return JsonText{commands::serialize_call_chat(*chat).value_or("null")};
  });
  dispatcher.register_handler("live_chat_delete", [host](CommandContext& ctx) -> CommandResult {
    auto deleted = assistants::live_chat_delete(*host->env.state, ctx.args.string("sessionId"));
    if (!deleted) return failed(std::move(deleted).error());
    return json::Value();
  });
}

// The pipeline has its own error type with fewer kinds. The four kinds that have a counterpart
// keep their kind and bare text; the others become config errors, and these carry the displayed
// form of the error.
finalize::FinalizeError finalize_error(const AppError& error) {
  switch (error.kind()) {
    case foundation::AppErrorKind::Io: return finalize::FinalizeError::io(error.text());
    case foundation::AppErrorKind::Provider: return finalize::FinalizeError::provider(error.text());
    case foundation::AppErrorKind::SessionNotFound: return finalize::FinalizeError::session_not_found(error.text());
    case foundation::AppErrorKind::Config: return finalize::FinalizeError::config(error.text());
    default: return finalize::FinalizeError::config(foundation::display_app_error(error));
  }
}

// The request's provider by name; a name no provider has is refused rather
// than silently replaced by this machine's choice.
std::expected<std::optional<foundation::ProviderKind>, finalize::FinalizeError> requested_provider(
    const finalize::AiRequest& request) {
  // No name is a success that holds an empty optional, which leaves the choice of provider to the
  // code that resolves it. Callers must therefore check the expected first and then pass the
  // optional on as it is.
  if (!request.provider) return std::optional<foundation::ProviderKind>();
  const auto kind = foundation::provider_kind_from_name(*request.provider);
  if (!kind) return std::unexpected(finalize::FinalizeError::config("unknown AI provider " + *request.provider));
  return kind;
}

// The chat backend of the resolved provider, asked one batch of lines at
// a time; the backend keeps nothing between requests, so the polish pool's
// threads share it.
class ChatPolishBackend final : public finalize::PolishBackend {
 public:
  ChatPolishBackend(std::unique_ptr<summarize::ChatBackend> chat, bool local)
      : m_chat(std::move(chat)), m_local(local) {}
  bool is_local_model() const override { return m_local; }
  // Each call builds its own segment list and changes no member, as sharing between threads
  // requires. The lines are passed in the order given, each as a label with its text.
  std::expected<std::vector<std::string>, std::string> polish_segments(
      const std::vector<std::pair<std::string, std::string>>& lines) const override {
    std::vector<summarize::PolishSegment> segments;
    segments.reserve(lines.size());
    for (const auto& [label, text] : lines) segments.push_back({label, text});
    auto cleaned = summarize::polish_segments(*m_chat, segments);
    // The interface carries errors as plain text, so the error's kind is lost here.
    if (!cleaned) return std::unexpected(cleaned.error().to_string());
    return std::move(*cleaned);
  }

 private:
  std::unique_ptr<summarize::ChatBackend> m_chat;
  bool m_local;
};

}  // namespace

// The returned hook keeps its own copy of the environment and resolves the provider each time it
// is called, so it follows the settings of that moment and not those of when it was made. It has
// three outcomes: a backend, a null pointer when no provider is resolved, or an error.
std::function<finalize::FinalizeResult<std::shared_ptr<const finalize::PolishBackend>>(const std::optional<std::string>&)>
polish_backend_hook(assistants::AiEnv env) {
  return [env = std::move(env)](const std::optional<std::string>& provider)
             -> finalize::FinalizeResult<std::shared_ptr<const finalize::PolishBackend>> {
    // The request is built only to reuse the name check, which reads nothing but the provider; its
    // empty first field is never looked at.
    auto requested = requested_provider(finalize::AiRequest{{}, provider, std::nullopt});
    if (!requested) return std::unexpected(std::move(requested).error());
    auto context = assistants::resolve_provider_context(env, *requested, nullptr, "polish");
    if (!context) return std::unexpected(finalize_error(context.error()));
    // The expected holds an optional: an error was handled above, and an empty optional means
    // there is no provider to use. That is a success with a null backend, so the caller has to
    // test the pointer before using it.
    if (!*context) return std::shared_ptr<const finalize::PolishBackend>();
    auto chat = assistants::open_chat_backend(env, **context);
    if (!chat) return std::unexpected(finalize_error(chat.error()));
    // Whether the model is local comes from the resolved context, not from the requested name, so
    // it is also right when no name was given and the provider was chosen during resolving.
    return std::make_shared<const ChatPolishBackend>(std::move(*chat),
                                                     (*context)->kind == foundation::ProviderKind::Local);
  };
}

// Every handler captures its own copy of the shared pointer, so the host lives at least as long as
// the dispatcher keeps the handlers.
void register_assistant_commands(Dispatcher& dispatcher, std::shared_ptr<AssistantHost> host) {
  register_provider_commands(dispatcher, host);
  register_prompt_commands(dispatcher, host);
  register_summary_commands(dispatcher, host);
  register_analysis_commands(dispatcher, host);
  register_tag_suggestion_commands(dispatcher, host);
  register_qa_chat_commands(dispatcher, host);
  // A host without the built-in model leaves these commands unregistered.
  if (host->builtin) register_builtin_model_commands(dispatcher, host);
}

// Sets three of the pipeline's services and leaves the others as they are. Each closure copies the
// environment, so it does not depend on the caller's object. They have no AssistantHost, so unlike
// the page's commands they claim no job in its registry and send no library change from here.
void fill_ai_finalize_services(finalize::FinalizeServices& services, assistants::AiEnv env) {
  services.summarize = [env](const finalize::AiRequest& request) -> finalize::FinalizeResult<json::Value> {
    // The provider's name is checked before any AI work, so an unknown one fails the step at once.
    auto provider = requested_provider(request);
    if (!provider) return std::unexpected(std::move(provider).error());
    auto summary = assistants::summarize_session_files(
        env, assistants::SummarizeRequest{request.session_id, request.model, std::nullopt,
                                          assistants::SummaryTrigger::Pipeline, *provider});
    if (!summary) return std::unexpected(finalize_error(summary.error()));
    // The pipeline expects a JSON value, so the summary is written in the same view that
    // summary_regenerate answers with and then parsed back. If the text cannot be parsed, the step
    // fails with a config error, although the summary itself was made.
    auto value = json::parse(summarize::serialize_session_summary_view(*summary));
    if (!value) return std::unexpected(finalize::FinalizeError::config(value.error().to_string()));
    return std::move(*value);
  };
  services.extract_chapters = [env](const finalize::AiRequest& request) -> finalize::FinalizeResult<finalize::ChaptersOutcome> {
    auto provider = requested_provider(request);
    if (!provider) return std::unexpected(std::move(provider).error());
    auto outcome = assistants::extract_session_chapters_body(
        env, assistants::ChaptersRequest{request.session_id, *provider, request.model});
    if (!outcome) return std::unexpected(finalize_error(outcome.error()));
    // Skipping is a success, not an error: the count is empty and the reason says why, or is an
    // empty string when none was given. An extraction that ran and found nothing gives a count of
    // 0 instead, and one that found five chapters gives 5 with no reason.
    if (outcome->skipped) return finalize::ChaptersOutcome{std::nullopt, outcome->reason.value_or(std::string())};
    return finalize::ChaptersOutcome{outcome->chapters.size(), {}};
  };
  // Any chosen provider, the built-in model included: what it lacks (a key,
  // the model's files, a graphics card) is reported when it is asked.
  services.ai_available = [env] {
    // Both conditions are read again on each call, so a later change of provider or a vault that
    // has since been locked or unlocked is taken into account. The vault is asked only if there is
    // a provider.
    return foundation::effective_ai_provider(*env.state).has_value() && vault::vault_is_unlocked(*env.vault);
  };
}

}  // namespace tavik::shell
