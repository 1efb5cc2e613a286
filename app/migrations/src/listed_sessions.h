#pragma once
// The session folders a migration walks. A sessions folder that does not
// exist is an empty library; one that exists but cannot be listed is an
// error, so the migration stays pending instead of passing as done over
// sessions it never saw.
//
// Thread contract: any thread; blocking file work.

#include <expected>
#include <filesystem>
#include <vector>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

std::expected<std::vector<std::filesystem::path>, foundation::AppError> listed_sessions(
    const std::filesystem::path& sessions_root);

}  // namespace tavik::migrations
