#pragma once
// The commands of the session page's actions answer by the session's state
// (recording_control/session_actions.h), whoever calls them: a call whose
// session's state refuses its action is answered with the state's reason
// (a Config error) before its body runs, so that, say, a transcription
// sent to a crashed recording that waits for its recovery finishes
// nothing. Commands of sessions that do not read, and all other commands,
// go on to their bodies.
//
//   dispatcher.set_call_gate(session_call_gate(finalize_app));
//
// Thread contract: the gate runs on the thread of the call's handler and
// reads a few small files of the named session.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/recording_control/session_actions.h"
#include "tavik/shell/command_registry.h"

namespace tavik::finalize {
struct FinalizeApp;
}

namespace tavik::shell {

// The action a command does to the session its arguments name (the
// "sessionId" argument, or the "session_id" of its request record in
// either of its forms), or none for a command of no session action.
struct GatedCall {
  recording_control::SessionAction action;
  std::string session_id;
};
std::optional<GatedCall> gated_call(const CommandContext& ctx);

// The action of a command the gate looks at, or none.
std::optional<recording_control::SessionAction> gated_action(std::string_view command);

// The names of the commands the gate looks at, in the order of their
// actions.
std::vector<std::string_view> gated_command_names();

Dispatcher::CallGate session_call_gate(std::shared_ptr<const finalize::FinalizeApp> app);

}  // namespace tavik::shell
