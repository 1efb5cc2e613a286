#pragma once
// The "error" end of a finalize run, shared by the cascade and its tail.

#include <filesystem>
#include <string_view>

#include "tavik/finalize/finalize_error.h"

namespace tavik::finalize {

// Writes the status file (stage "error", the progress, the error's text)
// and the telemetry stage, reports nothing to the sink, and returns the
// error.
FinalizeError end_run_failed(const std::filesystem::path& folder, float progress, FinalizeError error);

// The same for the Config error whose message is the prefix followed by
// the cause's text.
FinalizeError fail_finalize_run(const std::filesystem::path& folder, float progress, std::string_view prefix,
                                const FinalizeError& cause);

}  // namespace tavik::finalize
