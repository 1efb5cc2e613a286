/*
 * Covers how the profile folder is chosen, how the bootstrap file is read and written, and how
 * paths inside the profile are formed. The choice goes from the environment variable to the
 * bootstrap file to the platform default, and an override that cannot be used leads to the default
 * with the reason kept. The fixture points the home and XDG variables into a temporary folder
 * before each of its tests, so the files written there are the ones the code finds. The path tests
 * at the end only compare values.
 */
#include "tavik/foundation/profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/testing/scoped_env.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation {
namespace {

using tavik::testing::ScopedEnv;

// Every test gets its own home and XDG folders.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.set("HOME", (m_root / "home").string());
    m_env.set("XDG_CONFIG_HOME", (m_root / "config").string());
    m_env.set("XDG_DATA_HOME", (m_root / "data").string());
    // A value inherited from the shell that runs the tests would win over the bootstrap file and
    // the default, and break the tests of both.
    m_env.unset("TAVIK_PROFILE_DIR");
  }
  void write_bootstrap_text(const std::string& text) {
    // An output stream does not create missing parent folders. The unnamed stream below closes at
    // the end of its statement, so the text is in the file before a test reads it.
    std::filesystem::create_directories(m_root / "config" / "tavik");
    std::ofstream(m_root / "config" / "tavik" / "bootstrap.json") << text;
  }

  // Declared before m_env and so destroyed after it: the variables are dealt with while the
  // folders they name still exist.
  testing::TempDir m_root;
  ScopedEnv m_env;
};

TEST_F(ProfileTest, EnvironmentVariableWinsOverTheBootstrapFile) {
  // The path is pasted into the JSON without escaping, which works as long as the temporary folder
  // has no quote or backslash in its name.
  write_bootstrap_text(R"({"schema_version": 1, "profile_dir": ")" + (m_root / "other").string() + "\"}");
  m_env.set("TAVIK_PROFILE_DIR", (m_root / "p").string());
  const ProfileResolution resolved = resolve_profile_dir();
  ASSERT_TRUE(resolved.dir.has_value());
  EXPECT_EQ(*resolved.dir, m_root / "p");
  // Resolving does more than name a folder: it creates the folder together with its sessions
  // subfolder. The source that lost is not touched, so "other" must not appear.
  EXPECT_TRUE(std::filesystem::is_directory(m_root / "p" / "sessions"));
  EXPECT_FALSE(std::filesystem::exists(m_root / "other"));
}

TEST_F(ProfileTest, EmptyVariableFallsBackToTheBootstrapFile) {
  write_bootstrap_text(R"({"schema_version": 1, "profile_dir": "~/meetings"})");
  // An empty value counts as not set. The path from the file then goes through home expansion,
  // which turns "~/meetings" into the meetings folder under the test's HOME.
  m_env.set("TAVIK_PROFILE_DIR", "");
  const auto chosen = profile_dir_override();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, m_root / "home" / "meetings");
  EXPECT_TRUE(std::filesystem::is_directory(m_root / "home" / "meetings" / "sessions"));
}

TEST_F(ProfileTest, NeitherGivesThePlatformDefault) {
  const ProfileResolution resolved = resolve_profile_dir();
  ASSERT_TRUE(resolved.dir.has_value());
  EXPECT_EQ(*resolved.dir, m_root / "data" / "tavik");
  EXPECT_TRUE(std::filesystem::is_directory(m_root / "data" / "tavik" / "sessions"));
  // Using the default because nothing else was given is not a failure, so no reason is recorded.
  EXPECT_FALSE(resolved.override_error.has_value());
}

struct RefusedCase {
  const char* name;
  std::string profile_dir;
  std::string message;
};

