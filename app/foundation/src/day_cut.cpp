#include "day_cut.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_set>
#include <vector>

#include "log_kinds.h"

namespace tavik::foundation {

namespace {

// The target of the lines the day file writes about itself.
constexpr std::string_view OWN_TARGET = "log";
constexpr std::string_view GAP_BEGINS = "log: lines of this day were dropped from here to keep its file under ";
constexpr std::string_view GAP_BEGINS_REST = "; the first warning or error of each kind among them follows";
constexpr std::string_view GAP_ENDS = " lines in all were dropped between the day's first lines and this one";
constexpr std::string_view RUN_BEGINS = "log: this run's lines begin here";
constexpr std::string_view LEFT_OUT = " records were left out here: ";

// The line of `text` that starts at `from`, with its line feed (the last
// line may have none).
std::string_view line_at(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from + 1);
}

// One of the log's own lines: it begins with its time stamp, which a
// record's later lines never do once guard_own_lines has indented them.
std::optional<DayLine> read_own_line(std::string_view line) {
  if (line.empty() || line.front() < '0' || line.front() > '9') return std::nullopt;
  const auto read = read_day_line(line);
  if (!read || read->target != OWN_TARGET) return std::nullopt;
  return read;
}

// The count an end-of-gap message gives; none for any other message.
std::optional<std::uint64_t> gap_end_count(std::string_view message) {
  if (!message.starts_with("log: ")) return std::nullopt;
  const std::string_view rest = message.substr(5);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  if (error != std::errc() || std::string_view(end, rest.data() + rest.size()) != GAP_ENDS) return std::nullopt;
  return count;
}

// The count a left-out line gives; none for any other message.
std::optional<std::uint64_t> left_out_count(std::string_view message) {
  if (!message.starts_with("log: ")) return std::nullopt;
  const std::string_view rest = message.substr(5);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  if (error != std::errc() || !std::string_view(end, rest.data() + rest.size()).starts_with(LEFT_OUT)) {
    return std::nullopt;
  }
  return count;
}

bool keeps_kind(std::string_view line) {
  const auto read = read_day_line(line);
  return read && (read->level == base::LogLevel::Warn || read->level == base::LogLevel::Error);
}

std::string kind_of(std::string_view line) {
  const auto read = read_day_line(line);
  return read ? log_kind(read->level, read->target, read->message) : std::string(line);
}

// A line of the file, or an earlier cut's gap: its first line, the
// warnings it kept and the count of its last line.
struct Item {
  std::string_view line;
  bool gap = false;
  bool run_begins = false;
  std::vector<std::string_view> kept;
  std::uint64_t count = 0;
  // The records a left-out line counts: dropped, it adds them to its gap.
  std::uint64_t left_out = 0;
  bool keep = false;
};

// A line of the day's, marking a run's beginning or not.
Item day_line(std::string_view line, const std::optional<DayLine>& own) {
  Item item;
  item.line = line;
  item.run_begins = own && own->message.starts_with(RUN_BEGINS);
  if (own) item.left_out = left_out_count(own->message).value_or(0);
  return item;
}

std::vector<Item> read_items(std::string_view text) {
  std::vector<Item> items;
  // A gap's first line and what followed it, until its last line shows.
  std::optional<Item> open_gap;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = line_at(text, at);
    at += line.size();
    const auto own = read_own_line(line);
    if (open_gap) {
      if (const auto count = own ? gap_end_count(own->message) : std::nullopt) {
        open_gap->count = *count;
        items.push_back(std::move(*open_gap));
        open_gap.reset();
      } else {
        open_gap->kept.push_back(line);
      }
      continue;
    }
    if (own && own->message.starts_with(GAP_BEGINS)) {
      open_gap = Item();
      open_gap->line = line;
      open_gap->gap = true;
      continue;
    }
    items.push_back(day_line(line, own));
  }
  // A gap without its last line (a file cut short): what followed its
  // first line is read as the day's lines.
  if (open_gap) {
    items.push_back(day_line(open_gap->line, std::nullopt));
    for (const std::string_view line : open_gap->kept) items.push_back(day_line(line, read_own_line(line)));
  }
  return items;
}

// The lines from `from` that a head of `budget` bytes holds: up to an
// earlier gap or the next run.
std::pair<std::size_t, std::uint64_t> head_from(const std::vector<Item>& items, std::size_t from,
                                                std::uint64_t budget) {
  std::uint64_t bytes = 0;
  std::size_t at = from;
  while (at < items.size() && !items[at].gap && (at == from || !items[at].run_begins) &&
         bytes + items[at].line.size() <= budget) {
    bytes += items[at].line.size();
    ++at;
  }
  return {at, bytes};
}

