/*
 * Gives each calendar test its own temporary profile with a freshly created, open vault, a log
 * capture and a helper that adds subscriptions.
 */
#pragma once
// An open vault in a temporary profile, sealed with cheap key-derivation
// parameters, for the calendar commands and the refresh.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tavik/integrations/calendar/calendar_subscriptions.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"

namespace tavik::integrations::test {

inline constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";

class CalendarFixture : public ::testing::Test {
 protected:
  // m_params is set in the initialiser list because the cheap parameters must be in force when
  // create_vault seals the vault in the body.
  CalendarFixture() : m_params(vault::KdfParams{8192, 1, 1}) {
    EXPECT_TRUE(vault::create_vault(m_dir.path(), PASSPHRASE, m_vault));
  }

  CalendarPlace place() { return {m_dir.path(), m_vault}; }
  const std::filesystem::path& profile() const { return m_dir.path(); }

  vault::CalendarSubscription add(std::string name, std::string url = "https://example.test/cal.ics") {
    auto added = add_calendar_subscription(place(), {std::move(name), std::move(url)});
    // A failed add marks the test as failed but does not stop it; the caller then gets an empty
    // subscription.
    EXPECT_TRUE(added) << (added ? "" : foundation::display_app_error(added.error()));
    return added.value_or(vault::CalendarSubscription{});
  }

  // Members are destroyed in reverse order, so the folder is removed last, after the vault and the
  // log capture are gone.
  testing::TempDir m_dir;
  testing::CapturedLog m_log;
  vault::ScopedSealKdfParamsForTests m_params;
  vault::VaultState m_vault;
};

}  // namespace tavik::integrations::test

namespace tavik::integrations::test {
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace tavik::integrations::test
