#include "nonce_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "nonce_journal.h"
#include "tavik/base/try.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;

// What a journal may hold beyond what it is folded at: the line appended
// after it outgrew its file, and the base a whole write adds before it
// replaces the journal.
constexpr std::uint64_t JOURNAL_SLACK_BYTES = 64 * 1024;

// The most the journal of a nonce file of `file_bytes` holds. A larger one
// was not written by this program (it is folded into the file once it
// outgrows both), and is not read further than that: a hostile journal
// makes the process hold no more than its file does.
std::uint64_t journal_limit(std::uint64_t file_bytes) {
  return std::max(JOURNAL_BYTES_BEFORE_REWRITE, file_bytes) + JOURNAL_SLACK_BYTES;
}

// Names tried for the copy of a damaged file: ".unreadable-1" onwards.
constexpr int MAX_ASIDE_NAMES = 1000;

Path aside_name(const Path& path, int n) {
  Path aside = path;
  aside += fmt::format(".unreadable-{}", n);
  return aside;
}

// The ".unreadable-N" copies set aside of the file at `path`.
std::vector<Path> set_aside_copies(const Path& path) {
  const std::string prefix = path.filename().string() + ".unreadable-";
  std::vector<Path> copies;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; })) {
      copies.push_back(it->path());
    }
  }
  return copies;
}

// The copy an earlier attempt made: the ".unreadable-N" name that is the
// same file as the path.
std::optional<Path> earlier_copy(const Path& path, const std::vector<Path>& copies) {
  std::error_code error;
  if (std::filesystem::hard_link_count(path, error) < 2 || error) return std::nullopt;
  for (const Path& copy : copies) {
    if (std::filesystem::equivalent(path, copy, error)) return copy;
  }
  return std::nullopt;
}

// A second name for the damaged file, the first free one; the path keeps
// the file until the fresh record replaces it. The copies of earlier
// damage go once it has one: one copy of each file stays.
base::IoResult<Path> keep_aside(const Path& path) {
  const std::vector<Path> copies = set_aside_copies(path);
  std::optional<Path> aside = earlier_copy(path, copies);
  base::IoError last = base::IoError::custom(std::errc::file_exists, "no free name");
  for (int n = 1; !aside && n <= MAX_ASIDE_NAMES; ++n) {
    const Path name = aside_name(path, n);
    auto linked = syncsafe::syncsafe_hard_link(path, name);
    if (linked) {
      aside = name;
    } else if (!linked.error().is(std::errc::file_exists)) {
      return std::unexpected(linked.error());
    } else {
      last = linked.error();
    }
  }
  if (!aside) return std::unexpected(last);
  for (const Path& copy : copies) {
    if (copy != *aside) (void)syncsafe::syncsafe_remove_file(copy);
  }
  return *aside;
}

NonceFile unreadable(std::string error) {
  return {.state = NonceFileState::Unreadable,
          .nonces = {},
          .error = std::move(error),
          .damaged = {},
          .needs_rewrite = false,
          .file_bytes = 0,
          .journal_bytes = 0};
}

}  // namespace

