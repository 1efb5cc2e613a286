#include "day_cut.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <unordered_set>
#include <vector>

#include "log_kinds.h"

namespace tavik::foundation {

namespace {

// The target of the lines the day file writes about itself.
constexpr std::string_view GAP_TARGET = "log";
constexpr std::string_view GAP_BEGINS = "log: lines of this day were dropped from here to keep its file under ";
constexpr std::string_view GAP_BEGINS_REST = "; the first warning or error of each kind among them follows";
constexpr std::string_view GAP_ENDS = " lines in all were dropped between the day's first lines and this one";

// The line of `text` that starts at `from`, with its line feed (the last
// line may have none).
std::string_view line_at(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from + 1);
}

bool is_gap_begin(std::string_view line) {
  const auto read = read_day_line(line);
  return read && read->target == GAP_TARGET && read->message.starts_with(GAP_BEGINS);
}

// The count an end-of-gap line gives; none for any other line.
std::optional<std::uint64_t> gap_end_count(std::string_view line) {
  const auto read = read_day_line(line);
  if (!read || read->target != GAP_TARGET || !read->message.starts_with("log: ")) return std::nullopt;
  const std::string_view rest = read->message.substr(5);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  if (error != std::errc() || std::string_view(end, rest.data() + rest.size()) != GAP_ENDS) return std::nullopt;
  return count;
}

// Where an earlier cut's gap begins: the start of its first line.
std::optional<std::size_t> earlier_gap(std::string_view text) {
  const std::string needle = fmt::format("] {}", GAP_BEGINS);
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const std::size_t line_start = at == 0 ? 0 : text.rfind('\n', at) + 1;
    if (is_gap_begin(line_at(text, line_start))) return line_start;
  }
  return std::nullopt;
}

bool keeps_kind(std::string_view line) {
  const auto read = read_day_line(line);
  return read && (read->level == base::LogLevel::Warn || read->level == base::LogLevel::Error);
}

std::string kind_of(std::string_view line) {
  const auto read = read_day_line(line);
  return read ? log_kind(read->level, read->target, read->message) : std::string(line);
}

}  // namespace

DayCutBudget DayCutBudget::of(std::uint64_t per_day_bytes) {
  return {.head_bytes = per_day_bytes / 8,
          .kept_bytes = per_day_bytes / 16,
          .tail_bytes = per_day_bytes / 4,
          .bound_bytes = per_day_bytes};
}

std::string log_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1ull << 20;
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

std::string cut_day_text(std::string_view text, const DayCutBudget& budget, const LocalTimestamp& ts) {
  std::string_view head;
  std::string_view body;
  std::optional<std::string_view> gap_begin;
  std::vector<std::string_view> kept;
  std::uint64_t dropped = 0;
  std::uint64_t kept_bytes = 0;

  if (const auto gap = earlier_gap(text)) {
    head = text.substr(0, *gap);
    gap_begin = line_at(text, *gap);
    std::size_t at = *gap + gap_begin->size();
    bool ended = false;
    while (at < text.size() && !ended) {
      const std::string_view line = line_at(text, at);
      at += line.size();
      if (const auto count = gap_end_count(line)) {
        dropped = *count;
        ended = true;
      } else {
        kept.push_back(line);
        kept_bytes += line.size();
      }
    }
    // A gap without its end (a file cut short): what followed its first
    // line is read as the day's lines.
    if (!ended) {
      kept.clear();
      kept_bytes = 0;
      at = *gap + gap_begin->size();
    }
    body = text.substr(at);
  } else {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::string_view line = line_at(text, at);
      if (at + line.size() > budget.head_bytes) break;
      at += line.size();
    }
    head = text.substr(0, at);
    body = text.substr(at);
  }

  // The newest whole lines that fit.
  std::size_t tail_from = body.size() > budget.tail_bytes ? body.size() - budget.tail_bytes : 0;
  if (tail_from > 0 && body[tail_from - 1] != '\n') {
    const std::size_t end = body.find('\n', tail_from);
    tail_from = end == std::string_view::npos ? body.size() : end + 1;
  }
  const std::string_view gone = body.substr(0, tail_from);
  if (gone.empty()) return std::string(text);

  std::unordered_set<std::string> kinds;
  for (const std::string_view line : kept) kinds.insert(kind_of(line));
  // A flood is one kind line after line: the kind of the line before is
  // known without a look-up.
  std::string last_kind;
  for (std::size_t at = 0; at < gone.size();) {
    const std::string_view line = line_at(gone, at);
    at += line.size();
    if (kept_bytes + line.size() <= budget.kept_bytes && keeps_kind(line)) {
      std::string kind = kind_of(line);
      if (kind != last_kind && kinds.insert(kind).second) {
        kept.push_back(line);
        kept_bytes += line.size();
        last_kind = std::move(kind);
        continue;
      }
      last_kind = std::move(kind);
    }
    ++dropped;
  }

  std::string out;
  out.reserve(head.size() + kept_bytes + (body.size() - tail_from) + 512);
  out += head;
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (gap_begin) {
    out += *gap_begin;
    if (!gap_begin->ends_with('\n')) out += '\n';
  } else {
    out += format_log_line(ts, base::LogLevel::Warn, GAP_TARGET,
                           fmt::format("{}{}{}", GAP_BEGINS, log_size_text(budget.bound_bytes), GAP_BEGINS_REST));
    out += '\n';
  }
  for (const std::string_view line : kept) {
    out += line;
    if (!line.ends_with('\n')) out += '\n';
  }
  out += format_log_line(ts, base::LogLevel::Warn, GAP_TARGET, fmt::format("log: {}{}", dropped, GAP_ENDS));
  out += '\n';
  out += body.substr(tail_from);
  return out;
}

}  // namespace tavik::foundation