// Takes the parameter through WithParamInterface because ProfileTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class BootstrapRefusalTest : public ProfileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BootstrapRefusalTest, RelativeOrEmptyFolderIsRefusedWithAClearMessage) {
  // Without HOME the tilde in "~/p" cannot be expanded, so that path is refused as relative. The
  // default folder is still found, since it comes from XDG_DATA_HOME.
  m_env.unset("HOME");
  write_bootstrap_text(R"({"schema_version": 1, "profile_dir": ")" + GetParam().profile_dir + "\"}");
  const auto chosen = profile_dir_override();
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error().to_string(), GetParam().message);
  // Start-up goes on with the platform default and keeps the reason.
  const ProfileResolution resolved = resolve_profile_dir();
  ASSERT_TRUE(resolved.dir.has_value());
  EXPECT_EQ(*resolved.dir, m_root / "data" / "tavik");
  EXPECT_EQ(resolved.override_error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootstrapRefusalTest,
    ::testing::Values(
        RefusedCase{"Empty", "", "bootstrap.json names an empty profile folder; ignoring it"},
        RefusedCase{"Relative", "meetings/p",
                    "bootstrap.json names the relative profile folder \"meetings/p\"; an absolute path is required"},
        RefusedCase{"TildeWithoutHome", "~/p",
                    "bootstrap.json names the relative profile folder \"~/p\"; an absolute path is required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, UnwritableOverrideFallsBackToTheDefault) {
  // A regular file in the middle of the path makes creating the folder fail for every user, while
  // permission bits would not stop a test run as root.
  std::ofstream(m_root / "blocker") << "a file where a folder should go";
  m_env.set("TAVIK_PROFILE_DIR", (m_root / "blocker" / "p").string());
  const ProfileResolution resolved = resolve_profile_dir();
  ASSERT_TRUE(resolved.dir.has_value());
  EXPECT_EQ(*resolved.dir, m_root / "data" / "tavik");
  EXPECT_TRUE(resolved.override_error.has_value());
}

TEST_F(ProfileTest, ConfigFolderIsCreatedUnderXdgConfigHome) {
  const auto config = app_config_dir();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, m_root / "config" / "tavik");
  EXPECT_TRUE(std::filesystem::is_directory(*config));
}

TEST_F(ProfileTest, BootstrapWriteThenRead) {
  // The quotes in the folder name show that the writer escapes them: they appear as \" in the text
  // below and come back unchanged from the read.
  ASSERT_TRUE(write_bootstrap(m_root / "P \"quoted\"").has_value());
  const std::string path = (m_root / "config" / "tavik" / "bootstrap.json").string();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Compared byte for byte: two spaces of indent, the version first, and no newline after the
  // closing brace.
  EXPECT_EQ(text, "{\n  \"schema_version\": 1,\n  \"profile_dir\": \"" + m_root.path().string() +
                      "/P \\\"quoted\\\"\"\n}");
  const auto read = read_bootstrap();
  ASSERT_TRUE(read.has_value());
  // There are two layers to check: the outer one fails on a read error, the inner one is empty
  // when there is no file.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->profile_dir, m_root / "P \"quoted\"");
}

TEST_F(ProfileTest, BootstrapPathThatIsNotUtf8IsRefusedAndNothingWritten) {
  // The byte 0xFF never occurs in UTF-8, so this path has no JSON text form. The refusal has to
  // come before the file is created, as the check below shows.
  const auto written = write_bootstrap(m_root / "bad\xFF");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(std::filesystem::exists(m_root / "config" / "tavik" / "bootstrap.json"));
}

struct BootstrapReadCase {
  const char* name;
  std::optional<std::string> text;  // none: no file
  std::optional<Bootstrap> record;  // when the read succeeds
  // Empty means the read must succeed. With an empty record as well, as in "NoFile", the expected
  // result is a success that holds nothing.
  std::string error;                // otherwise
};

class BootstrapReadTest : public ProfileTest, public ::testing::WithParamInterface<BootstrapReadCase> {};

TEST_P(BootstrapReadTest, FollowsTheReadingRules) {
  if (GetParam().text) write_bootstrap_text(*GetParam().text);
  const auto read = read_bootstrap();
  if (GetParam().error.empty()) {
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, GetParam().record);
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(), GetParam().error);
  }
}

