/*
 * Checks that session file functions do not follow symbolic links out of a session folder. The
 * fixture plants such links in s1, and each read, write, append and audio call on them must fail
 * with an error that names the path as the caller gave it. Writes are followed by a look at the
 * outside folder, to show that the refusal came before anything was changed. Links that stay
 * inside the folder remain usable, and names taken from records are resolved under the same rule.
 */
#include <gtest/gtest.h>

#include "session_support.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"

namespace tavik::sealfile {
namespace {

namespace fs = std::filesystem;
using test::SessionProfileTest;

// A session folder with links that lead out of it: a file link, a folder
// link and a dangling link, all to places outside the profile's sessions.
class SessionConfinementTest : public SessionProfileTest {
 protected:
  void SetUp() override {
    SessionProfileTest::SetUp();
    m_folder = session("s1");
    fs::create_directories(m_outside);
    test::write_file(m_outside / "secret.txt", test::bytes_of("outside content"));
    fs::create_symlink(m_outside / "secret.txt", m_folder / "notes.json");
    fs::create_symlink(m_outside, m_folder / "chunks");
    // The target does not exist, so a write that followed this link would create a file outside.
    fs::create_symlink(m_outside / "not-yet.json", m_folder / "dangling.json");
    // The target goes up, back into s1 and then up twice, so passing through the session folder by
    // name is not enough: what counts is where the path ends.
    fs::create_symlink("../s1/../../outside/secret.txt", m_folder / "relative.json");
  }

  // A separate overload for results without a value; it also checks the error code, which the
  // template below does not.
  static void expect_refused(const base::IoResult<void>& result, const fs::path& path) {
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().to_string(), "path leaves its session folder: " + path.string());
    EXPECT_TRUE(result.error().is(std::errc::invalid_argument));
  }
  template <class T>
  static void expect_refused(const base::IoResult<T>& result, const fs::path& path) {
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().to_string(), "path leaves its session folder: " + path.string());
  }

  void expect_outside_untouched() {
    EXPECT_EQ(text_of(test::read_file(m_outside / "secret.txt")), "outside content");
    std::vector<std::string> names;
    // The listing must hold secret.txt alone, so a file created through the dangling link or the
    // linked folder would be noticed.
    for (const auto& entry : fs::directory_iterator(m_outside)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
  }

  fs::path m_folder;
  // Uses m_profile of the base class, which is constructed before this member. The folder itself
  // is created in SetUp.
  fs::path m_outside = m_profile.path() / "outside";
};

TEST_F(SessionConfinementTest, ReadsThroughLinksOutOfTheFolderAreRefused) {
  // Covers an absolute file link, a relative one and an ordinary file reached through a linked
  // folder.
  for (const char* name : {"notes.json", "relative.json", "chunks/secret.txt"}) {
    const fs::path path = m_folder / name;
    expect_refused(read_session_file(path), path);
    expect_refused(read_session_lines(path), path);
    expect_refused(open_session_file_reader(path), path);
    expect_refused(open_session_audio_reader(path), path);
  }
}

TEST_F(SessionConfinementTest, WritesThroughLinksOutOfTheFolderAreRefusedAndTouchNothing) {
  // Two of these targets do not exist yet, so the check cannot rely on resolving an existing file;
  // it has to look at the links on the way.
  const std::vector<fs::path> targets = {m_folder / "notes.json", m_folder / "dangling.json",
                                         m_folder / "chunks" / "0001.wav", m_folder / "chunks" / "secret.txt"};
  for (const auto& path : targets) {
    expect_refused(write_session_file(path, std::string_view("x")), path);
    expect_refused(create_session_audio_file(path, path, WavSpec{16000, 1, 16}), path);
    expect_refused(open_line_appender(path), path);
  }
  // Created under a temporary name inside the folder, a file still may not
  // be placed through a link.
  expect_refused(create_session_audio_file(m_folder / "chunks" / "mic.wav", m_folder / "mic.wav", std::nullopt),
                 m_folder / "chunks" / "mic.wav");
  expect_outside_untouched();
}

TEST_F(SessionConfinementTest, LinksThatStayInsideTheFolderWork) {
  fs::create_directories(m_folder / "real");
  ASSERT_TRUE(write_session_file(m_folder / "real" / "a.json", std::string_view("inside")));
  fs::create_symlink("real", m_folder / "alias");
  // Sealed under its own name, the file opens under that name only, but the
  // link itself is no refusal.
  const auto through = read_session_file(m_folder / "alias" / "a.json");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().to_string(), "sealed data did not authenticate");
  // Written and read by the same path, the file is sealed under the name it is later opened by, so
  // the link makes no difference.
  ASSERT_TRUE(write_session_file(m_folder / "alias" / "b.json", std::string_view("via alias")));
  EXPECT_EQ(text_of(*read_session_file(m_folder / "alias" / "b.json")), "via alias");
}

TEST_F(SessionConfinementTest, NamesFromRecordsResolveInsideTheFolderOnly) {
  struct Case {
    const char* name;
    const char* expected;  // relative to the folder; nullptr: refused
  };
  // Leading slashes and ".." parts are dropped, and backslashes count as separators, so
  // "..\..\transcript.json" ends up directly in the folder. The file need not exist: chunks2 was
  // never created. Names that meet one of the planted links are still refused.
  const std::vector<Case> cases = {{"chunks2/0001/mic.wav", "chunks2/0001/mic.wav"},
                                   {"..\\..\\transcript.json", "transcript.json"},
                                   {"/etc/passwd", "etc/passwd"},
                                   {"notes.json", nullptr},
                                   {"chunks/anything.wav", nullptr},
                                   {"./dangling.json", nullptr}};
  for (const auto& c : cases) {
    auto resolved = resolve_session_file(m_folder, c.name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(resolved) << c.name;
    } else {
      ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().to_string();
      EXPECT_EQ(*resolved, m_folder / c.expected);
    }
  }
  // Nothing is left of this name once its ".." parts are dropped, and the folder itself is not an
  // acceptable answer.
  EXPECT_FALSE(resolve_session_file(m_folder, "../.."));
}

}  // namespace
}  // namespace tavik::sealfile
