#pragma once
// The Whisper engine tests' model: the tiny model our generator writes
// (made once per test run by a CTest fixture, or here when the test binary
// runs on its own).

#include <filesystem>

namespace tavik::providers_local::testing {

const std::filesystem::path& generated_model();

}  // namespace tavik::providers_local::testing
