#pragma once
// The first-run records of the user account, kept in the per-user
// configuration folder (not in the profile, so a new, moved or switched
// profile keeps them): the accepted terms of service and privacy policy
// ("eula.json"), the accepted consent ("consent.json") and the onboarding
// marker ("onboarding_complete", only its existence counts).
//
// The predicates never fail: a missing, unreadable or older record means
// "not accepted". Acceptance always writes the current versions and the
// current time, atomically.
//
// Thread contract: any thread; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tavik/base/io_error.h"
#include "tavik/commands/answer.h"
#include "tavik/json/json.h"

namespace tavik::commands {

inline constexpr std::uint32_t CURRENT_TOS_VERSION = 1;
inline constexpr std::uint32_t CURRENT_PRIVACY_VERSION = 1;
inline constexpr std::uint32_t CURRENT_CONSENT_VERSION = 1;

struct Eula {
  std::uint32_t tos_version = 0;
  std::uint32_t privacy_version = 0;
  std::int64_t accepted_at_unix_seconds = 0;
  bool operator==(const Eula&) const = default;
};

struct Consent {
  std::uint32_t version = 0;
  std::int64_t accepted_at_unix_seconds = 0;
  bool operator==(const Consent&) const = default;
};

const json::Record<Eula>& json_record(json::Tag<Eula>);
const json::Record<Consent>& json_record(json::Tag<Consent>);

// The records in an explicit folder (the predicates below use the per-user
// configuration folder).
bool read_eula_in(const std::filesystem::path& config_dir);
bool read_consent_in(const std::filesystem::path& config_dir);
bool onboarding_complete_in(const std::filesystem::path& config_dir);
base::IoResult<void> write_eula_in(const std::filesystem::path& config_dir);
base::IoResult<void> write_consent_in(const std::filesystem::path& config_dir);
base::IoResult<void> write_onboarding_complete_in(const std::filesystem::path& config_dir);

bool read_eula();
bool read_consent();
bool onboarding_complete();
base::IoResult<void> write_eula();
base::IoResult<void> write_consent();
base::IoResult<void> write_onboarding_complete();

// eula_status, consent_status: true or false. accept_eula, accept_consent,
// onboarding_finish: null, or Io with the write error's text.
Answer eula_status_command();
Answer consent_status_command();
Answer accept_eula_command();
Answer accept_consent_command();
Answer onboarding_finish_command();

}  // namespace tavik::commands