// An extra key is ignored, a newer version is accepted as it stands, and an array is read in field
// order. Error columns count from 1 and name the last character read: in "NegativeVersion" the
// minus is at column 20 and the digit at 21. A missing field is noticed only at the closing brace,
// column 21 of that text, and a duplicate at the end of the second key, column 38.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootstrapReadTest,
    ::testing::Values(
        BootstrapReadCase{"NoFile", std::nullopt, std::nullopt, ""},
        BootstrapReadCase{"EmptyFile", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
        BootstrapReadCase{"ExtraKey", R"({"schema_version": 1, "profile_dir": "/p", "x": 1})", Bootstrap{1, "/p"}, ""},
        BootstrapReadCase{"NewerVersion", R"({"schema_version": 7, "profile_dir": "/p"})", Bootstrap{7, "/p"}, ""},
        BootstrapReadCase{"ArrayForm", R"([1, "/p"])", Bootstrap{1, "/p"}, ""},
        BootstrapReadCase{"MissingVersion", R"({"profile_dir": "/p"})", std::nullopt,
                          "missing field `schema_version` at line 1 column 21"},
        BootstrapReadCase{"NegativeVersion", R"({"schema_version": -1, "profile_dir": "/p"})", std::nullopt,
                          "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        BootstrapReadCase{"FractionalVersion", R"({"schema_version": 1.5, "profile_dir": "/p"})", std::nullopt,
                          "invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
        BootstrapReadCase{"DuplicateKey", R"({"schema_version": 1, "schema_version": 1, "profile_dir": "/p"})",
                          std::nullopt, "duplicate field `schema_version` at line 1 column 38"},
        BootstrapReadCase{"TrailingText", R"({"schema_version": 1, "profile_dir": "/p"} x)", std::nullopt,
                          "trailing characters at line 1 column 44"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HomeCase {
  const char* name;
  std::optional<std::string> home;
  std::string text;
  std::string expected;
};

class ExpandHomeTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(ExpandHomeTest, ExpandsOnlyTildeAndTildeSlash) {
  // This suite does not use the profile fixture, so it changes HOME through an object of its own.
  ScopedEnv env;
  if (GetParam().home) {
    env.set("HOME", *GetParam().home);
  } else {
    env.unset("HOME");
  }
  EXPECT_EQ(expand_home(GetParam().text).string(), GetParam().expected);
}

// The tilde counts only when it is the whole text or is followed by a forward slash. "~bob/x" is
// not looked up as a user's home, and without HOME the text comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandHomeTest,
    ::testing::Values(HomeCase{"Tilde", "/home/a", "~", "/home/a"},
                      HomeCase{"TildeSlash", "/home/a", "~/meetings", "/home/a/meetings"},
                      HomeCase{"TildeBackslash", "/home/a", "~\\meetings", "~\\meetings"},
                      HomeCase{"TildeUser", "/home/a", "~bob/x", "~bob/x"},
                      HomeCase{"NoTilde", "/home/a", "/abs/x", "/abs/x"},
                      HomeCase{"HomeUnset", std::nullopt, "~", "~"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionCase {
  const char* name;
  std::string id;
  // One path component that is the last usable part of the id, or "_invalid_" when that part
  // cannot name a folder.
  std::string folder;
};

class SessionDirTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionDirTest, NeverLeavesTheSessionsFolder) {
  EXPECT_EQ(session_dir("/p", GetParam().id), std::filesystem::path("/p/sessions") / GetParam().folder);
}

// Slashes, backslashes and a drive prefix all separate parts, and only the last part counts:
// "../../etc" gives "etc" and "C:x" gives "x". A trailing slash or single dot is skipped, but a
// trailing ".." makes the id invalid. Control characters matter only in the chosen part, so
// "\x01/b" is still "b". The ids with a NUL need an explicit length, because a string built from a
// bare literal ends at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionDirTest,
    ::testing::Values(SessionCase{"Plain", "2025-03-04_0915", "2025-03-04_0915"},
                      SessionCase{"Empty", "", "_invalid_"}, SessionCase{"Dot", ".", "_invalid_"},
                      SessionCase{"DotDot", "..", "_invalid_"}, SessionCase{"TrailingDotDot", "a/..", "_invalid_"},
                      SessionCase{"DriveRoot", "C:\\", "_invalid_"}, SessionCase{"Root", "/", "_invalid_"},
                      SessionCase{"Climb", "../../etc", "etc"}, SessionCase{"Nested", "a/b", "b"},
                      SessionCase{"BackslashClimb", "x\\..\\b", "b"}, SessionCase{"TrailingDot", "a/.", "a"},
                      SessionCase{"TrailingSlash", "a/", "a"}, SessionCase{"DriveRelative", "C:x", "x"},
                      // The system call would see only what comes before a NUL.
                      SessionCase{"NulAfterDotDot", std::string("..\0x", 4), "_invalid_"},
                      SessionCase{"NulInside", std::string("tavik-1\0.json", 14), "_invalid_"},
                      SessionCase{"Newline", "tavik-1\n", "_invalid_"}, SessionCase{"Tab", "a\tb", "_invalid_"},
                      SessionCase{"Delete", "tavik-1\x7f", "_invalid_"},
                      SessionCase{"ControlInAClimbedPart", "\x01/b", "b"},
                      SessionCase{"NonAsciiName", "r\xC3\xA9union", "r\xC3\xA9union"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfilePaths, NameTheFixedPlaces) {
  EXPECT_EQ(models_path("/p"), "/p/models");
  EXPECT_EQ(sessions_path("/p"), "/p/sessions");
  EXPECT_EQ(settings_path("/p"), "/p/settings.json");
  EXPECT_EQ(logs_path("/p"), "/p/logs");
}

}  // namespace
}  // namespace tavik::foundation
