/*
 * Keeps a profile's tags in tags.json and answers the tag commands with JSON text. Changes run
 * under tags_write_lock: they read the file directly, edit that copy and write it back whole,
 * while listing and searching go through the cached load and take no lock. Use counts are worked
 * out from the library rows at listing time and are zeroed in the written file. Deleting a tag
 * leaves a tombstone and detaches the sessions first. The command functions at the end only wrap
 * the store functions and serialize their results.
 */
#include "tavik/library/tag_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "store_files.h"
#include "tavik/commands/tag_view_records.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/json_file_cache.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/record_changes.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/unicode_text.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<CreateTagRequest>& json_record(json::Tag<CreateTagRequest>) {
  using R = CreateTagRequest;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const json::Record<R> record("CreateTagRequest", {
                                                              json::field<&R::name>("name"),
                                                              json::field<&R::color_hex>("color_hex"),
                                                              json::field<&R::prompt_md>("prompt_md"),
                                                              json::field<&R::vocab_md>("vocab_md"),
                                                          });
  return record;
}

const json::Record<UpdateTagRequest>& json_record(json::Tag<UpdateTagRequest>) {
  using R = UpdateTagRequest;
  // The id picks the tag. The other fields may be absent, and update_tag_in_store then leaves the
  // stored value alone.
  static const json::Record<R> record("UpdateTagRequest", {
                                                              json::field<&R::id>("id"),
                                                              json::field<&R::name>("name"),
                                                              json::field<&R::color_hex>("color_hex"),
                                                              json::field<&R::prompt_md>("prompt_md"),
                                                              json::field<&R::vocab_md>("vocab_md"),
                                                          });
  return record;
}

namespace {

constexpr std::size_t VOCABULARY_CHARS = 2048;

// A vocabulary as the store keeps it: trimmed, at most 2048 characters,
// absent when blank.
std::optional<std::string> clip_vocabulary(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Trimming comes before the cut, so leading blanks do not use up the limit. The limit counts
  // characters, not bytes: 2048 two-byte letters are kept whole as 4096 bytes.
  const std::string_view trimmed = trim_white(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(first_chars(trimmed, VOCABULARY_CHARS));
}

// Blank text becomes absent; other text is returned as it came, outer white space included.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// Another tag already has this name under ASCII case folding.
bool name_taken(const TagsFile& file, std::string_view name, std::string_view except_id) {
  return std::any_of(file.tags.begin(), file.tags.end(),
                     [&](const Tag& tag) { return tag.id != except_id && ascii_case_equal(tag.name, name); });
}

// Goes to the file instead of through load_cached_json, so a change made under the lock starts
// from what is on disk.
std::expected<TagsFile, AppError> read_tags_direct(const fs::path& profile) {
  return commands::load_tags_file(tags_file_path(profile));
}

// Takes no lock itself. Its callers already hold tags_write_lock, and one thread must not lock a
// std::mutex twice.
std::expected<void, AppError> write_tags_file(const fs::path& profile, const TagsFile& file) {
  const std::string bytes = TRY(serialize_tags_file(file));
  TRY(write_store_file(tags_file_path(profile), bytes));
  return {};
}

std::expected<std::string, AppError> tag_json(const Tag& tag) {
  auto text = commands::serialize_tag_view(tag);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

std::expected<std::string, AppError> tags_json(const std::vector<Tag>& tags) {
  auto text = commands::serialize_tag_views(tags);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace

// One mutex serves all profiles in the process. It makes read, change and write a single step,
// without which two writers could each start from the same content and the later write would drop
// the earlier one.
std::mutex& tags_write_lock() {
  static std::mutex lock;
  return lock;
}

fs::path tags_file_path(const fs::path& profile) { return profile / "tags.json"; }

std::expected<TagsFile, AppError> load_tags(const fs::path& profile) {
  return load_cached_json<TagsFile>(tags_file_path(profile), &commands::load_tags_file);
}

std::expected<void, AppError> save_tags(const fs::path& profile, const TagsFile& file) {
  // The lock covers only the write, and `file` replaces the whole store. A change that builds on
  // the current content belongs in update_tags, which also reads under the lock.
  const std::lock_guard lock(tags_write_lock());
  return write_tags_file(profile, file);
}

// `change` runs with the lock held, so it must not call save_tags, update_tags or the create,
// update and delete functions here, which lock the same mutex. When it returns false its edits are
// dropped with the local copy and the result is false; true means the file was written.
std::expected<bool, AppError> update_tags(const fs::path& profile, const std::function<bool(TagsFile&)>& change) {
  const std::lock_guard lock(tags_write_lock());
  TagsFile file = TRY(read_tags_direct(profile));
  if (!change(file)) return false;
  TRY(write_tags_file(profile, file));
  return true;
}

std::expected<std::string, AppError> serialize_tags_file(const TagsFile& file) {
  // Sorting and zeroing work on a copy, so the caller's order and counts stay as they were.
  std::vector<Tag> tags = file.tags;
  std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.id < b.id; });
  json::Array written;
  for (Tag& tag : tags) {
    // The count is derived from the sessions, so the file's text must not vary with it.
    tag.use_count = 0;
    auto value = json::to_value(tag);
    if (!value) return std::unexpected(AppError::config(value.error().to_string()));
    // A tag without an update time is written without this key.
    if (!tag.updated_at_unix_seconds) value->as_object().erase("updated_at_unix_seconds");
    written.push_back(std::move(*value));
  }
  return write_store_object(file.extra, file.schema_version, "tags", std::move(written), file.deleted);
}

// Accepts "#" followed by three or six hex digits in either case: "#fA0" has size 4 and "#1a2b3c"
// size 7, while "#12345" has size 6 and is refused.
std::expected<void, AppError> validate_tag_color(std::string_view color) {
  // The empty check must come first, since front() and begin() + 1 below need at least one
  // character.
  if (color.empty() || color.front() != '#') return std::unexpected(AppError::config("color must start with #"));
  const bool hex = std::all_of(color.begin() + 1, color.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if ((color.size() == 4 || color.size() == 7) && hex) return {};
  return std::unexpected(AppError::config(fmt::format("invalid color hex: {}", color)));
}

std::expected<std::vector<Tag>, AppError> list_tags_by_use(const foundation::AppState& state) {
  TagsFile file = TRY(load_tags(state.profile_dir()));
  // Sessions per tag id. An id that no stored tag has is counted too but is not looked up later.
  std::map<std::string, std::uint32_t, std::less<>> counts;
  // A library that cannot be listed (the vault is locked) counts nothing.
  if (const auto rows = list_session_rows(state)) {
    for (const LibraryRow& row : *rows) {
      for (const std::string& id : row.tag_ids) ++counts[id];
    }
  }
  // Holds the lower-cased name beside its tag, so it is computed once per tag and not at each
  // comparison.
  struct Entry {
    Tag tag;
    std::string lowered;
  };
  std::vector<Entry> entries;
  entries.reserve(file.tags.size());
  for (Tag& tag : file.tags) {
    const auto count = counts.find(tag.id);
    tag.use_count = count == counts.end() ? 0 : count->second;
    // Must be read before the next line moves the tag away.
    std::string lowered = lower_full(tag.name);
    entries.push_back({std::move(tag), std::move(lowered)});
  }
  // Most used first, then by lower-cased name. "beta" with 3 uses, "Alpha" with 1 and "alps" with
  // 3 come out as "alps", "beta", "Alpha".
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.tag.use_count != b.tag.use_count) return a.tag.use_count > b.tag.use_count;
    return a.lowered < b.lowered;
  });
  std::vector<Tag> tags;
  tags.reserve(entries.size());
  for (Entry& entry : entries) tags.push_back(std::move(entry.tag));
  return tags;
}

