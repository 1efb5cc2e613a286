#include "tavik/sync/merge/record_targets.h"

#include <gtest/gtest.h>

namespace tavik::sync {
namespace {

TEST(RecordTargets, ProfileRecordsAndSessionMetasAreRecordsEverythingElseASessionFile) {
  const struct {
    const char* scope;
    const char* name;
    std::optional<RecordKind> kind;
  } cases[] = {
      {"profile", "tags.json", RecordKind::Tags},
      {"profile", "contacts.json", RecordKind::Contacts},
      {"profile", "voices.json", RecordKind::Voices},
      {"profile", "meta.json", std::nullopt},
      {"profile", "notes.json", std::nullopt},
      {"tavik-42", "meta.json", RecordKind::SessionMeta},
      {"tavik-899999999999", "meta.json", RecordKind::SessionMeta},
      {"tavik-900000000000", "meta.json", std::nullopt},
      {"tavik-", "meta.json", std::nullopt},
      {"tavik-1234567890123", "meta.json", std::nullopt},
      {"tavik-4a2", "meta.json", std::nullopt},
      {"tavik-42", "tags.json", std::nullopt},
      {"tavik-42", "manifest.json", std::nullopt},
      {"Profile", "tags.json", std::nullopt},
      {"profile", "Tags.json", std::nullopt},
      {"tavik-42", "Meta.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_put_target(c.scope, c.name), c.kind) << c.scope << " " << c.name;
}

}  // namespace
}  // namespace tavik::sync
