/*
 * Checks what closing the main window does, using a fake window host that logs its calls and a
 * Machine that supplies the settings, the vault state and the exit. on_close_requested returns
 * true when the window stays, because it asks or minimizes, and false when the app exits. An
 * answer then goes through resolve, which stores the choice through the save hook, and later
 * closes read it back.
 */
#include "tavik/shell/close_prompt.h"

#include <gtest/gtest.h>

#include "fake_window_host.h"
#include "tavik/shell/windows.h"
#include "tavik/testing/captured_log.h"

namespace tavik::shell {
namespace {

using testing::FakeWindowHost;
using Log = std::vector<std::string>;

// A machine whose settings and vault the test controls.
struct Machine {
  bool vault_open = true;
  // Empty means no choice has been made, which leads to the question; true minimizes and false
  // quits.
  std::optional<bool> minimize_on_close;
  std::vector<bool> saved;
  bool save_fails = false;
  int exits = 0;

  // The hooks capture this and read the fields at call time, so a test may change them after
  // building the prompt. The Machine must stay in place and outlive the prompt; here it is a
  // fixture member and the prompt a local.
  ClosePromptHooks hooks() {
    return ClosePromptHooks{
        [this] { return vault_open; },
        [this] { return minimize_on_close; },
        [this](bool value) -> std::expected<void, std::string> {
          // A failed save returns before touching either field, so the choice stays unset as it
          // would on a full disk.
          if (save_fails) return std::unexpected(std::string("disk full"));
          saved.push_back(value);
          minimize_on_close = value;
          return {};
        },
        [this] { ++exits; },
    };
  }
};

class ClosePromptTest : public ::testing::Test {
 protected:
  ClosePromptTest() { m_host.add(main_window_options(), true); }
  FakeWindowHost m_host;
  Machine m_machine;
};

TEST_F(ClosePromptTest, ALockedVaultQuitsWithoutAsking) {
  // The choice is still unset here, so the locked vault alone is what skips the question.
  m_machine.vault_open = false;
  ClosePrompt prompt(m_host, m_machine.hooks());
  EXPECT_FALSE(prompt.on_close_requested());
  EXPECT_EQ(m_machine.exits, 1);
  EXPECT_TRUE(m_host.log.empty());
}

TEST_F(ClosePromptTest, TheFirstCloseAsksAndASecondCloseQuits) {
  ClosePrompt prompt(m_host, m_machine.hooks());
  EXPECT_TRUE(prompt.on_close_requested());
  EXPECT_TRUE(prompt.pending());
  EXPECT_EQ(m_host.log, (Log{"show main", "focus main", "emit main tavik://close/ask null"}));
  EXPECT_EQ(m_machine.exits, 0);
  // The question is still unanswered, and a second close counts as quitting, so a page that never
  // answers cannot hold the app open.
  EXPECT_FALSE(prompt.on_close_requested());
  EXPECT_EQ(m_machine.exits, 1);
}

TEST_F(ClosePromptTest, CancelStoresNothingAndTheNextCloseAsksAgain) {
  ClosePrompt prompt(m_host, m_machine.hooks());
  ASSERT_TRUE(prompt.on_close_requested());
  ASSERT_TRUE(prompt.resolve("cancel"));
  EXPECT_FALSE(prompt.pending());
  EXPECT_TRUE(m_machine.saved.empty());
  EXPECT_TRUE(prompt.on_close_requested());
  EXPECT_TRUE(prompt.pending());
}

TEST_F(ClosePromptTest, MinimizeIsStoredAndLaterClosesMinimizeWithoutAsking) {
  ClosePrompt prompt(m_host, m_machine.hooks());
  ASSERT_TRUE(prompt.on_close_requested());
  // Clearing the log drops the show, focus and emit entries, leaving just what resolve does.
  m_host.log.clear();
  ASSERT_TRUE(prompt.resolve("minimize"));
  EXPECT_EQ(m_machine.saved, std::vector<bool>{true});
  EXPECT_EQ(m_host.log, Log{"minimize main"});
  m_host.log.clear();
  // The save hook wrote true into minimize_on_close, so this close finds a stored choice.
  EXPECT_TRUE(prompt.on_close_requested());
  EXPECT_EQ(m_host.log, Log{"minimize main"});
  EXPECT_EQ(m_machine.exits, 0);
}

TEST_F(ClosePromptTest, QuitIsStoredAndExitsEvenWhenSavingFails) {
  m_machine.save_fails = true;
  ClosePrompt prompt(m_host, m_machine.hooks());
  ASSERT_TRUE(prompt.on_close_requested());
  tavik::testing::CapturedLog log;
  ASSERT_TRUE(prompt.resolve("quit"));
  EXPECT_EQ(m_machine.exits, 1);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "close prompt: save settings failed: disk full");
}

TEST_F(ClosePromptTest, AnAnswerWithoutAQuestionDoesNothing) {
  ClosePrompt prompt(m_host, m_machine.hooks());
  // With no question pending, resolve still reports success but neither saves nor exits.
  ASSERT_TRUE(prompt.resolve("quit"));
  EXPECT_EQ(m_machine.exits, 0);
  EXPECT_TRUE(m_machine.saved.empty());
}

TEST_F(ClosePromptTest, AnUnknownChoiceIsAConfigErrorAndKeepsTheQuestion) {
  ClosePrompt prompt(m_host, m_machine.hooks());
  ASSERT_TRUE(prompt.on_close_requested());
  // Choices are matched by exact case, so "Quit" is not "quit".
  auto result = prompt.resolve("Quit");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), foundation::AppError::config("unknown close choice: Quit"));
  EXPECT_TRUE(prompt.pending());
}

TEST_F(ClosePromptTest, ChoosingQuitBeforeMeansCloseQuits) {
  // A stored false differs from an empty setting: it quits at the first close.
  m_machine.minimize_on_close = false;
  ClosePrompt prompt(m_host, m_machine.hooks());
  EXPECT_FALSE(prompt.on_close_requested());
  EXPECT_EQ(m_machine.exits, 1);
}

}  // namespace
}  // namespace tavik::shell
