#pragma once
// The one event that tells the windows that the library changed:
// "library:changed" {kind, session_id}. Sending it first empties the
// listing cache, so the next listing is fresh even when no window heard it.
//
//   emit_library_changed(sender, LibraryChangeKind::Updated, session_id);
//   emit_library_changed(sender, LibraryChangeKind::Updated, "");   // several sessions
//
// Thread contract: any thread; it runs on the caller's thread and holds no
// lock of its own across the send.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tavik::library {

// In this order (0 to 3).
enum class LibraryChangeKind : std::uint8_t { Added, Updated, Finalized, Deleted };

// "added", "updated", "finalized", "deleted".
std::string_view library_change_kind_name(LibraryChangeKind kind);
// "Added", "Updated", "Finalized", "Deleted": the form the log shows.
std::string_view library_change_kind_log_name(LibraryChangeKind kind);

// Sends one event with its payload (JSON text) to every window and the back
// end's listeners; the error text when it could not. The application shell
// supplies it (its event hub).
using EventSender = std::function<std::expected<void, std::string>(std::string_view event, std::string payload_json)>;

inline constexpr std::string_view LIBRARY_CHANGED_EVENT = "library:changed";

// The payload: {"kind":...,"session_id":...}.
std::string library_changed_payload(LibraryChangeKind kind, std::string_view session_id);

// Empties the listing cache, then sends the event. A failed send (or no
// sender) is logged as a warning under "library_events" and otherwise
// ignored; the caller never sees it.
void emit_library_changed(const EventSender& send, LibraryChangeKind kind, std::string_view session_id);

}  // namespace tavik::library
