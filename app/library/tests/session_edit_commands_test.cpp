#include "tavik/library/session_edit_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::library {
namespace {

using foundation::AppError;

class SessionEditCommandsTest : public ::testing::Test {
 protected:
  SessionEditCommandsTest() {
    // The editing hooks and session_dir stay unset here; each test installs the ones it needs.
    m_hooks.check_integrity = [this](std::string_view id) { m_log.push_back("check " + std::string(id)); };
    // Reports success each time, so these tests cover only events that could be sent.
    m_send = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      m_log.push_back(std::string(event) + " " + payload);
      return {};
    };
  }

  SessionEditHooks m_hooks;
  EventSender m_send;
  std::vector<std::string> m_log;
};

TEST_F(SessionEditCommandsTest, WithoutTheEditingCodeBothCutsAreUnavailable) {
  // With truncate_after and split_at unset, both commands must give this same error and leave the
  // log empty, so the hook is looked for before any check or event.
  const AppError unavailable = AppError::config(std::string(EDITING_UNAVAILABLE_TEXT));
  EXPECT_EQ(truncate_session_command(m_hooks, m_send, "s", 1500).error(), unavailable);
  EXPECT_EQ(split_session_command(m_hooks, m_send, "s", 1500).error(), unavailable);
  EXPECT_TRUE(m_log.empty());
}

TEST_F(SessionEditCommandsTest, ATruncationIsCheckedAnnouncedAndAnsweredInOrder) {
  // The expectations inside the hook show that the id and the cut time reach the editor unchanged,
  // still in milliseconds: 90'000 goes in, while the result speaks of 90 seconds.
  m_hooks.truncate_after = [](std::string_view id, std::uint64_t cut_ms) -> std::expected<TruncateResult, AppError> {
    EXPECT_EQ(id, "s");
    EXPECT_EQ(cut_ms, 90'000u);
    return TruncateResult{
        .chunks_removed = 2, .chunks_kept = 1, .duration_seconds = 90, .untrimmed_logs = {"telemetry.jsonl"}};
  };
  EXPECT_EQ(truncate_session_command(m_hooks, m_send, "s", 90'000).value(),
            R"({"chunks_removed":2,"chunks_kept":1,"duration_seconds":90,"untrimmed_logs":["telemetry.jsonl"]})");
  // The check comes before the event, so whoever reacts to the event finds a session that has
  // already been checked.
  EXPECT_EQ(m_log, (std::vector<std::string>{"check s", R"(library:changed {"kind":"finalized","session_id":"s"})"}));
}

TEST_F(SessionEditCommandsTest, ASplitAnnouncesTheEditedSessionThenTheNewOne) {
  m_hooks.split_at = [](std::string_view, std::uint64_t) -> std::expected<SplitResult, AppError> {
    return SplitResult{.new_session_id = "s-2", .chunks_moved = 1, .chunks_kept = 3, .untrimmed_logs = {}};
  };
  EXPECT_EQ(split_session_command(m_hooks, m_send, "s", 1).value(),
            R"({"new_session_id":"s-2","chunks_moved":1,"chunks_kept":3,"untrimmed_logs":[]})");
  // Both sessions are checked before either is announced. Checking and announcing them one at a
  // time would give a different log and fail here.
  EXPECT_EQ(m_log, (std::vector<std::string>{"check s", "check s-2",
                                             R"(library:changed {"kind":"finalized","session_id":"s"})",
                                             R"(library:changed {"kind":"finalized","session_id":"s-2"})"}));
}

TEST_F(SessionEditCommandsTest, ARefusedCutIsTheEditorsErrorWithoutCheckOrEvent) {
  const AppError refused = AppError::config("Nothing recorded after that point");
  // The error is built outside the hook so that the command's answer can be compared with the very
  // value the editor gave.
  m_hooks.truncate_after = [&](std::string_view, std::uint64_t) -> std::expected<TruncateResult, AppError> {
    return std::unexpected(refused);
  };
  EXPECT_EQ(truncate_session_command(m_hooks, m_send, "s", 5).error(), refused);
  EXPECT_TRUE(m_log.empty());
}

TEST_F(SessionEditCommandsTest, OnlyACutThatSucceededRemovesTheCutSessionsLiveSpeakerOverlays) {
  tavik::testing::TempDir root;
  const std::filesystem::path folder = root.path() / "s";
  std::filesystem::create_directories(folder);
  const auto write_files = [&] {
    for (const char* name : {"live_speakers.mic.json", "live_speakers.system.json", "manifest.json"}) {
      std::ofstream(folder / name) << "{}";
    }
  };
  const auto present = [&](const char* name) { return std::filesystem::exists(folder / name); };
  // Tells the commands where a session's files lie. The tests above leave it unset and their cuts
  // still succeed, so removing overlays is not a condition for a cut.
  m_hooks.session_dir = [&](std::string_view id) { return root.path() / std::string(id); };
  // Both editing hooks hold this by reference, so changing it switches them between refusing and
  // succeeding without installing them again.
  bool refuse = true;
  m_hooks.truncate_after = [&](std::string_view, std::uint64_t) -> std::expected<TruncateResult, AppError> {
    if (refuse) return std::unexpected(AppError::config("Nothing recorded after that point"));
    return TruncateResult{};
  };
  m_hooks.split_at = [&](std::string_view, std::uint64_t) -> std::expected<SplitResult, AppError> {
    if (refuse) return std::unexpected(AppError::config("Nothing recorded after that point"));
    return SplitResult{.new_session_id = "s-2", .chunks_moved = 1, .chunks_kept = 1, .untrimmed_logs = {}};
  };
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "truncate");
    // Written anew in each round, because the successful truncation of the first round removes the
    // overlays that the split round has to start with.
    write_files();
    // The refused cut must run first, while the overlays are still there to be kept; after a
    // successful cut there would be nothing left to prove.
    refuse = true;
    (void)(split ? split_session_command(m_hooks, m_send, "s", 5).has_value()
                 : truncate_session_command(m_hooks, m_send, "s", 5).has_value());
    EXPECT_TRUE(present("live_speakers.mic.json") && present("live_speakers.system.json"));
    refuse = false;
    ASSERT_TRUE(split ? split_session_command(m_hooks, m_send, "s", 5).has_value()
                      : truncate_session_command(m_hooks, m_send, "s", 5).has_value());
    EXPECT_FALSE(present("live_speakers.mic.json"));
    EXPECT_FALSE(present("live_speakers.system.json"));
    // The manifest lies in the same folder and must survive, so the cleanup may remove the overlay
    // files but not clear the folder.
    EXPECT_TRUE(present("manifest.json"));
  }
}

}  // namespace
}  // namespace tavik::library
