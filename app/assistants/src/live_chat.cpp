// The in-meeting chat's commands and its file: reading, setting aside a
// file that does not parse, and replacing it under the session's path lock.

#include "tavik/assistants/live_chat.h"

#include <chrono>

#include "tavik/assistants/session_summaries.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/tag_store.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/vault_state.h"

namespace tavik::assistants {

namespace fs = std::filesystem;
using commands::CallChat;
using commands::ChatMsg;

namespace {

constexpr std::string_view FILE_NAME = "call-chat.json";
constexpr std::string_view CHAT_LABEL = "Chat";

// A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number, so
// it is stored as 0.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The folder's path lock, or the file's own when it lies in no session
// folder the sealing layer knows.
sealfile::PathLockGuard lock_chat_file(const fs::path& path) {
  // The guard is moved out to the caller, so the lock lasts as long as the caller's variable and
  // not just this call.
  if (auto guard = sealfile::lock_session_file(path)) return std::move(*guard);
  return sealfile::lock_path(path);
}

// Stores the text under `path`, sealed when the folder is; the caller
// holds the folder's lock.
base::IoResult<void> store_locked(const fs::path& path, std::string_view text) {
  const auto plain = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The result has two layers: an error when sealing fails, and an empty optional when the folder
  // is not sealed, in which case the text is written as it is. The view below points into `sealed`
  // or `text`, so both must outlive the write.
  auto sealed = sealfile::seal_for_session_file(path, plain);
  if (!sealed) return std::unexpected(std::move(sealed).error());
  const std::string_view bytes =
      *sealed ? std::string_view(reinterpret_cast<const char*>((*sealed)->data()), (*sealed)->size()) : text;
  return syncsafe::syncsafe_write_atomic(path, bytes);
}

// Reads the file; the caller holds its lock. A file that does not parse is
// kept beside it (sealed again under its new name, which is part of what a
// sealed file is sealed with) and the conversation starts anew.
AppResult<CallChat> read_locked(const fs::path& path) {
  std::error_code ec;
  // No file means an empty conversation, not an error. The `ec` overload does not throw, and a
  // failed status check also counts as no file.
  if (!fs::is_regular_file(path, ec)) return CallChat{};
  auto text = sealfile::read_session_file_text(path);
  // A file that cannot be read is left where it is and reported. Only text that was read but did
  // not parse is set aside.
  if (!text) return std::unexpected(AppError::config("read call-chat: " + text.error().to_string()));
  auto chat = json::read<CallChat>(*text);
  if (chat) return std::move(*chat);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // At Unix second 1700000000 the new name is call-chat.json.corrupt-1700000000, in the same
  // folder.
  fs::path aside = path;
  aside += ".corrupt-" + std::to_string(seconds);
  // The copy is stored before the original is removed, and a failed copy skips the removal, so the
  // old text stays on disk under at least one name. If either step fails the caller gets the parse
  // error and not an empty chat, which a later write would put over the original.
  auto kept = store_locked(aside, *text);
  if (kept) kept = syncsafe::syncsafe_remove_file(path);
  if (!kept) return std::unexpected(AppError::config("parse call-chat: " + chat.error().to_string()));
  TAVIK_LOG_WARN("assistants::live_chat", "call-chat.json did not parse ({}); kept as {}", chat.error().to_string(),
                 aside.filename().string());
  return CallChat{};
}

// Replaces the file whole; the caller holds its lock.
AppResult<void> write_locked(const fs::path& path, const CallChat& chat) {
  std::error_code ec;
  // A session folder that was deleted while the model was answering ends in this error.
  if (!fs::is_directory(path.parent_path(), ec)) return std::unexpected(AppError::config("session does not exist"));
  auto text = json::write(chat, json::Style::Pretty);
  if (!text) return std::unexpected(AppError::config("serialize call-chat: " + text.error().to_string()));
  if (auto written = store_locked(path, *text); !written) {
    return std::unexpected(AppError::config("write call-chat: " + written.error().to_string()));
  }
  return {};
}

}  // namespace

// The record is built on the first call and shared afterwards; the language makes that first
// initialization thread-safe. The transcript tail and its end time are marked as defaulted, so a
// request may omit them.
const json::Record<LiveChatSendRequest>& json_record(json::Tag<LiveChatSendRequest>) {
  static const json::Record<LiveChatSendRequest> record(
      "LiveChatSendRequest", {
                                 json::field<&LiveChatSendRequest::session_id>("session_id"),
                                 json::field<&LiveChatSendRequest::user_text>("user_text"),
                                 json::field<&LiveChatSendRequest::transcript_tail>("transcript_tail").defaulted(),
                                 json::field<&LiveChatSendRequest::tail_end_ms>("tail_end_ms").defaulted(),
                                 json::field<&LiveChatSendRequest::provider>("provider"),
                             });
  return record;
}

std::expected<LiveChatSendRequest, std::string> read_live_chat_send_request(const json::Value& value) {
  auto request = json::from_value<LiveChatSendRequest>(value);
  if (!request) return std::unexpected(request.error().to_string());
  return std::move(*request);
}

const json::Record<LiveChatSendResponse>& json_record(json::Tag<LiveChatSendResponse>) {
  static const json::Record<LiveChatSendResponse> record("LiveChatSendResponse",
                                                         {
                                                             json::field<&LiveChatSendResponse::reply>("reply"),
                                                             json::field<&LiveChatSendResponse::chat>("chat"),
                                                         });
  return record;
}

std::string serialize_live_chat_send_response(const LiveChatSendResponse& response) {
  // A reply that cannot be serialized becomes the JSON text null, so the caller has valid JSON
  // either way.
  return json::write(response).value_or("null");
}

AppResult<fs::path> call_chat_path(const foundation::AppState& state, std::string_view session_id) {
  // The id becomes part of a path, so "", "..", ".x", "a/b" and "a\b" are refused. Nothing here
  // checks that the session exists; write_locked does that for its folder.
  if (session_id.empty() || session_id.starts_with('.') || session_id.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(AppError::config("invalid session id"));
  }
  return foundation::session_dir(state.profile_dir(), session_id) / FILE_NAME;
}

AppResult<CallChat> read_call_chat(const foundation::AppState& state, std::string_view session_id) {
  auto path = call_chat_path(state, session_id);
  if (!path) return std::unexpected(std::move(path).error());
  // Reading needs the lock too, because read_locked may store a copy and remove the file. It is
  // released on return, so the conversation can change afterwards.
  const auto lock = lock_chat_file(*path);
  return read_locked(*path);
}

// Tags are optional guidance: a refused id, an unreadable manifest or an unreadable tag list gives
// an empty list and no error, and the chat goes on without them.
std::vector<summarize::MeetingTag> live_chat_tag_directives(const foundation::AppState& state,
                                                            std::string_view session_id) {
  if (!call_chat_path(state, session_id)) return {};
  auto manifest = read_manifest_for_ai(state.profile_dir(), session_id);
  if (!manifest) return {};
  auto tags = library::load_tags(state.profile_dir());
  if (!tags) return {};
  return collect_tag_directives(manifest->tag_ids, tags->tags);
}

// Works in two locked steps with the model call between them, so a slow reply does not block other
// users of the folder. The first step reads the conversation to build the prompt, the second reads
// it again and appends the question and the reply. If the model call fails, the question is not
// stored.
AppResult<LiveChatSendResponse> live_chat_send(const AiEnv& env, const LiveChatSendRequest& request,
                                               const TokenSink& on_token) {
  const std::string question(base::trim_unicode_white(request.user_text));
  if (question.empty()) return std::unexpected(AppError::config("message is empty"));
  if (!vault::vault_is_unlocked(*env.vault)) return std::unexpected(AppError::vault_locked());
  auto provider = chat_provider_for_ai(env, request.provider, "ask");
  if (!provider) return std::unexpected(std::move(provider).error());
  // A refused id only yields no directives here; the path check that follows turns it into an
  // error.
  const std::string system = live_chat_system_prompt(live_chat_tag_directives(*env.state, request.session_id));
  auto path = call_chat_path(*env.state, request.session_id);
  if (!path) return std::unexpected(std::move(path).error());
  auto chat = read_call_chat(*env.state, request.session_id);
  if (!chat) return std::unexpected(std::move(chat).error());

  const std::string_view tail = base::trim_unicode_white(request.transcript_tail);
  std::optional<std::string> saved;
  // The saved transcript is needed only when the request brings no live text, so the disk is not
  // read otherwise.
  if (tail.empty()) {
    saved = library::read_session_markdown(path->parent_path(), library::MarkdownPick::TranscriptNonBlank);
  }
  const ContextBlock block = live_chat_context_block(tail, chat->transcript_seeded, saved);
  // The context is kept in the message itself, so later questions replay the transcript parts that
  // earlier ones carried. `asked` is copied into the local list for the prompt and moved into the
  // stored one after the reply.
  ChatMsg asked{"user", question, now_ms(), block.context};
  chat->messages.push_back(asked);
  const std::vector<ChatTurn> turns = live_chat_history_window(chat->messages, system, provider->context_tokens);

  AppResult<std::string> reply =
      answers_in_one_piece(provider->kind)
          ? chat_complete(env, *provider, system, turns, CHAT_LABEL, LIVE_CHAT_MAX_TOKENS)
          : llm_chat_stream(env, system, turns, CHAT_LABEL, *provider, on_token, LIVE_CHAT_MAX_TOKENS);
  if (!reply) return std::unexpected(std::move(reply).error());
  // Providers that do not stream hand over the whole reply as a single token, so the sink receives
  // the text in either case.
  if (answers_in_one_piece(provider->kind)) on_token(*reply);

  // Appended to the conversation as it stands now, not as it was read
  // above: a send that overlapped this one keeps its exchange too.
  const auto lock = lock_chat_file(*path);
  auto stored = read_locked(*path);
  if (!stored) return std::unexpected(std::move(stored).error());
  // The two flags are joined with "or", so a send that began before the transcript was seeded
  // cannot clear the mark left by an overlapping one.
  stored->transcript_seeded = stored->transcript_seeded || block.seeded;
  stored->messages.push_back(std::move(asked));
  stored->messages.push_back(ChatMsg{"assistant", *reply, now_ms(), std::nullopt});
  // The cursor never moves back: with 90000 stored, a slower send ending at 60000 leaves 90000.
  stored->transcript_cursor_ms = std::max(stored->transcript_cursor_ms, request.tail_end_ms);
  if (auto written = write_locked(*path, *stored); !written) return std::unexpected(std::move(written).error());
  // The reply was copied into the stored message above, so it can be moved out here.
  return LiveChatSendResponse{std::move(*reply), std::move(*stored)};
}

// With a content key the read goes straight ahead. Without one, the folder's own key must be
// available, and a refused id is then reported as a locked vault and not as an invalid id.
AppResult<CallChat> live_chat_load(const AiEnv& env, std::string_view session_id) {
  if (!sealfile::has_content_key()) {
    // Without a content key only a folder whose key is at hand can be read.
    if (!call_chat_path(*env.state, session_id)) return std::unexpected(AppError::vault_locked());
    if (!sealfile::session_key_for_folder(foundation::session_dir(env.state->profile_dir(), session_id))) {
      return std::unexpected(AppError::vault_locked());
    }
  }
  return read_call_chat(*env.state, session_id);
}

AppResult<void> live_chat_delete(const foundation::AppState& state, std::string_view session_id) {
  auto path = call_chat_path(state, session_id);
  if (!path) return std::unexpected(std::move(path).error());
  const auto lock = lock_chat_file(*path);
  auto removed = syncsafe::syncsafe_remove_file(*path);
  // A chat that was never written, or is already gone, counts as deleted, so the call can be
  // repeated. A send still waiting for its reply then finds no file and starts a new conversation
  // with just its own exchange.
  if (!removed && !removed.error().is(std::errc::no_such_file_or_directory)) {
    return std::unexpected(AppError::config("delete call-chat: " + removed.error().to_string()));
  }
  return {};
}

}  // namespace tavik::assistants
