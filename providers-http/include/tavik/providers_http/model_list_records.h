#pragma once
// The model lists HTTP providers answer with: the OpenAI-compatible list
// of model ids (GET <base>/models) and LM Studio's own list with the
// context length a loaded model runs with (GET <root>/api/v0/models).
//
// Reading rules: unknown members are skipped, a repeated member fails, an
// absent `data` is an empty list, a list takes an array only (null is no
// empty list), the array form of a record is read too, and one bad entry
// loses the whole list.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::providers_http {

struct ModelEntry {
  std::string id;
  bool operator==(const ModelEntry&) const = default;
};

struct ModelList {
  std::vector<ModelEntry> data;
  bool operator==(const ModelList&) const = default;
};

// An entry of LM Studio's list ("Entry" in its errors).
struct LmStudioEntry {
  std::string id;
  std::optional<std::uint32_t> loaded_context_length;
  bool operator==(const LmStudioEntry&) const = default;
};

// LM Studio's list ("List" in its errors).
struct LmStudioList {
  std::vector<LmStudioEntry> data;
  bool operator==(const LmStudioList&) const = default;
};

const json::Record<ModelEntry>& json_record(json::Tag<ModelEntry>);
const json::Record<ModelList>& json_record(json::Tag<ModelList>);
const json::Record<LmStudioEntry>& json_record(json::Tag<LmStudioEntry>);
const json::Record<LmStudioList>& json_record(json::Tag<LmStudioList>);

json::Result<ModelList> read_model_list(std::string_view bytes);
json::Result<LmStudioList> read_lm_studio_list(std::string_view text);

}  // namespace tavik::providers_http
