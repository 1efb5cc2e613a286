#pragma once
// The finalize context of the meeting benchmarks: the sealed profile's
// sessions, and the machine setting that turns denoise on (a choice the app
// honours), everything else as a new profile has it.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/finalize/finalize_cascade.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace tavik::bench {

inline finalize::FinalizeContext profile_finalize_context(const sealfile::testing::SealedProfile& profile) {
  finalize::FinalizeContext context;
  context.profile_dir = profile.path();
  context.session_dir_of = [sessions = profile.sessions()](std::string_view id) { return sessions / std::string(id); };
  context.settings = [] {
    finalize::FinalizeSettings settings;
    settings.denoise_enabled = true;
    return settings;
  };
  return context;
}

}  // namespace tavik::bench