FileStamp stamp_of(const Path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {.exists = true,
          .device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          .changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

Path nonce_journal_path(const Path& path) {
  Path journal = path;
  journal += ".journal";
  return journal;
}

std::uint64_t nonce_file_limit(std::size_t paired_devices) {
  // A phone's key and brackets beside its nonces' share.
  constexpr std::uint64_t DEVICE_SLACK_BYTES = 1024;
  return (static_cast<std::uint64_t>(paired_devices) + 1) * (MAX_NONCE_RECORD_BYTES_PER_DEVICE + DEVICE_SLACK_BYTES) +
         JOURNAL_SLACK_BYTES;
}

NonceFile read_nonce_file(const Path& path, std::uint64_t file_limit) {
  const Path journal = nonce_journal_path(path);
  auto read = syncsafe::syncsafe_read_at_most(path, file_limit);
  const bool file_missing = !read && read.error().is(std::errc::no_such_file_or_directory);
  if (!read && !file_missing) return unreadable(read.error().to_string());
  if (read && !*read) {
    return {.state = NonceFileState::Damaged,
            .nonces = {},
            .error = fmt::format("it holds more than the {} bytes its paired phones allow", file_limit),
            .damaged = path,
            .needs_rewrite = false,
            .file_bytes = file_limit,
            .journal_bytes = 0};
  }
  std::optional<std::string> file_bytes;
  if (read) file_bytes = std::move(**read);
  const std::uint64_t limit = journal_limit(file_bytes ? file_bytes->size() : 0);
  auto journal_bytes = syncsafe::syncsafe_read_at_most(journal, limit);
  const bool journal_missing = !journal_bytes && journal_bytes.error().is(std::errc::no_such_file_or_directory);
  if (!journal_bytes && !journal_missing) {
    return unreadable(fmt::format("its journal: {}", journal_bytes.error().to_string()));
  }
  if (file_missing && journal_missing) return {};
  if (journal_bytes && !*journal_bytes) {
    return {.state = NonceFileState::Damaged,
            .nonces = {},
            .error = fmt::format("its journal holds more than the {} bytes its file allows", limit),
            .damaged = journal,
            .needs_rewrite = false,
            .file_bytes = file_bytes ? file_bytes->size() : 0,
            .journal_bytes = limit};
  }

  NonceFile found{.state = NonceFileState::Read,
                  .nonces = {},
                  .error = {},
                  .damaged = {},
                  .needs_rewrite = false,
                  .file_bytes = file_bytes ? file_bytes->size() : 0,
                  .journal_bytes = journal_bytes ? (*journal_bytes)->size() : 0};
  NonceSet file;
  if (file_bytes) {
    auto parsed = parse_nonce_set(*file_bytes);
    if (!parsed) {
      found.state = NonceFileState::Damaged;
      found.error = parsed.error().to_string();
      found.damaged = path;
      return found;
    }
    file = std::move(*parsed);
  }
  if (journal_missing) {
    // A record an older version wrote: the file alone, with what it says
    // of its generation and loss.
    found.nonces = std::move(file);
    found.needs_rewrite = true;
    return found;
  }
  auto reading = detail::read_journal(**journal_bytes, file_bytes ? std::string_view(*file_bytes) : std::string_view{},
                                      NonceSet{.seen = std::move(file.seen), .lost_at_unix = {}, .generation = 0});
  if (!reading) {
    found.state = NonceFileState::Damaged;
    found.error = std::move(reading.error());
    found.damaged = journal;
    return found;
  }
  found.nonces = std::move(reading->nonces);
  if (!reading->matched) {
    found.state = NonceFileState::Unmatched;
    found.error = file_missing ? "it is missing, though its journal stands" : "it is not the file its journal extends";
    return found;
  }
  found.needs_rewrite = reading->torn;
  return found;
}

namespace {

// What the journal holds before a whole write replaces the record: its
// whole lines, or the base of an older version's file; empty when nothing
// stands at the paths.
std::expected<std::string, std::string> standing_lines(const Path& path) {
  const std::uint64_t limit = journal_limit(static_cast<std::uint64_t>(std::max<off_t>(stamp_of(path).size, 0)));
  auto journal = syncsafe::syncsafe_read_at_most(nonce_journal_path(path), limit);
  if (journal && !*journal) return std::unexpected(fmt::format("its journal holds more than {} bytes", limit));
  if (journal) return std::string(detail::whole_lines(**journal));
  if (!journal.error().is(std::errc::no_such_file_or_directory)) {
    return std::unexpected(fmt::format("its journal cannot be read ({})", journal.error().to_string()));
  }
  auto file = syncsafe::syncsafe_read(path);
  if (!file) {
    if (file.error().is(std::errc::no_such_file_or_directory)) return std::string{};
    return std::unexpected(fmt::format("it cannot be read ({})", file.error().to_string()));
  }
  auto parsed = parse_nonce_set(*file);
  if (!parsed) return std::string{};
  return detail::journal_base_line(*file, parsed->generation, parsed->lost_at_unix);
}

std::expected<void, std::string> replace(const Path& path, std::string_view text, std::string_view what) {
  if (auto written = syncsafe::syncsafe_write_atomic(path, text); !written) {
    return std::unexpected(fmt::format("{} could not be written ({})", what, written.error().to_string()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_nonce_record(const Path& path, const NonceSet& record, FoundRecord found) {
  auto text = serialize_nonce_set(record);
  if (!text) return std::unexpected(text.error().to_string());
  const Path journal = nonce_journal_path(path);
  const std::string base = detail::journal_base_line(*text, record.generation, record.lost_at_unix);
  if (found == FoundRecord::Kept) {
    auto standing = standing_lines(path);
    if (!standing) return std::unexpected(std::move(standing.error()));
    // The new file's base goes in before the file: whichever file a stop
    // leaves at the path, a base names it.
    if (!standing->empty()) TRY(replace(journal, *standing + base, "the journal"));
  }
  TRY(replace(path, *text, "the record"));
  return replace(journal, base, "the journal");
}

base::IoResult<void> append_nonce(const Path& path, std::string_view device_id, std::string_view nonce,
                                  syncsafe::AppendOut out) {
  return syncsafe::syncsafe_append_existing(nonce_journal_path(path), detail::journal_entry_line(device_id, nonce), out);
}

base::IoResult<void> flush_nonce_journal(const Path& path) { return flush_if_present(nonce_journal_path(path)); }

base::IoResult<void> flush_if_present(const Path& path) {
  auto file = syncsafe::syncsafe_open(path);
  if (!file) {
    if (file.error().is(std::errc::no_such_file_or_directory)) return {};
    return std::unexpected(file.error());
  }
  return file->sync();
}

std::expected<Path, std::string> replace_damaged_nonce_file(const Path& path, const Path& damaged,
                                                            const NonceSet& fresh) {
  auto aside = keep_aside(damaged);
  if (!aside) return std::unexpected(fmt::format("it could not be kept aside ({})", aside.error().to_string()));
  if (auto written = write_nonce_record(path, fresh, FoundRecord::Replaced); !written) {
    return std::unexpected(written.error());
  }
  return std::move(*aside);
}

}  // namespace tavik::sync
