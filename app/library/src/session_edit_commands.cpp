/*
 * Runs the truncate and split edits of a session through caller-supplied hooks and returns the
 * outcome as JSON text. Both commands take the same path: refuse when the edit hook is unset, run
 * the edit, remove the live name overlays, run the integrity check, announce the change, then
 * serialize the result. A failed edit returns its error before the follow-up steps, so nothing is
 * removed, checked or announced for it.
 */
#include "tavik/library/session_edit_commands.h"

#include "tavik/finalize/finalize_cascade.h"

namespace tavik::library {

using foundation::AppError;

const json::Record<TruncateResult>& json_record(json::Tag<TruncateResult>) {
  using R = TruncateResult;
  // Built on the first call and shared afterwards. The quoted strings are the member names in the
  // JSON, so changing one changes what the receiver of the result must look for.
  static const json::Record<R> record("TruncateResult", {
                                                            json::field<&R::chunks_removed>("chunks_removed"),
                                                            json::field<&R::chunks_kept>("chunks_kept"),
                                                            json::field<&R::duration_seconds>("duration_seconds"),
                                                            json::field<&R::untrimmed_logs>("untrimmed_logs"),
                                                        });
  return record;
}

const json::Record<SplitResult>& json_record(json::Tag<SplitResult>) {
  using R = SplitResult;
  static const json::Record<R> record("SplitResult", {
                                                         json::field<&R::new_session_id>("new_session_id"),
                                                         json::field<&R::chunks_moved>("chunks_moved"),
                                                         json::field<&R::chunks_kept>("chunks_kept"),
                                                         json::field<&R::untrimmed_logs>("untrimmed_logs"),
                                                     });
  return record;
}

namespace {

// A result that cannot be serialized becomes a config error. At that point the edit has been made
// and announced, so this error does not mean the session is unchanged.
template <class Record>
std::expected<std::string, AppError> written(const Record& record) {
  auto text = json::write(record);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

// The hook is optional and its outcome is not looked at here: the check cannot turn a finished
// edit into an error.
void check(const SessionEditHooks& hooks, std::string_view session_id) {
  if (hooks.check_integrity) hooks.check_integrity(session_id);
}

// Without the folder hook there is no path to work on, and the step is skipped.
void remove_live_overlays(const SessionEditHooks& hooks, std::string_view session_id) {
  if (hooks.session_dir) finalize::remove_live_names_overlays(hooks.session_dir(session_id));
}

}  // namespace

std::expected<std::string, AppError> truncate_session_command(const SessionEditHooks& hooks, const EventSender& send,
                                                              std::string_view session_id, std::uint64_t cut_ms) {
  if (!hooks.truncate_after) return std::unexpected(AppError::config(std::string(EDITING_UNAVAILABLE_TEXT)));
  auto result = hooks.truncate_after(session_id, cut_ms);
  if (!result) return std::unexpected(std::move(result.error()));
  remove_live_overlays(hooks, session_id);
  check(hooks, session_id);
  emit_library_changed(send, LibraryChangeKind::Finalized, session_id);
  return written(*result);
}

std::expected<std::string, AppError> split_session_command(const SessionEditHooks& hooks, const EventSender& send,
                                                           std::string_view session_id, std::uint64_t cut_ms) {
  if (!hooks.split_at) return std::unexpected(AppError::config(std::string(EDITING_UNAVAILABLE_TEXT)));
  auto result = hooks.split_at(session_id, cut_ms);
  if (!result) return std::unexpected(std::move(result.error()));
  remove_live_overlays(hooks, session_id);
  check(hooks, session_id);
  // The check runs for both halves before either is announced. The overlays, by contrast, are
  // removed only from the session that was split.
  check(hooks, result->new_session_id);
  // The new session is announced as finalized too: it is as complete as
  // the one it came from.
  emit_library_changed(send, LibraryChangeKind::Finalized, session_id);
  emit_library_changed(send, LibraryChangeKind::Finalized, result->new_session_id);
  return written(*result);
}

}  // namespace tavik::library