std::expected<std::vector<Tag>, AppError> search_tags_by_name(const foundation::AppState& state,
                                                              std::string_view query) {
  std::vector<Tag> tags = TRY(list_tags_by_use(state));
  const std::string needle = lower_full(query);
  // Both sides are lower-cased, so "WORK" finds "Homework". An empty query matches at position 0
  // of each name and keeps all tags, and the order by use is unchanged.
  std::erase_if(tags, [&](const Tag& tag) { return lower_full(tag.name).find(needle) == std::string::npos; });
  return tags;
}

std::expected<Tag, AppError> create_tag_in_store(const foundation::AppState& state, const CreateTagRequest& request) {
  // The checks that need only the request run before the lock and the file read.
  TRY(validate_tag_color(request.color_hex));
  const std::string name(trim_white(request.name));
  if (name.empty()) return std::unexpected(AppError::config("tag name is empty"));

  // Held from the read to the write, so two requests for the same name cannot both pass the check
  // below.
  const std::lock_guard lock(tags_write_lock());
  TagsFile file = TRY(read_tags_direct(state.profile_dir()));
  if (name_taken(file, name, {}))
    return std::unexpected(AppError::config(fmt::format("a tag named {} already exists", name)));
  Tag tag;
  tag.id = recording::new_meeting_id();
  tag.name = name;
  tag.color_hex = request.color_hex;
  tag.prompt_md = unless_blank(request.prompt_md);
  tag.vocab_md = clip_vocabulary(request.vocab_md);
  tag.created_at_unix_seconds = session_store::now_unix_seconds();
  tag.updated_at_unix_seconds = session_store::now_unix_seconds();
  file.tags.push_back(tag);
  TRY(write_tags_file(state.profile_dir(), file));
  return tag;
}

