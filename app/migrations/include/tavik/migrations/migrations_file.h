#pragma once
// The migration ledger migrations.json: the ids of the migrations applied to
// this profile, in the order they ran. This is its reader; the runner writes
// it. Unknown members are dropped, so a rewrite of the ledger loses them.
//
// Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::migrations {

struct MigrationsFile {
  std::vector<std::string> applied;
  bool operator==(const MigrationsFile&) const = default;
};

const json::Record<MigrationsFile>& json_record(json::Tag<MigrationsFile>);

// An object, or an array holding at most the `applied` list. Errors end in
// " at line L column C".
json::Result<MigrationsFile> parse_migrations_file(std::string_view bytes);

}  // namespace tavik::migrations
