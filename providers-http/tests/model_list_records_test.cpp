/*
 * Feeds JSON bodies to the two model-list readers and compares each outcome as one string, so
 * accepted lists and errors fit in the same table. A helper per reader flattens the result:
 * entries joined by commas, or the error text with its line and column. The positions are part of
 * the expected text, so a change to a body can shift them.
 */
#include "tavik/providers_http/model_list_records.h"

#include <gtest/gtest.h>

namespace tavik::providers_http {
namespace {

struct ListCase {
  std::string name;
  std::string body;
  std::string read;  // the ids joined by ",", or the reader's error
};

// An empty list gives an empty string, and repeated ids stay visible: two entries "a" read as
// "a,a".
std::string ids_or_error(const json::Result<ModelList>& list) {
  if (!list) return list.error().to_string();
  std::string ids;
  for (const ModelEntry& entry : list->data) ids += (ids.empty() ? "" : ",") + entry.id;
  return ids;
}

class ModelLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ModelLists, ReadByTheListRules) { EXPECT_EQ(ids_or_error(read_model_list(GetParam().body)), GetParam().read); }

// In array form a struct's fields stand by position, so the outer array is the list and its first
// element is data. That is why [[{"id":"a"}]] reads as "a", while [{"id":"a"}] puts an object
// where data's array belongs. Columns count from 1: in DataTwice the second key's closing quote is
// character 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelLists,
    ::testing::Values(
        ListCase{"OtherMembersSkipped", R"({"object":"list","data":[{"id":"a","owned_by":"x"},{"id":"b"}]})", "a,b"},
        ListCase{"NoData", R"({"object":"list"})", ""},
        ListCase{"DuplicatesKept", R"({"data":[{"id":"a"},{"id":"a"}]})", "a,a"},
        ListCase{"ArrayFormHoldsTheList", R"([[{"id":"a"}]])", "a"},
        ListCase{"EmptyArrayForm", R"([])", ""},
        ListCase{"BareArrayOfEntries", R"([{"id":"a"}])", "invalid type: map, expected a sequence at line 1 column 1"},
        ListCase{"DataNull", R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        ListCase{"EntryWithoutId", R"({"data":[{"id":"a"},{"name":"b"}]})", "missing field `id` at line 1 column 32"},
        ListCase{"EntryInArrayForm", R"({"data":[["a"]]})", "a"},
        ListCase{"EntryArrayTooLong", R"({"data":[["a","b"]]})", "trailing characters at line 1 column 15"},
        ListCase{"DataTwice", R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
        ListCase{"NotAnObject", R"("list")", R"(invalid type: string "list", expected struct ModelList at line 1 column 6)"},
        ListCase{"TextAfter", R"({"data":[]} x)", "trailing characters at line 1 column 13"}),
    [](const auto& info) { return info.param.name; });

struct LmStudioCase {
  std::string name;
  std::string body;
  std::string read;  // "id=length" joined by ",", "-" for none, or the error
};

// The dash keeps an absent length apart from a length of zero, which would print as "=0".
std::string entries_or_error(const json::Result<LmStudioList>& list) {
  if (!list) return list.error().to_string();
  std::string out;
  for (const LmStudioEntry& entry : list->data) {
    out += (out.empty() ? "" : ",") + entry.id + "=" +
           (entry.loaded_context_length ? std::to_string(*entry.loaded_context_length) : "-");
  }
  return out;
}

class LmStudioLists : public ::testing::TestWithParam<LmStudioCase> {};

TEST_P(LmStudioLists, ReadByTheListRules) {
  EXPECT_EQ(entries_or_error(read_lm_studio_list(GetParam().body)), GetParam().read);
}

// A missing length and a null one both read as none, and an array entry may stop after its id, but
// an empty one fails because the id is required. A length that is present must be a whole u32: a
// fraction or a negative number fails the entire list instead of being dropped. The reported
// column is the number's last character, 49 for 4096.5 and 45 for -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LmStudioLists,
    ::testing::Values(
        LmStudioCase{"WithAndWithoutLength",
                     R"({"data":[{"id":"a","type":"llm","loaded_context_length":4096},{"id":"b"},{"id":"c","loaded_context_length":null}]})",
                     "a=4096,b=-,c=-"},
        LmStudioCase{"ArrayFormShort", R"({"data":[["a"]]})", "a=-"},
        LmStudioCase{"ArrayFormFull", R"({"data":[["a",8192]]})", "a=8192"},
        LmStudioCase{"FractionalLength", R"({"data":[{"id":"a","loaded_context_length":4096.5}]})",
                     "invalid type: floating point `4096.5`, expected u32 at line 1 column 49"},
        LmStudioCase{"NegativeLength", R"({"data":[{"id":"a","loaded_context_length":-1}]})",
                     "invalid value: integer `-1`, expected u32 at line 1 column 45"},
        LmStudioCase{"EmptyArrayEntry", R"({"data":[[]]})",
                     "invalid length 0, expected struct Entry with 2 elements at line 1 column 11"},
        LmStudioCase{"NotAList", R"({"data":{}})", "invalid type: map, expected a sequence at line 1 column 8"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::providers_http
