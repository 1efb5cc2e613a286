/*
 * Routes calls from the page to the handlers registered by name and answers them in JSON. handle
 * passes a call to dispatch, which copies the handler and the gate under the lock, then runs the
 * call on the spot or, for an async command, through m_spawn. run_and_answer checks the arguments,
 * asks the gate, runs the handler and wraps the result as ok, bytes or err. m_mutex guards the
 * handlers and the gate and is released before either is called.
 */
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "tavik/base/base64.h"
#include "tavik/base/log.h"
#include "tavik/json/writer.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

namespace {

// Runs a checked call's handler and answers the page.
void run_and_answer(const CommandHandler& handler, const Dispatcher::CallGate& gate, const CommandEntry& command,
                    Call& call) {
  // The arguments are moved out of the call, so from here on they are read through args. A failed
  // check is answered at once, and neither the gate nor the handler sees the call.
  auto args = check_args(command, std::move(call.args), call.page);
  if (!args) {
    std::string text;
    json::append_escaped(text, invalid_args_text(args.error().key, command.name, args.error().detail));
    call.page->answer(err_outcome(text));
    return;
  }
  CommandContext ctx{*args, command.name, call.window_label};
  CommandResult result = [&]() -> CommandResult {
    // A handler must not let an exception reach the UI loop or a worker.
    try {
      // The gate comes after the argument check, so it can rely on checked arguments, and inside
      // the try, so an exception it throws becomes an error answer too.
      if (gate) {
        if (auto refused = gate(ctx)) return std::unexpected(std::move(*refused));
      }
      return handler(ctx);
    } catch (const std::exception& e) {
      return std::unexpected(
          CommandError(foundation::AppError::config(fmt::format("{} failed: {}", command.name, e.what()))));
    }
  }();
  // A streaming command's channels end with its body.
  for (const auto& [key, channel] : args->channels()) channel.close();
  // The channels are closed by now, whether the handler succeeded, failed or was refused by the
  // gate.
  if (result) {
    call.page->answer(ok_outcome(*result));
  } else {
    call.page->answer(err_outcome(result.error().to_json(command.name)));
  }
}

// The answer of a call whose task is dropped unrun: the application is
// closing, and its task pool takes no more work.
class AnswerIfDropped {
 public:
  explicit AnswerIfDropped(std::shared_ptr<PageLink> page) : m_page(std::move(page)) {}
  AnswerIfDropped(const AnswerIfDropped&) = delete;
  AnswerIfDropped& operator=(const AnswerIfDropped&) = delete;
  // Runs when the last owner lets go: the task's closure or dispatch itself. If ran() was called
  // the page pointer is gone and nothing is sent, which keeps a call from being answered twice.
  ~AnswerIfDropped() {
    if (!m_page) return;
    std::string text;
    json::append_escaped(text, "the application is closing");
    m_page->answer(err_outcome(text));
  }
  void ran() { m_page.reset(); }

 private:
  std::shared_ptr<PageLink> m_page;
};

}  // namespace

CommandError CommandError::invalid_args(std::string key, std::string detail) {
  return CommandError(InvalidArgs{std::move(key), std::move(detail)});
}

CommandError CommandError::text(std::string text) { return CommandError(Text{std::move(text)}); }

// Gives text that is already JSON, as err_outcome requires: an AppError through its own
// serializer, the other two kinds as escaped text.
std::string CommandError::to_json(std::string_view command) const {
  if (const auto* error = std::get_if<foundation::AppError>(&m_error)) return foundation::serialize_app_error(*error);
  std::string out;
  if (const auto* invalid = std::get_if<InvalidArgs>(&m_error)) {
    json::append_escaped(out, invalid_args_text(invalid->key, command, invalid->detail));
  } else {
    json::append_escaped(out, std::get<Text>(m_error).text);
  }
  return out;
}

// A JsonText is inserted as it stands, so it must be valid JSON: the text 3 gives {"ok":3}. Binary
// bodies use the key "bytes" with base64 instead, which tells the page to decode them. Doubled
// braces are fmt's way to write one.
std::string ok_outcome(const CommandOutput& output) {
  if (const auto* text = std::get_if<JsonText>(&output)) return fmt::format("{{\"ok\":{}}}", text->text);
  if (const auto* body = std::get_if<BinaryBody>(&output)) {
    return fmt::format("{{\"bytes\":\"{}\"}}", base::base64_encode(body->bytes));
  }
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("ok");
  writer.value(std::get<json::Value>(output));
  writer.end_object();
  return writer.take_text();
}

std::string err_outcome(std::string_view error_json) { return fmt::format("{{\"err\":{}}}", error_json); }

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// For the names a and b the script is window.__TAVIK_COMMANDS__=["a","b"];
std::string command_list_script(const std::vector<std::string>& names) {
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  for (const std::string& name : names) writer.string(name);
  writer.end_array();
  return "window.__TAVIK_COMMANDS__=" + writer.take_text() + ";";
}

// Refuses a name missing from the command table and an empty handler. emplace does not overwrite,
// so the first registration stays and a second one returns false.
bool Dispatcher::register_handler(std::string_view name, CommandHandler handler) {
  if (find_command(name) == nullptr || !handler) return false;
  std::unique_lock lock(m_mutex);
  return m_handlers.emplace(std::string(name), std::move(handler)).second;
}

// There is one gate for all commands, and a new one replaces it. Calls already dispatched keep the
// copy they took.
void Dispatcher::set_call_gate(CallGate gate) {
  std::unique_lock lock(m_mutex);
  m_gate = std::move(gate);
}

bool Dispatcher::has_handler(std::string_view name) const {
  std::shared_lock lock(m_mutex);
  return m_handlers.contains(name);
}

std::vector<std::string> Dispatcher::handler_names() const {
  std::shared_lock lock(m_mutex);
  std::vector<std::string> names;
  names.reserve(m_handlers.size());
  for (const auto& [name, handler] : m_handlers) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t Dispatcher::handler_count() const {
  std::shared_lock lock(m_mutex);
  return m_handlers.size();
}

// Returns false only before the call has been moved anywhere, so handle can still use its name and
// page. True means that the answer is taken care of here.
bool Dispatcher::dispatch(Call& call) {
  const CommandEntry* command = find_command(call.name);
  if (command == nullptr) return false;
  CommandHandler handler;
  CallGate gate;
  {
    std::shared_lock lock(m_mutex);
    auto it = m_handlers.find(call.name);
    // A command whose owner has not registered yet is unknown to the page.
    if (it == m_handlers.end()) return false;
    // Copies, so that the call runs without the lock and a handler may itself register or look up
    // commands.
    handler = it->second;
    gate = m_gate;
  }
  if (!command->is_async) {
    run_and_answer(handler, gate, *command, call);
    return true;
  }
  // The whole call moves into a detached task; nothing waits for it.
  auto dropped = std::make_shared<AnswerIfDropped>(call.page);
  // The guard cannot be copied, so the closure shares it by pointer. The table entry is captured
  // as a plain pointer and must stay in place until the task has run.
  m_spawn([handler = std::move(handler), gate = std::move(gate), command, call = std::move(call),
           dropped]() mutable {
    // Must come first: from here run_and_answer sends the answer, and the guard has to stay
    // silent.
    dropped->ran();
    run_and_answer(handler, gate, *command, call);
  });
  return true;
}

void Dispatcher::handle(Call call) {
  if (dispatch(call)) return;
  std::string text;
  json::append_escaped(text, not_found_text(call.name));
  call.page->answer(err_outcome(text));
}

}  // namespace tavik::shell
