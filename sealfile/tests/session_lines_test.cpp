#include <gtest/gtest.h>

#include "session_support.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/testing/captured_log.h"

namespace tavik::sealfile {
namespace {

using test::SessionProfileTest;

class SessionLinesTest : public SessionProfileTest {
 protected:
  // A sealed line file with the given records, appended one by one.
  std::filesystem::path line_file(const std::string& name, const std::vector<std::string>& records) {
    const auto path = session("s1") / name;
    auto appender = open_line_appender(path);
    EXPECT_TRUE(appender);
    for (const auto& record : records) EXPECT_TRUE(append_sealed_line(*appender, std::string_view(record)));
    return path;
  }

  static std::vector<std::string> stored_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::string text = text_of(test::read_file(path));
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  static void store_lines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                          bool final_lf = true) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (i + 1 < lines.size() || final_lf) text += '\n';
    }
    test::write_file(path, test::bytes_of(text));
  }

  // Each line as "text" or "!error", with its line number.
  static std::vector<std::pair<std::size_t, std::string>> outcome(const std::filesystem::path& path) {
    auto lines = read_session_lines(path);
    EXPECT_TRUE(lines) << lines.error().to_string();
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const auto& line : *lines) {
      out.emplace_back(line.line_number, line.record ? text_of(*line.record) : "!" + line.record.error().to_string());
    }
    return out;
  }
};

using Outcome = std::vector<std::pair<std::size_t, std::string>>;

TEST_F(SessionLinesTest, EveryRecordThatCannotBeReadIsAnErrorOfItsOwn) {
  const auto path = line_file("live_transcript.jsonl", {"{\"n\":0}", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}"});
  auto lines = stored_lines(path);
  ASSERT_EQ(lines.size(), 5u);  // header and four records
  // Line 3 tampered; line 4 replaced by a copy of line 2 (a replayed
  // record); a record of another file of the session put in as line 6.
  lines[2][10] = lines[2][10] == 'A' ? 'B' : 'A';
  lines[3] = lines[1];
  const auto other = line_file("telemetry.jsonl", {"{\"other\":true}"});
  lines.push_back(stored_lines(other)[1]);
  store_lines(path, lines);

  EXPECT_EQ(outcome(path), (Outcome{{2, "{\"n\":0}"},
                                    {3, "!sealed data did not authenticate"},
                                    {4, "!sealed record repeats an earlier record"},
                                    {5, "{\"n\":3}"},
                                    {6, "!sealed data did not authenticate"}}));

  // The whole-file read keeps the records that open and says what it left out.
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  EXPECT_EQ(text_of(*read_session_file(path)), "{\"n\":0}\n{\"n\":3}\n");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "sealfile");
  EXPECT_NE(records[0].message.find("3 records left out (2 did not open, 1 repeat an earlier record)"),
            std::string::npos)
      << records[0].message;
  EXPECT_EQ(records[0].message.find("{\"n\""), std::string::npos) << "no plaintext in the log";
}

TEST_F(SessionLinesTest, ATornLastRecordIsMarkedUnterminated) {
  const auto path = line_file("live.jsonl", {"{\"a\":1}", "{\"b\":2}"});
  auto lines = stored_lines(path);
  ASSERT_EQ(lines.size(), 3u);
  lines.back().resize(lines.back().size() / 2);
  store_lines(path, lines, false);
  auto read = read_session_lines(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(text_of(*(*read)[0].record), "{\"a\":1}");
  EXPECT_FALSE((*read)[0].unterminated);
  EXPECT_FALSE((*read)[1].record.has_value());
  EXPECT_TRUE((*read)[1].unterminated);
}

// A crash can tear a line file's last record off its line end; the next
// append starts on a line of its own, so the torn record does not swallow
// it. Sealed in a session folder and plain outside one alike.
TEST_F(SessionLinesTest, TheNextAppendAfterATornLastRecordStartsOnItsOwnLine) {
  for (const bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    const auto folder = sealed ? session("s1") : m_profile.path() / "export";
    std::filesystem::create_directories(folder);
    const auto path = folder / "torn.jsonl";
    if (sealed) {
      line_file("torn.jsonl", {"{\"a\":1}", "{\"b\":2}"});
      auto lines = stored_lines(path);
      lines.back().resize(lines.back().size() / 2);
      store_lines(path, lines, false);
    } else {
      test::write_file(path, test::bytes_of("{\"a\":1}\n{\"b\":"));
    }
    {
      auto appender = open_line_appender(path);
      ASSERT_TRUE(appender) << appender.error().to_string();
      ASSERT_TRUE(append_sealed_line(*appender, std::string_view("{\"c\":3}")));
    }
    const Outcome expected = sealed ? Outcome{{2, "{\"a\":1}"}, {3, "!not a sealed record"}, {4, "{\"c\":3}"}}
                                    : Outcome{{1, "{\"a\":1}"}, {2, "{\"b\":"}, {3, "{\"c\":3}"}};
    EXPECT_EQ(outcome(path), expected);
    EXPECT_EQ(test::read_file(path).back(), '\n');
  }
}

TEST_F(SessionLinesTest, PlainAndRewrittenFilesReadLineByLine) {
  const auto folder = session("s1");
  test::write_file(folder / "old.jsonl", test::bytes_of("{\"a\":1}\n\n{\"b\":2}\r\n{\"c\":"));
  EXPECT_EQ(outcome(folder / "old.jsonl"), (Outcome{{1, "{\"a\":1}"}, {2, ""}, {3, "{\"b\":2}\r"}, {4, "{\"c\":"}}));
  // A JSON-lines file rewritten whole is a sealed stream; it reads the same.
  ASSERT_TRUE(write_session_file(folder / "new.jsonl", std::string_view("{\"x\":1}\n{\"y\":2}\n")));
  EXPECT_EQ(outcome(folder / "new.jsonl"), (Outcome{{1, "{\"x\":1}"}, {2, "{\"y\":2}"}}));
}

TEST_F(SessionLinesTest, LockedVaultIsTheWholeFilesError) {
  const auto path = line_file("live.jsonl", {"{\"a\":1}"});
  clear_content_keys();
  forget_cached_session_key(path.parent_path());
  auto read = read_session_lines(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "the content key is locked");
}

}  // namespace
}  // namespace tavik::sealfile
