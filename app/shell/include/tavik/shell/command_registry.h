#pragma once
// The road of one page command: the registry where subsystems put their
// handlers, the argument object as a handler reads it, and the dispatcher
// that checks a call against the command table, runs the handler on the UI
// thread or on the async runtime, and answers the page exactly once.
//
// How a subsystem adds a command (at assembly, before the event loop runs):
//
//   registry.register_handler("read_session", [store](CommandContext& ctx) -> CommandResult {
//     auto session = store->read(ctx.args.string("sessionId"));
//     if (!session) return std::unexpected(CommandError(session.error()));  // an AppError
//     return JsonText{write_session(*session)};  // or a json::Value
//   });
//
// Arguments are checked against the command table before the handler runs,
// so the accessors of CommandArgs never fail for the keys and types the
// table names. A request record (req, patch, config) is handed over as its
// parsed value; when its fields do not decode, the handler returns
// CommandError::invalid_args(key, detail) and the page receives the same
// invalid-args text as for any other argument.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/value.h"
#include "tavik/shell/command_table.h"

namespace tavik::shell {

// The transport side of one call: how answers and channel messages reach
// the calling page. Implementations may be called from any thread.
class PageLink {
 public:
  virtual ~PageLink() = default;
  // outcome_json is {"ok":<value>} or {"err":<value>}.
  virtual void answer(std::string outcome_json) = 0;
  // One message of a streaming channel, numbered from 0. The page releases
  // its channels when the call is answered.
  virtual void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) = 0;
};

// Sends text fragments to the page through a channel argument (onToken).
class ChannelSender {
 public:
  ChannelSender(std::shared_ptr<PageLink> link, std::uint64_t id) : m_state(std::make_shared<State>(std::move(link), id)) {}
  // Sends one text fragment; any thread.
  void send(std::string_view text) const;
  // Stops sending: fragments after the call's answer would reach no one.
  void close() const;

 private:
  struct State {
    State(std::shared_ptr<PageLink> l, std::uint64_t i) : link(std::move(l)), id(i) {}
    std::shared_ptr<PageLink> link;
    std::uint64_t id;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> closed{false};
  };
  std::shared_ptr<State> m_state;
};

// A call's argument object, already checked against the command's row of
// the table. Asking for a key or type the row does not name is a
// programmer error.
class CommandArgs {
 public:
  CommandArgs(json::Value object, std::map<std::string, ChannelSender, std::less<>> channels)
      : m_object(std::move(object)), m_channels(std::move(channels)) {}

  const std::string& string(std::string_view key) const;
  std::optional<std::string> opt_string(std::string_view key) const;  // OptString, Track
  bool boolean(std::string_view key) const;
  std::vector<std::string> string_list(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  // Object arguments; OptObject gives null when absent.
  const json::Value& object(std::string_view key) const;
  const ChannelSender& channel(std::string_view key) const;

  const std::map<std::string, ChannelSender, std::less<>>& channels() const { return m_channels; }

 private:
  const json::Value* find(std::string_view key) const;
  json::Value m_object;
  std::map<std::string, ChannelSender, std::less<>> m_channels;
};

// Why a call failed: the command's own AppError, or a call that could not
// be made (bad argument, window operation) answered as plain text.
class CommandError {
 public:
  CommandError(foundation::AppError error) : m_error(std::move(error)) {}  // NOLINT: implicit by design.
  // "invalid args `{key}` for command `{command}`: {detail}".
  static CommandError invalid_args(std::string key, std::string detail);
  // A plain text rejection ("show mini window: ...").
  static CommandError text(std::string text);

  // The page's rejection value as JSON text (logs an AppError once).
  std::string to_json(std::string_view command) const;

  const foundation::AppError* app_error() const { return std::get_if<foundation::AppError>(&m_error); }

 private:
  struct InvalidArgs {
    std::string key;
    std::string detail;
  };
  struct Text {
    std::string text;
  };
  explicit CommandError(InvalidArgs e) : m_error(std::move(e)) {}
  explicit CommandError(Text e) : m_error(std::move(e)) {}
  std::variant<foundation::AppError, InvalidArgs, Text> m_error;
};

// A result already written as JSON text, for records whose keys must keep
// their declaration order (json::Value orders object keys by bytes).
struct JsonText {
  std::string text;
};

// Raw bytes (a WAV clip, say): the page receives them as an ArrayBuffer.
struct BinaryBody {
  std::vector<std::uint8_t> bytes;
};

// What a command answers: a generic value, JSON text or raw bytes.
using CommandOutput = std::variant<json::Value, JsonText, BinaryBody>;
using CommandResult = std::expected<CommandOutput, CommandError>;

struct CommandContext {
  const CommandArgs& args;
  std::string_view command;
  // The label of the calling window ("main", "mini", "reminder").
  std::string_view window_label;
};

using CommandHandler = std::function<CommandResult(CommandContext& ctx)>;

// One call from the page.
struct Call {
  std::string name;
  json::Value args;  // Normally an object.
  std::string window_label;
  std::shared_ptr<PageLink> page;
};

// Checks an argument object against a command's row. The error is the
// detail after "invalid args `key` for command `name`: ", with its key.
struct ArgFailure {
  std::string key;
  std::string detail;
};
std::expected<CommandArgs, ArgFailure> check_args(const CommandEntry& command, json::Value args,
                                                  const std::shared_ptr<PageLink>& page);

// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

class Dispatcher {
 public:
  // Runs a task on the async runtime, detached. An async call whose task
  // it drops unrun (a runtime that has ended) is answered "the application
  // is closing".
  using Spawn = std::function<void(std::function<void()>)>;
  explicit Dispatcher(Spawn spawn_async) : m_spawn(std::move(spawn_async)) {}

  // Adds the handler of a command of the table. False when the name is not
  // in the table or already has a handler (the first one stays).
  bool register_handler(std::string_view name, CommandHandler handler);
  bool has_handler(std::string_view name) const;
  std::size_t handler_count() const;
  // The names of the commands that have a handler now, in byte order: what
  // the page may offer.
  std::vector<std::string> handler_names() const;

  // Looks at every call whose arguments were read, on its handler's thread
  // just before the handler: an error answers the call in the handler's
  // place. Set at assembly, before the first call.
  using CallGate = std::function<std::optional<CommandError>(const CommandContext& ctx)>;
  void set_call_gate(CallGate gate);

  // Takes the call. False when no handler serves the name: nothing was
  // answered, and the caller answers "Command {} not found". True when the
  // handler has answered or will answer (async commands).
  bool dispatch(Call& call);
  // dispatch, answering unknown names itself.
  void handle(Call call);

 private:
  Spawn m_spawn;
  mutable std::shared_mutex m_mutex;
  std::map<std::string, CommandHandler, std::less<>> m_handlers;
  CallGate m_gate;
};

// The answer texts {"ok":...}, {"bytes":"<base64>"} and {"err":...}.
std::string ok_outcome(const CommandOutput& output);
std::string err_outcome(std::string_view error_json);
// The rejection of an unknown name: "Command {} not found".
std::string not_found_text(std::string_view name);

// The script the shell runs in every page before the page's own: it sets
// window.__TAVIK_COMMANDS__ to the names of the commands that have a
// handler, so the page offers only what this build can do.
std::string command_list_script(const std::vector<std::string>& names);

}  // namespace tavik::shell