std::expected<Tag, AppError> update_tag_in_store(const foundation::AppState& state, const UpdateTagRequest& request) {
  if (request.color_hex) TRY(validate_tag_color(*request.color_hex));

  const std::lock_guard lock(tags_write_lock());
  TagsFile file = TRY(read_tags_direct(state.profile_dir()));
  // The trimmed name is kept aside until all checks have passed. A taken name is therefore
  // reported before an unknown id.
  std::optional<std::string> name;
  if (request.name) {
    name = std::string(trim_white(*request.name));
    if (name->empty()) return std::unexpected(AppError::config("tag name is empty"));
    // The tag's own id is left out of the comparison, so renaming "work" to "Work" is allowed.
    if (name_taken(file, *name, request.id)) {
      return std::unexpected(AppError::config(fmt::format("a tag named {} already exists", *name)));
    }
  }
  const auto it = std::find_if(file.tags.begin(), file.tags.end(), [&](const Tag& t) { return t.id == request.id; });
  if (it == file.tags.end()) return std::unexpected(AppError::config(fmt::format("no tag with id {}", request.id)));
  Tag& tag = *it;
  if (name) tag.name = *name;
  if (request.color_hex) tag.color_hex = *request.color_hex;
  // Absent leaves the stored prompt as it is, while present but blank clears it. The vocabulary
  // below follows the same rule.
  if (request.prompt_md) tag.prompt_md = unless_blank(request.prompt_md);
  if (request.vocab_md) tag.vocab_md = clip_vocabulary(request.vocab_md);
  tag.updated_at_unix_seconds = session_store::now_unix_seconds();
  // Copied out because `tag` refers into `file`; the caller gets the tag only if the write
  // succeeds.
  const Tag updated = tag;
  TRY(write_tags_file(state.profile_dir(), file));
  return updated;
}

// Reads the manifests in the session folders, not the library rows. A folder counts at most once,
// even if its manifest repeats the id. Folders that cannot be listed give 0, and a manifest that
// cannot be read is not counted.
std::size_t sessions_with_tag(const fs::path& profile, std::string_view tag_id) {
  const auto folders = list_session_folders(foundation::sessions_path(profile));
  std::size_t count = 0;
  for (const fs::path& folder : folders.value_or(std::vector<fs::path>{})) {
    const auto manifest = read_manifest_in_folder(folder);
    if (manifest && std::find(manifest->tag_ids.begin(), manifest->tag_ids.end(), tag_id) != manifest->tag_ids.end()) {
      ++count;
    }
  }
  return count;
}

std::expected<std::size_t, AppError> delete_tag_in_store(const foundation::AppState& state, std::string_view tag_id,
                                                         bool force) {
  const std::size_t count = sessions_with_tag(state.profile_dir(), tag_id);
  // Without force a tag in use is refused before the lock is taken and before anything is changed.
  if (!force && count != 0) {
    return std::unexpected(AppError::config(
        fmt::format("{} session(s) reference this tag \xE2\x80\x94 pass force to detach and delete", count)));
  }

  const std::lock_guard lock(tags_write_lock());
  TagsFile file = TRY(read_tags_direct(state.profile_dir()));
  // A tombstone is never older than the tag's last change.
  std::int64_t at = session_store::now_unix_seconds();
  if (const auto it = std::find_if(file.tags.begin(), file.tags.end(), [&](const Tag& t) { return t.id == tag_id; });
      it != file.tags.end()) {
    // With a clock at 1000 and a tag last updated at 1200, the tombstone gets 1200. A tag without
    // an update time is compared by its creation time.
    at = std::max(at, it->updated_at_unix_seconds.value_or(it->created_at_unix_seconds));
  }
  std::erase_if(file.tags, [&](const Tag& t) { return t.id == tag_id; });
  // An id that no tag has still gets a tombstone, dated with the current time.
  file.deleted = merge_tombstone(std::move(file.deleted), vault::Tombstone{std::string(tag_id), at, std::nullopt, {}});
  // Serialized before the sessions are touched, so a text that cannot be written fails with
  // nothing changed.
  const std::string bytes = TRY(serialize_tags_file(file));

  // The sessions let go of the tag before the store records its deletion: a
  // detach that fails leaves tags.json unchanged, and deleting again
  // finishes the job.
  TRY(follow_retired_ids(state.profile_dir(), RetiredKind::Tags, {}, {std::string(tag_id)}));
  TRY(write_store_file(tags_file_path(state.profile_dir()), bytes));
  // The number of sessions found at the start, before they were detached.
  return count;
}

std::expected<std::string, AppError> list_tags_command(const foundation::AppState& state) {
  return tags_json(TRY(list_tags_by_use(state)));
}

std::expected<std::string, AppError> search_tags_command(const foundation::AppState& state, std::string_view query) {
  return tags_json(TRY(search_tags_by_name(state, query)));
}

std::expected<std::string, AppError> create_tag_command(const foundation::AppState& state,
                                                        const CreateTagRequest& request) {
  return tag_json(TRY(create_tag_in_store(state, request)));
}

std::expected<std::string, AppError> update_tag_command(const foundation::AppState& state,
                                                        const UpdateTagRequest& request) {
  return tag_json(TRY(update_tag_in_store(state, request)));
}

std::expected<DeleteTagReply, AppError> delete_tag_command(const foundation::AppState& state, std::string_view tag_id,
                                                           bool force) {
  const std::size_t count = TRY(delete_tag_in_store(state, tag_id, force));
  // The doubled braces are fmt escapes: a count of 3 gives {"dangling_session_count":3}. The reply
  // carries the number beside the text.
  return DeleteTagReply{fmt::format(R"({{"dangling_session_count":{}}})", count), count};
}

}  // namespace tavik::library
