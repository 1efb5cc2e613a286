#include "tavik/sync/inbox/inbox_records.h"

#include <fmt/format.h>

#include <algorithm>

#include "inbox_fs.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/json/messages.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/device_inbox.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

const json::Record<MergedIndex>& json_record(json::Tag<MergedIndex>) {
  static const json::Record<MergedIndex> record("MergedIndex", {
                                                                   json::field<&MergedIndex::hash>("hash"),
                                                                   json::field<&MergedIndex::ids>("ids"),
                                                               });
  return record;
}

namespace {

// "contacts.json" -> "contacts.merged.json".
std::filesystem::path merged_path(const std::filesystem::path& record) {
  return record.parent_path() / fmt::format("{}.merged.json", record.stem().string());
}

// "contacts.json" -> "contacts.followup.json".
std::filesystem::path follow_up_path(const std::filesystem::path& record) {
  return record.parent_path() / fmt::format("{}.followup.json", record.stem().string());
}

InboxResult write_json_file(const std::filesystem::path& root, const std::filesystem::path& path,
                            const json::Result<std::string>& text) {
  if (!link_free_below(root, path)) return std::unexpected(InboxError::BadName);
  if (!text) return std::unexpected(InboxError::Io);
  if (!syncsafe::syncsafe_create_dir_all(path.parent_path())) return std::unexpected(InboxError::Io);
  if (!syncsafe::syncsafe_write_atomic(path, *text)) return std::unexpected(InboxError::Io);
  return {};
}

InboxResult remove_regular_file(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (!link_free_below(root, path)) return std::unexpected(InboxError::BadName);
  if (inbox_fs::kind_of(path) == inbox_fs::Kind::File && !syncsafe::syncsafe_remove_file(path)) {
    return std::unexpected(InboxError::Io);
  }
  return {};
}

// One object of text members, refusing a key given twice (the map codec
// keeps the later one, which would let a marker say two things).
json::Result<TextMap> read_strict_text_map(std::string_view text) {
  json::Reader reader(text);
  if (reader.peek() != '{') return std::unexpected(reader.invalid_type("a map"));
  TRY(reader.enter());
  reader.bump();
  TextMap out;
  bool first = true;
  while (TRY(reader.next_member(first))) {
    std::string key(TRY(reader.read_key()));
    std::string value;
    TRY(json::Codec<std::string>::read(reader, value));
    if (!out.emplace(key, std::move(value)).second) {
      return std::unexpected(reader.error(json::duplicate_field_message(key)));
    }
  }
  reader.end_object();
  reader.leave();
  TRY(reader.finish());
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> list_device_records(const std::filesystem::path& root,
                                                                     std::string_view device_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [kind, kind_path] : list_dir_entries(root / "records" / device_inbox_folder(device_id))) {
    for (const auto& [name, path] : list_dir_entries(kind_path)) {
      if (is_record_target(kind, name)) out.emplace_back(kind, name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void remove_inbox_record(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                         std::string_view name) {
  if (const auto path = inbox_record_path(root, device_id, kind, name)) (void)remove_regular_file(root, *path);
}

InboxResult write_merged_index(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                               std::string_view name, std::string_view hash, const TextMap& ids) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path) return std::unexpected(InboxError::BadName);
  return write_json_file(root, merged_path(*path), json::write(MergedIndex{std::string(hash), ids}));
}

InboxResult write_record_follow_up(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                                   std::string_view name, std::string_view text) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path) return std::unexpected(InboxError::BadName);
  return write_json_file(root, follow_up_path(*path), std::string(text));
}

std::optional<std::string> read_record_follow_up(const std::filesystem::path& root, std::string_view device_id,
                                                 std::string_view kind, std::string_view name) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path || !link_free_below(root, follow_up_path(*path))) return std::nullopt;
  auto text = syncsafe::syncsafe_read(follow_up_path(*path));
  if (!text) return std::nullopt;
  return std::string(text->begin(), text->end());
}

InboxResult remove_record_follow_up(const std::filesystem::path& root, std::string_view device_id,
                                    std::string_view kind, std::string_view name) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path) return std::unexpected(InboxError::BadName);
  return remove_regular_file(root, follow_up_path(*path));
}

std::optional<MergedIndex> read_merged_index(const std::filesystem::path& root, std::string_view device_id,
                                             std::string_view kind, std::string_view name) {
  const auto path = inbox_record_path(root, device_id, kind, name);
  if (!path) return std::nullopt;
  auto text = syncsafe::syncsafe_read(merged_path(*path));
  if (!text) return std::nullopt;
  auto index = json::read<MergedIndex>(*text);
  if (!index) return std::nullopt;
  return std::move(*index);
}