void mark_kept(std::vector<Item>& items, const DayCutBudget& budget) {
  std::vector<std::size_t> runs;
  for (std::size_t at = 1; at < items.size(); ++at) {
    if (items[at].run_begins) runs.push_back(at);
  }
  const auto keep = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) items[at].keep = true;
  };
  keep(0, head_from(items, 0, budget.head_bytes).first);
  std::uint64_t runs_bytes = 0;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    const auto [end, bytes] = head_from(items, *run, budget.run_head_bytes);
    if (runs_bytes + bytes > budget.run_heads_bytes) break;
    runs_bytes += bytes;
    keep(*run, end);
  }
  std::uint64_t tail = 0;
  for (std::size_t at = items.size(); at-- > 0;) {
    if (items[at].gap || tail + items[at].line.size() > budget.tail_bytes) break;
    tail += items[at].line.size();
    items[at].keep = true;
  }
}

}  // namespace

DayCutBudget DayCutBudget::of(std::uint64_t per_day_bytes) {
  return {.head_bytes = per_day_bytes / 8,
          .run_head_bytes = per_day_bytes / 128,
          .run_heads_bytes = per_day_bytes / 16,
          .kept_bytes = per_day_bytes / 16,
          .tail_bytes = per_day_bytes / 4,
          .bound_bytes = per_day_bytes};
}

std::string log_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1ull << 20;
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

std::string run_begins_line(const LocalTimestamp& ts, long process_id) {
  return format_log_line(ts, base::LogLevel::Info, OWN_TARGET, fmt::format("{} (process {})", RUN_BEGINS, process_id));
}

std::string left_out_line(const LocalTimestamp& ts, std::uint64_t count, std::string_view why) {
  return format_log_line(ts, base::LogLevel::Warn, OWN_TARGET, fmt::format("log: {}{}{}", count, LEFT_OUT, why)) +
         '\n';
}

std::string guard_own_lines(std::string message) {
  if (message.find('\n') == std::string::npos) return message;
  std::string guarded;
  guarded.reserve(message.size() + 16);
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = message.find('\n', at);
    if (end == std::string::npos) {
      guarded.append(message, at);
      return guarded;
    }
    guarded.append(message, at, end - at + 1);
    at = end + 1;
    if (read_own_line(line_at(message, at))) guarded += "  ";
  }
}

std::string cut_day_text(std::string_view text, const DayCutBudget& budget, const LocalTimestamp& ts) {
  std::vector<Item> items = read_items(text);
  mark_kept(items, budget);
  if (std::ranges::all_of(items, [](const Item& item) { return item.gap || item.keep; })) return std::string(text);

  std::string out;
  out.reserve(std::min<std::uint64_t>(text.size(), budget.bound_bytes / 2 + (64u << 10)));
  const auto put = [&](std::string_view line) {
    out += line;
    if (!line.ends_with('\n')) out += '\n';
  };
  struct OpenGap {
    bool open = false;
    std::optional<std::string_view> first;
    std::vector<std::string_view> kept;
    std::uint64_t dropped = 0;
  } gap;
  const auto close_gap = [&] {
    if (!gap.open) return;
    if (gap.first) {
      put(*gap.first);
    } else {
      put(format_log_line(ts, base::LogLevel::Warn, OWN_TARGET,
                          fmt::format("{}{}{}", GAP_BEGINS, log_size_text(budget.bound_bytes), GAP_BEGINS_REST)));
    }
    for (const std::string_view line : gap.kept) put(line);
    put(format_log_line(ts, base::LogLevel::Warn, OWN_TARGET, fmt::format("log: {}{}", gap.dropped, GAP_ENDS)));
    gap = {};
  };

  std::unordered_set<std::string> kinds;
  std::uint64_t kept_bytes = 0;
  // A flood is one kind line after line: the kind of the line before is
  // known without a look-up.
  std::string last_kind;
  for (const Item& item : items) {
    if (item.keep) {
      close_gap();
      put(item.line);
      continue;
    }
    if (item.gap) {
      // An earlier gap next to lines dropped now becomes one gap with them.
      if (!gap.open) gap.first = item.line;
      gap.open = true;
      for (const std::string_view line : item.kept) {
        if (kept_bytes + line.size() > budget.kept_bytes) {
          ++gap.dropped;
          continue;
        }
        kinds.insert(kind_of(line));
        gap.kept.push_back(line);
        kept_bytes += line.size();
      }
      gap.dropped += item.count;
      last_kind.clear();
      continue;
    }
    gap.open = true;
    if (item.left_out > 0) {
      gap.dropped += item.left_out;
      continue;
    }
    if (kept_bytes + item.line.size() <= budget.kept_bytes && keeps_kind(item.line)) {
      std::string kind = kind_of(item.line);
      if (kind != last_kind && kinds.insert(kind).second) {
        gap.kept.push_back(item.line);
        kept_bytes += item.line.size();
        last_kind = std::move(kind);
        continue;
      }
      last_kind = std::move(kind);
    }
    ++gap.dropped;
  }
  close_gap();
  return out;
}

}  // namespace tavik::foundation
