/*
 * Checks how a session's key.json is moved from an older content key to the current one without
 * touching the files sealed under it. The session key itself stays the same; only its wrapping
 * changes, so a rewrap needs the private key of the old wrapping and the public key of the new
 * one. A table of cases covers when the move happens and when the file is left alone, and further
 * tests read a sealed file after the move and look up a held key.
 */
#include <gtest/gtest.h>

#include "session_support.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_key_maintenance.h"

namespace tavik::sealfile {
namespace {

using SessionKeyMaintenanceTest = test::SessionProfileTest;

// Says whose public key the test's key.json is wrapped to.
enum class Wrapped { ToCurrent, ToOlderHeld, ToUnknown };

// rewritten is the answer expected both from the check beforehand and from the rewrap itself.
struct RewrapCase {
  const char* name;
  Wrapped wrapped;
  bool has_current;
  bool rewritten;
};

class Rewrap : public test::SessionProfileTest, public ::testing::WithParamInterface<RewrapCase> {};

TEST_P(Rewrap, MovesKeyJsonToTheCurrentContentKeyOnlyWhenItCan) {
  const RewrapCase& c = GetParam();
  const ContentKeyPair older = generate_content_key_pair();
  const ContentKeyPair unknown = generate_content_key_pair();
  // Only the older private key is added. The one belonging to unknown is never handed over, so a
  // key.json wrapped to it cannot be opened.
  add_content_key(older.private_key);
  const crypto::Key32 session_key = test::key_of(40);
  const PublicKey wrapped_to = c.wrapped == Wrapped::ToCurrent     ? m_content.public_key
                               : c.wrapped == Wrapped::ToOlderHeld ? older.public_key
                                                                   : unknown.public_key;
  const auto folder = session("s1");
  const std::string before = wrap_session_key(wrapped_to, session_key);
  test::write_file(folder / "key.json", test::bytes_of(before));
  if (!c.has_current) clear_content_public_key();
  // With no content-key files, the key is looked up from the sessions;
  // this profile has one session, so keep the lookup from finding it.
  if (!c.has_current) set_key_folder(m_profile.path() / "none", std::nullopt);

  EXPECT_EQ(session_key_needs_rewrap(folder), c.rewritten);
  auto result = rewrap_session_key_file(folder);
  // Leaving the file alone is a success with the value false, not an error.
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, c.rewritten);
  EXPECT_FALSE(std::filesystem::exists(folder / REWRAP_TEMP_NAME));
  const std::string after = text_of(test::read_file(folder / "key.json"));
  // Compared as text, so even a new wrapping to the same key would be noticed.
  if (!c.rewritten) {
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_EQ(*key_file_content_public_key(after), m_content.public_key);
  // Unwrapping with the current private key must give the very same session key, or files already
  // sealed in the folder would be lost.
  auto unwrapped = unwrap_session_key(m_content.private_key, after);
  ASSERT_TRUE(unwrapped);
  EXPECT_TRUE(*unwrapped == session_key);
  // A second pass finds nothing to do.
  EXPECT_FALSE(session_key_needs_rewrap(folder));
}

INSTANTIATE_TEST_SUITE_P(Cases, Rewrap,
                         ::testing::Values(RewrapCase{"AlreadyCurrent", Wrapped::ToCurrent, true, false},
                                           RewrapCase{"OlderHeldKey", Wrapped::ToOlderHeld, true, true},
                                           RewrapCase{"KeyNotHeld", Wrapped::ToUnknown, true, false},
                                           RewrapCase{"NoCurrentKey", Wrapped::ToOlderHeld, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionKeyMaintenanceTest, RewrappedFolderKeepsReadingItsFiles) {
  const ContentKeyPair older = generate_content_key_pair();
  const auto folder = session("s1");
  // The folder was made while the older key was current.
  set_content_public_key(older.public_key);
  add_content_key(older.private_key);
  // The folder's first sealed write creates key.json, wrapped to the key that is current now, the
  // older one.
  ASSERT_TRUE(write_session_file(folder / "notes.json", std::string_view("kept")));
  set_content_public_key(m_content.public_key);
  ASSERT_TRUE(session_key_needs_rewrap(folder));
  ASSERT_TRUE(*rewrap_session_key_file(folder));
  // Drops the session key kept in memory, so the read below has to go through the rewritten
  // key.json.
  forget_cached_session_key(folder);
  // Only the current key is needed from now on.
  replace_content_keys(std::array<crypto::Key32, 1>{m_content.private_key});
  EXPECT_EQ(text_of(*read_session_file(folder / "notes.json")), "kept");
}

TEST_F(SessionKeyMaintenanceTest, UnwrapWithHeldKeyTellsAMissingKeyApart) {
  const ContentKeyPair other = generate_content_key_pair();
  const std::string text = wrap_session_key(m_content.public_key, test::key_of(41));
  auto held = unwrap_key_file_with_held_key(m_content.public_key, text);
  // The outer value says whether the private key is held, the inner one whether unwrapping worked.
  ASSERT_TRUE(held && *held);
  EXPECT_TRUE(**held == test::key_of(41));
  // The private key of other was never added, so the outer value is absent; no failed unwrap is
  // reported.
  EXPECT_FALSE(unwrap_key_file_with_held_key(other.public_key, text).has_value());
}

}  // namespace
}  // namespace tavik::sealfile
