/*
 * Holds the pure text side of logging: the level that applies to a target, local timestamps, the
 * line layouts for file and stderr, the log file's name, and a filter for known Metal messages. An
 * instant is first broken into a LocalTimestamp, which the formatting functions then share. The
 * line functions add no newline.
 */
#include "tavik/foundation/logging.h"

#include <ctime>

#include <fmt/format.h>

namespace tavik::foundation {

namespace {

constexpr std::size_t TAG_MAX_CHARS = 24;

std::string_view trim_white(std::string_view text) {
  constexpr std::string_view WHITE = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(WHITE);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(WHITE);
  return text.substr(first, last - first + 1);
}

}  // namespace

// The first cap in the table that covers the target decides, so order matters where caps overlap.
// A cap on "a::b" covers "a::b" and "a::b::c", but not "a::bc". The smaller enumerator of cap and
// base level is returned.
base::LogLevel file_level_for_target(std::string_view target, base::LogLevel base_level) {
  for (const LogTargetCap& cap : LOG_TARGET_CAPS) {
    const bool covered = target == cap.target ||
                         (target.size() > cap.target.size() + 2 && target.starts_with(cap.target) &&
                          target.substr(cap.target.size(), 2) == "::");
    if (covered) return std::min(cap.cap, base_level);
  }
  return base_level;
}

LocalTimestamp to_local_timestamp(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto ms_total = floor<milliseconds>(instant.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms_total / 1000);
  int millis = static_cast<int>(ms_total % 1000);
  // Division rounds toward zero, so instants before 1970 need a borrow: -1 ms gives second 0 and
  // -1 ms, corrected to second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return LocalTimestamp{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis};
}

std::string format_local_timestamp(const LocalTimestamp& ts) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                     ts.second, ts.millisecond);
}

std::string format_local_date(const LocalTimestamp& ts) {
  return fmt::format("{:04}-{:02}-{:02}", ts.year, ts.month, ts.day);
}

std::string format_log_line(const LocalTimestamp& ts, base::LogLevel level, std::string_view target,
                            std::string_view message) {
  // Level names shorter than five characters are padded, so that the targets line up in the file.
  return fmt::format("{} [{:<5} {}] {}", format_local_timestamp(ts), base::log_level_name(level), target, message);
}

std::string format_stderr_line(base::LogLevel level, std::string_view target, std::string_view message) {
  return fmt::format("[{} {}] {}", base::log_level_name(level), target, message);
}

// "Büro-PC 2" becomes "b-ro-pc-2". A missing or empty host gives "unknown-machine", and one with
// no ASCII letter or digit gives "host", so the tag is never empty.
std::string machine_log_tag(const std::optional<std::string>& host) {
  const std::string_view source = host && !host->empty() ? std::string_view(*host) : "unknown-machine";
  std::string mapped;
  for (const char c : source) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      mapped += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      mapped += c;
    } else if ((byte & 0xC0) != 0x80) {
      // One "-" per character: continuation bytes of a UTF-8 character
      // belong to the "-" its lead byte produced.
      mapped += '-';
    }
  }
  const std::size_t first = mapped.find_first_not_of('-');
  if (first == std::string::npos) return "host";
  const std::size_t last = mapped.find_last_not_of('-');
  std::string tag = mapped.substr(first, last - first + 1);
  // Only ASCII is left by now, so cutting by bytes cannot split a character.
  if (tag.size() > TAG_MAX_CHARS) tag.resize(TAG_MAX_CHARS);
  return tag;
}

// The "tavik-" start and ".log" ending must agree with is_our_log_name in log_files.cpp; otherwise
// these files would drop out of the folder's total and never be cleared away.
std::string log_file_name(std::string_view tag, std::string_view local_date) {
  return fmt::format("tavik-{}-{}.log", tag, local_date);
}

bool is_ggml_metal_noise(std::string_view message) {
  const std::string_view trimmed = trim_white(message);
  // The first message must match whole, apart from outer white space; the second may stand
  // anywhere in the text.
  return trimmed == "ggml_metal_library_init_from_source: error compiling source" ||
         trimmed.find("the tensor API is not supported in this environment") != std::string_view::npos;
}

}  // namespace tavik::foundation