std::vector<std::pair<std::string, std::string>> list_staged_sessions(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::filesystem::path& device_folder : list_subdirs(root, "sessions")) {
    auto device_id = syncsafe::syncsafe_read_to_string(device_folder / "device");
    if (!device_id) {
      TAVIK_LOG_WARN(log_target::INBOX, "sync: staged files at {} name no device", device_folder.string());
      continue;
    }
    for (const auto& [name, path] : list_dir_entries(device_folder)) {
      if (has_session_id_shape(name) && inbox_fs::is_dir_followed(path)) out.emplace_back(*device_id, name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

InboxResult write_refusal(const std::filesystem::path& root, std::string_view session, const Refusal& refusal) {
  if (!has_session_id_shape(session)) return std::unexpected(InboxError::BadName);
  TRY(write_json_file(root, refusal_path(root, refusal.device_id, session), json::write(refusal)));
  return remove_claim_and_staged(root, refusal.device_id, session);
}

std::optional<Refusal> read_refusal(const std::filesystem::path& root, std::string_view device_id,
                                    std::string_view session) {
  if (!has_session_id_shape(session)) return std::nullopt;
  auto text = syncsafe::syncsafe_read(refusal_path(root, device_id, session));
  if (!text) return std::nullopt;
  auto refusal = parse_refusal(*text);
  if (!refusal) return std::nullopt;
  return std::move(*refusal);
}

InboxResult remove_refusal(const std::filesystem::path& root, std::string_view device_id, std::string_view session) {
  if (!has_session_id_shape(session)) return std::unexpected(InboxError::BadName);
  return remove_regular_file(root, refusal_path(root, device_id, session));
}

std::vector<std::pair<std::string, Refusal>> list_refusals(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, Refusal>> out;
  for (const std::filesystem::path& device_folder : list_subdirs(root, "refused")) {
    for (const auto& [name, path] : list_dir_entries(device_folder)) {
      if (!name.ends_with(".json")) continue;
      std::string session = name.substr(0, name.size() - 5);
      if (!has_session_id_shape(session)) continue;
      auto text = syncsafe::syncsafe_read(path);
      if (!text) continue;
      auto refusal = parse_refusal(*text);
      if (refusal) out.emplace_back(std::move(session), std::move(*refusal));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

InboxResult write_imported_marker(const std::filesystem::path& root, std::string_view device_id,
                                  std::string_view session, const TextMap& marker) {
  if (!has_session_id_shape(session)) return std::unexpected(InboxError::BadName);
  return write_json_file(root, imported_marker_path(root, device_id, session), json::write(marker));
}

std::optional<TextMap> read_imported_marker(const std::filesystem::path& root, std::string_view device_id,
                                            std::string_view session) {
  auto text = syncsafe::syncsafe_read(imported_marker_path(root, device_id, session));
  if (!text) return std::nullopt;
  auto marker = read_strict_text_map(*text);
  if (!marker) return std::nullopt;
  return std::move(*marker);
}

InboxResult remove_imported_marker(const std::filesystem::path& root, std::string_view device_id,
                                   std::string_view session) {
  if (!has_session_id_shape(session)) return std::unexpected(InboxError::BadName);
  return remove_regular_file(root, imported_marker_path(root, device_id, session));
}

std::vector<std::string> list_imported(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const std::filesystem::path& device_folder : list_subdirs(root, "imported")) {
    for (const auto& [name, path] : list_dir_entries(device_folder)) {
      if (!name.ends_with(".json")) continue;
      std::string session = name.substr(0, name.size() - 5);
      if (has_session_id_shape(session)) out.push_back(std::move(session));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> list_device_imported(const std::filesystem::path& root, std::string_view device_id) {
  std::vector<std::string> out;
  const std::filesystem::path folder = root / "imported" / device_inbox_folder(device_id);
  if (!link_free_below(root, folder)) return out;
  for (const auto& [session, path] : list_session_markers(folder)) out.push_back(session);
  std::sort(out.begin(), out.end());
  return out;
}


bool map_contains_all(const TextMap& a, const TextMap& b) {
  return std::all_of(a.begin(), a.end(), [&](const auto& entry) {
    const auto found = b.find(entry.first);
    return found != b.end() && found->second == entry.second;
  });
}

}  // namespace tavik::sync
