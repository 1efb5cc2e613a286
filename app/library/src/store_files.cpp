/*
 * Turns a store's content into JSON text and puts such text on disk. write_store_object builds one
 * object from the parts and returns it as a string, so a text that cannot be written gives a
 * Config error before any file is touched. write_store_file then takes the finished bytes as they
 * are.
 */
#include "store_files.h"

#include <algorithm>

#include "tavik/json/writer.h"
#include "tavik/library/json_file_cache.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::library {

bool ascii_case_equal(std::string_view a, std::string_view b) {
  // Equal sizes keep the index below valid in both views. Bytes outside A to Z compare as they
  // are, so "Tag" equals "tAG" while "É" and "é" differ.
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::expected<std::string, foundation::AppError> write_store_object(const json::Object& extra,
                                                                    std::uint32_t schema_version,
                                                                    std::string_view list_key, json::Array entries,
                                                                    std::vector<vault::Tombstone> deleted) {
  json::Object top = extra;
  top.insert_or_assign("schema_version", json::Value(schema_version));
  top.insert_or_assign(std::string(list_key), json::Value(std::move(entries)));
  // A "deleted" member carried in by `extra` goes first, so an empty `deleted` leaves no key at
  // all.
  top.erase("deleted");
  if (!deleted.empty()) {
    std::stable_sort(deleted.begin(), deleted.end(),
                     [](const vault::Tombstone& a, const vault::Tombstone& b) { return a.id < b.id; });
    vault::serialize_tombstone(deleted, top);
  }
  json::Writer writer(json::Style::Compact);
  writer.value(json::Value(std::move(top)));
  auto text = writer.take_result();
  if (!text) return std::unexpected(foundation::AppError::config(text.error().to_string()));
  return std::move(*text);
}

std::expected<void, foundation::AppError> write_store_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = syncsafe::syncsafe_write_atomic(path, bytes); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  // Comes after the write: forgetting first would let a reader put the old text back into the
  // cache in between.
  forget_cached_json(path);
  return {};
}

}  // namespace tavik::library
