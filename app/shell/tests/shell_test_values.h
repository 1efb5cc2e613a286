#pragma once
// Values several of the shell's tests share: a passphrase strong enough for
// a vault, the chat path of the loopback provider, and the voice models the
// voiceprint engine's fixture generates.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::shell::testing {

inline constexpr std::string_view STRONG_PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";

inline const std::string CHAT_PATH = "/v1/chat/completions";

// The generated speaker and segmentation models ("good"), written once per
// test process.
inline const std::filesystem::path& voiceprint_model_folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path target = TAVIK_TEST_VOICEPRINT_MODELS;
    voiceprints_testing::generate_voiceprint_models(target, "tiny");
    return target / "good";
  }();
  return folder;
}

}  // namespace tavik::shell::testing
