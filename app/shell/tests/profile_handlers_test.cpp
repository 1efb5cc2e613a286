// Where the profile lives, through the dispatcher: the bootstrap status and
// its setting, the environment's folder, and the colour themes of the
// profile.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_command_fixture.h"
#include "tavik/commands/css_themes.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/platform/desktop_open.h"
#include "tavik/testing/shell_quoted.h"

namespace tavik::shell {
namespace {

using testing::err;
using testing::json_path;
using testing::slurp;
using testing::write_file;

// The platform default lies under the test's home and apart from m_profile, the folder the app
// runs on, so a test can tell whether a command created it.
class BootstrapCommands : public testing::AppCommandTest {
 protected:
  std::filesystem::path platform_default() const { return m_home / "data" / "tavik"; }
  std::filesystem::path bootstrap_file() const { return config_dir() / "bootstrap.json"; }
};

TEST_F(BootstrapCommands, StatusWithoutAFileNamesOnlyThePlatformDefault) {
  EXPECT_EQ(call("bootstrap_status"), "{\"ok\":{\"has_bootstrap\":false,\"profile_dir\":null,\"platform_default\":" +
                                          json_path(platform_default()) + ",\"env_override\":null}}");
  EXPECT_FALSE(std::filesystem::exists(platform_default())) << "the status creates nothing";
}

TEST_F(BootstrapCommands, TheEnvironmentsFolderIsReportedRawAndExpanded) {
  // An empty variable counts as unset in both commands, rather than as a folder with an empty
  // name.
  m_env.set("TAVIK_PROFILE_DIR", "");
  EXPECT_EQ(call("env_profile_dir"), R"({"ok":null})");
  EXPECT_NE(call("bootstrap_status").find("\"env_override\":null"), std::string::npos);

  // The two commands differ on purpose in what they show: one returns the text as it was set, the
  // other the path with the tilde replaced by the home folder.
  m_env.set("TAVIK_PROFILE_DIR", "~/Meetings");
  EXPECT_EQ(call("env_profile_dir"), R"({"ok":"~/Meetings"})");
  EXPECT_NE(call("bootstrap_status").find("\"env_override\":" + json_path(m_home / "Meetings")), std::string::npos);

  m_env.set("TAVIK_PROFILE_DIR", "/x/\xFF");
  EXPECT_EQ(call("env_profile_dir"), R"({"ok":null})") << "a value that is not UTF-8 counts as unset";
}

TEST_F(BootstrapCommands, AnUnreadableBootstrapFileIsAnIoErrorOfTheStatusAndTheSetting) {
  // An empty file is not the same as a missing one. Missing means there is no bootstrap yet, while
  // an empty file cannot be parsed and is an error.
  write_file(bootstrap_file(), "");
  const std::string status = call("bootstrap_status");
  EXPECT_TRUE(status.starts_with(R"({"err":{"kind":"Io","code":"TAVIK-E013","message":"io: EOF while parsing)"))
      << status;
  // The setting gives the same answer as the status, word for word, and leaves the file alone. The
  // folder is the platform default, which needs no pick, so the refusal can come only from the
  // unreadable file.
  EXPECT_EQ(call("bootstrap_set", "{\"profileDir\":" + json_path(platform_default()) + "}"), status);
  EXPECT_EQ(slurp(bootstrap_file()), "");
}

TEST_F(BootstrapCommands, ThePlatformDefaultIsSetWithoutAPickAndCreated) {
  // The added slash shows that the folder is compared with the platform default as a path, not as
  // text, while the record below keeps the text as it was sent, slash included.
  EXPECT_EQ(call("bootstrap_set", "{\"profileDir\":" + json_path(platform_default().string() + "/") + "}"),
            R"({"ok":null})");
  EXPECT_TRUE(std::filesystem::is_directory(platform_default()));
  auto record = foundation::read_bootstrap();
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->profile_dir, platform_default().string() + "/");
  EXPECT_NE(call("bootstrap_status").find("\"has_bootstrap\":true"), std::string::npos);
}

TEST_F(BootstrapCommands, AnyOtherFolderMustBeTheOnePickedAndThePickIsUsedOnce) {
  const auto chosen = m_home / "Chosen";
  const std::string args = "{\"profileDir\":" + json_path(chosen) + "}";
  // The pick is checked before anything is written: a refused call leaves neither a bootstrap file
  // nor the folder behind.
  EXPECT_EQ(call("bootstrap_set", args),
            err(foundation::AppError::config("the folder was not chosen in the folder picker")));
  EXPECT_FALSE(std::filesystem::exists(bootstrap_file()));
  EXPECT_FALSE(std::filesystem::exists(chosen));

  std::filesystem::create_directories(chosen);
  m_host->picks->record_folder(commands::PICK_PROFILE_MOVE, chosen);
  EXPECT_EQ(call("bootstrap_set", args),
            err(foundation::AppError::config("the folder was not chosen in the folder picker")))
      << "a pick of another purpose does not count";

  // The pick was recorded without the trailing slashes and still matches the request that has
  // them. The record again stores the request's own spelling.
  m_host->picks->record_folder(commands::PICK_PROFILE_NEW, chosen);
  EXPECT_EQ(call("bootstrap_set", "{\"profileDir\":" + json_path(chosen.string() + "//") + "}"), R"({"ok":null})");
  EXPECT_EQ(foundation::read_bootstrap()->value().profile_dir, chosen.string() + "//");
  // The same folder is refused now because the successful call used up its pick. A second setting
  // needs a new pick, or one of the exceptions for the platform default and the environment's
  // folder.
  EXPECT_EQ(call("bootstrap_set", args),
            err(foundation::AppError::config("the folder was not chosen in the folder picker")))
      << "a successful setting forgets the pick";

  m_env.set("TAVIK_PROFILE_DIR", chosen.string());
  EXPECT_EQ(call("bootstrap_set", args), R"({"ok":null})") << "the environment's folder needs no pick";
}

TEST_F(BootstrapCommands, AFolderThatCannotBeCreatedLeavesTheFileAsItWas) {
  write_file(m_home / "plain-file", "x");
  // The pick is recorded so that the call gets past the pick check and fails at creating the
  // folder: a directory cannot be made below a regular file, which is error 20. The bootstrap file
  // must not appear, or the next start would be sent to a folder that does not exist.
  m_host->picks->record_folder(commands::PICK_PROFILE_NEW, m_home / "plain-file" / "sub");
  const std::string answer = call("bootstrap_set", "{\"profileDir\":" + json_path(m_home / "plain-file" / "sub") + "}");
  EXPECT_EQ(answer, err(foundation::AppError::io("create " + (m_home / "plain-file" / "sub").string() +
                                                 ": Not a directory (os error 20)")));
  EXPECT_FALSE(std::filesystem::exists(bootstrap_file()));
}

TEST_F(BootstrapCommands, OpenProfileDirHandsTheFolderToTheDesktop) {
  const auto record = m_home / "opened.txt";
  const auto script = m_home / "opener.sh";
  // The opener writes to a temporary name and then renames it. The loop below waits for the final
  // name to exist, so it cannot read a half-written file.
  const auto partial = tavik::testing::shell_quoted(record.string() + ".tmp");
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + partial + "\nmv " + partial + " " +
                         tavik::testing::shell_quoted(record) + "\n");
  ::chmod(script.c_str(), 0755);
  {
    platform::ScopedDesktopOpenerForTests opener(script);
    EXPECT_EQ(call("open_profile_dir"), R"({"ok":null})");
    // The command's answer does not tell that the opener has finished its work, so the test polls
    // for the result, for 500 rounds of 10 ms or about five seconds at most.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(slurp(record), m_profile.path().string());
  }
  // The first override has gone out of scope by now, so the two do not overlap. A program that
  // cannot be started is reported in the command's own answer.
  platform::ScopedDesktopOpenerForTests missing(m_home / "no-such-program");
  EXPECT_EQ(call("open_profile_dir"),
            err(foundation::AppError::config("open profile dir: No such file or directory (os error 2)")));
}

class ThemeCommands : public testing::AppCommandTest {
 protected:
  std::filesystem::path theme(std::string_view name) const { return m_profile / "css" / name; }
};

TEST_F(ThemeCommands, TheFirstListingWritesTheDefaultThemeOnce) {
  // Listing also writes: on a profile without the default theme it creates the file first and then
  // lists it, which is why the answer is not empty.
  EXPECT_EQ(call("list_css_themes"), R"({"ok":["default"]})");
  const std::string written = slurp(theme("default.css"));
  EXPECT_EQ(written, commands::default_theme_text(commands::builtin_stylesheet()));
  EXPECT_TRUE(written.starts_with("/* Tavik theme override.\n\nFiles in this folder load AFTER"));
  EXPECT_TRUE(written.ends_with("}\n*/\n"));

  // Edited by the user, the file is never written again.
  write_file(theme("default.css"), ":root { --bg: black; }");
  // The existing file is kept whatever it contains; its text is not compared with the built-in
  // one.
  EXPECT_EQ(call("list_css_themes"), R"({"ok":["default"]})");
  EXPECT_EQ(slurp(theme("default.css")), ":root { --bg: black; }");

  // Gone (or a folder in its place), it is written again.
  std::filesystem::remove(theme("default.css"));
  EXPECT_EQ(call("list_css_themes"), R"({"ok":["default"]})");
  EXPECT_EQ(slurp(theme("default.css")), written);
}

TEST_F(ThemeCommands, OnlyLowerCaseCssFilesWithAStemAreListedInByteOrder) {
  for (const char* name : {"b.css", "A.css", "a.CSS", ".css", "notes.txt", "odd (1).css"}) write_file(theme(name), "x");
  // "default" is there because the listing wrote it. "A" precedes "b" since capitals have lower
  // byte values, and a.CSS is left out because the extension's case matters. The raw string needs
  // the x delimiter, as the )" inside "odd (1)" would end a plain one.
  EXPECT_EQ(call("list_css_themes"), R"x({"ok":["A","b","default","odd (1)"]})x");
  // Being listed does not make a theme readable: the reader has a stricter rule for names and
  // refuses the parentheses.
  EXPECT_EQ(call("read_css_theme", R"x({"name":"odd (1)"})x"),
            err(foundation::AppError::config("invalid theme name odd (1)")));
}

TEST_F(ThemeCommands, ReadingChecksTheNameTheFileAndItsSize) {
  write_file(theme("Dark Mode.css"), "body { color: \"white\"; }");
  EXPECT_EQ(call("read_css_theme", R"({"name":"Dark Mode"})"), R"({"ok":"body { color: \"white\"; }"})");
  for (const char* name : {"", "../x", "a/b", "dark~1", "a..b", "a\\\\b"}) {
    // The name goes into the JSON without escaping, so the last entry is already escaped: it holds
    // two backslashes, which the dispatcher decodes to one. The next line therefore expects a
    // single backslash in the message.
    const std::string args = std::string("{\"name\":\"") + name + "\"}";
    const std::string shown = name == std::string("a\\\\b") ? "a\\b" : name;
    EXPECT_EQ(call("read_css_theme", args), err(foundation::AppError::config("invalid theme name " + shown))) << name;
  }
  // This name passes the name check, so the answer is about the file and not the name.
  EXPECT_EQ(call("read_css_theme", R"({"name":"missing"})"),
            err(foundation::AppError::config("theme missing not found")));

  // The limit is inclusive: 512 * 1024 = 524288 bytes are still read, and one byte more is
  // refused.
  write_file(theme("big.css"), std::string(524288, 'a'));
  EXPECT_EQ(call("read_css_theme", R"({"name":"big"})"), "{\"ok\":\"" + std::string(524288, 'a') + "\"}");
  write_file(theme("big.css"), std::string(524289, 'a'));
  EXPECT_EQ(call("read_css_theme", R"({"name":"big"})"), err(foundation::AppError::config("theme big exceeds 512 KB")));

  // A lone E9 byte at the end is not valid UTF-8. The read fails as an I/O error instead of
  // returning altered text.
  write_file(theme("latin1.css"), "caf\xE9");
  const std::string answer = call("read_css_theme", R"({"name":"latin1"})");
  EXPECT_TRUE(answer.starts_with(R"({"err":{"kind":"Io","code":"TAVIK-E013","message":"io: read theme: )")) << answer;
}

}  // namespace
}  // namespace tavik::shell
