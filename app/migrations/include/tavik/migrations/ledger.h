#pragma once
// The migration ledger, migrations.json in the profile: the ids of the
// migrations that succeeded, in the order they were first recorded. It only
// grows; every change rewrites it whole through the safe writer.
//
// A ledger that does not parse is never overwritten: it is renamed aside to
// "migrations.json.corrupt-<unix seconds>" (WARN) and the ledger starts
// again empty. A ledger that exists but cannot be read (an I/O failure) is
// neither read as empty nor replaced: reading and recording both fail, so
// nothing that was recorded is lost.
//
// Thread contract: any thread. One process-wide lock serialises every read
// that may rename aside and every read-modify-write of any ledger.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

inline constexpr std::string_view LEDGER_FILE_NAME = "migrations.json";

// <profile>/migrations.json.
std::filesystem::path ledger_path(const std::filesystem::path& profile);

// The recorded ids. A missing ledger gives an empty list; one that does not
// parse is renamed aside and gives an empty list. Error: Io with the read
// failure's text (or the failure to rename the bad ledger aside).
std::expected<std::vector<std::string>, foundation::AppError> load_applied_migrations(
    const std::filesystem::path& profile);

// Records one id at the ledger path: appended unless present (byte for
// byte), and the whole ledger written again either way. Error: Io.
std::expected<void, foundation::AppError> write_migrations_file(const std::filesystem::path& ledger,
                                                                std::string_view id);

// write_migrations_file at the profile's ledger path.
std::expected<void, foundation::AppError> mark_migration_applied(const std::filesystem::path& profile,
                                                                 std::string_view id);

}  // namespace tavik::migrations
