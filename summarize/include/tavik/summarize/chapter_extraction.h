#pragma once
// Divides a meeting transcript ("[HH:MM:SS]" before every speaker turn)
// into a short ordered list of chapters by asking the model for the tool
// CHAPTERS_TOOL_NAME. A transcript that does not fit the model's context is
// cut into windows asked one after another, each with its share of the
// meeting's allowance of twelve chapters. Every chapter returned starts at a
// stamp that occurs in the transcript ("[" start_hms "]"); the list is in
// time order with no two neighbours on the same stamp text. The list is not
// cut to twelve: several windows may give more.
//
// An empty list is a success: a blank transcript, a transcript with no turn
// to window, or a reply whose stamps are all invented.
//
// Thread contract: blocks the calling worker thread for every request; the
// backend is borrowed for the call; nothing is kept between calls.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/summarize/chapters.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize {

inline constexpr std::string_view CHAPTERS_TOOL_NAME = "emit_chapters";
// Chapters a whole meeting may have; windows share it, rounded up.
inline constexpr std::size_t MEETING_CHAPTER_ALLOWANCE = 12;

// Where a window stands, said to the model only when there are two or more.
struct WindowFraming {
  std::size_t part = 1;  // from 1
  std::size_t total = 1;
  std::size_t max_chapters = MEETING_CHAPTER_ALLOWANCE;
};

std::string_view chapters_system_prompt();
json::Value chapters_schema();

// "This is part P of T of the meeting. Emit at most N chapters for this
// part.\n\n" when framed, then the window, escaped, inside the transcript
// fence (no line feed after the closing tag).
std::string frame_window_part(std::string_view window_text, const std::optional<WindowFraming>& framing);

// Fails with ContextTooSmall when the context leaves under 1000 tokens for
// transcript text, with Parse "chapters payload: ..." for a reply that does
// not read, and with the backend's failure of any window unchanged.
std::expected<std::vector<Chapter>, SummarizeError> extract_chapters(const ChatBackend& backend,
                                                                     std::string_view transcript,
                                                                     std::optional<std::uint32_t> context_tokens);

}  // namespace tavik::summarize
