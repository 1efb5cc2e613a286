#pragma once
// The profile's tag store, tags.json: tags with a name, a colour and
// optional prompt and vocabulary texts, and the tombstones of deleted tags.
// Readers go through the JSON file cache; every read-modify-write holds
// tags_write_lock from its read to the cache's forgetting of the file.
// tags.json is plain JSON written whole and atomically: compact, object
// keys in byte order, tags and tombstones sorted by id, use counts 0.
//
//   Tag tag = TRY(create_tag_in_store(state, {.name = "Budget", .color_hex = "#36f"}));
//   auto tags = TRY(list_tags_by_use(state));        // live use counts, most used first
//
// Thread contract: any thread; the commands run on the dispatcher's thread.
// Writers serialise on tags_write_lock; the detach step of a deletion takes
// the session meta lock one session at a time while holding it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/tags_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"

namespace tavik::library {

using commands::Tag;
using commands::TagsFile;

// The argument `req` of create_tag. Unknown members are ignored; null
// counts as absent.
struct CreateTagRequest {
  std::string name;
  std::string color_hex;
  std::optional<std::string> prompt_md = {};
  std::optional<std::string> vocab_md = {};
};

// The argument `req` of update_tag: an absent or null member leaves the
// field as it is; a blank prompt or vocabulary clears it.
struct UpdateTagRequest {
  std::string id;
  std::optional<std::string> name = {};
  std::optional<std::string> color_hex = {};
  std::optional<std::string> prompt_md = {};
  std::optional<std::string> vocab_md = {};
};

const json::Record<CreateTagRequest>& json_record(json::Tag<CreateTagRequest>);
const json::Record<UpdateTagRequest>& json_record(json::Tag<UpdateTagRequest>);

// Held by every read-modify-write of tags.json, the record sync's included.
std::mutex& tags_write_lock();

// <profile>/tags.json.
std::filesystem::path tags_file_path(const std::filesystem::path& profile);

// tags.json through the JSON file cache: a missing file is the empty store.
// Errors: Io on a failed read, Config "parse {path}: {error}".
std::expected<TagsFile, foundation::AppError> load_tags(const std::filesystem::path& profile);

// Writes a whole store (for the migrations) under tags_write_lock.
std::expected<void, foundation::AppError> save_tags(const std::filesystem::path& profile, const TagsFile& file);

// A read-modify-write of tags.json under tags_write_lock: `change` edits the
// store as read from disk (the empty store when there is no tags.json) and
// answers whether to write it back. Answers whether it wrote.
std::expected<bool, foundation::AppError> update_tags(const std::filesystem::path& profile,
                                                      const std::function<bool(TagsFile&)>& change);

// The written form of tags.json.
std::expected<std::string, foundation::AppError> serialize_tags_file(const TagsFile& file);

// "#" and 3 or 6 hexadecimal digits. Errors: Config "color must start with
// #", "invalid color hex: {text}".
std::expected<void, foundation::AppError> validate_tag_color(std::string_view color);

// The tags with live use counts (over the library rows; 0 while the vault
// is locked), most used first, then by lower-cased name, then file order.
std::expected<std::vector<Tag>, foundation::AppError> list_tags_by_use(const foundation::AppState& state);

// The tags of list_tags_by_use whose lower-cased name holds the lower-cased
// query; an empty query keeps all.
std::expected<std::vector<Tag>, foundation::AppError> search_tags_by_name(const foundation::AppState& state,
                                                                          std::string_view query);

std::expected<Tag, foundation::AppError> create_tag_in_store(const foundation::AppState& state,
                                                             const CreateTagRequest& request);
std::expected<Tag, foundation::AppError> update_tag_in_store(const foundation::AppState& state,
                                                             const UpdateTagRequest& request);

// The number of sessions whose manifest lists the tag id.
std::size_t sessions_with_tag(const std::filesystem::path& profile, std::string_view tag_id);

// Deletes a tag: refused while sessions carry it unless forced; otherwise
// the tag's memberships are ended in every session first and the store
// (the tag removed, its tombstone merged in) is written last, so a failed
// detach leaves tags.json as it was. Returns the number of sessions that
// carried the tag.
std::expected<std::size_t, foundation::AppError> delete_tag_in_store(const foundation::AppState& state,
                                                                     std::string_view tag_id, bool force);

// The command replies (JSON text).
std::expected<std::string, foundation::AppError> list_tags_command(const foundation::AppState& state);
std::expected<std::string, foundation::AppError> search_tags_command(const foundation::AppState& state,
                                                                     std::string_view query);
std::expected<std::string, foundation::AppError> create_tag_command(const foundation::AppState& state,
                                                                    const CreateTagRequest& request);
std::expected<std::string, foundation::AppError> update_tag_command(const foundation::AppState& state,
                                                                    const UpdateTagRequest& request);
// {"dangling_session_count": n} and the count (the handler sends the
// library event when it is not 0).
struct DeleteTagReply {
  std::string json;
  std::size_t dangling_session_count = 0;
};
std::expected<DeleteTagReply, foundation::AppError> delete_tag_command(const foundation::AppState& state,
                                                                       std::string_view tag_id, bool force);

}  // namespace tavik::library
