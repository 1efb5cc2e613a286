/*
 * Runs polish_transcript against a scripted chat model and looks at what it leaves on disk. The
 * fixture writes a transcript.json without chunks and a transcript.dedup.json with three, so the
 * texts a backend is asked about can only come from the dedup file. A test hands its backend over
 * through the context, then compares the returned counts, both JSON files and transcript.md. The
 * failure cases check that a bad batch costs only its own texts, and that a failed or overtaken
 * write leaves the file that was there.
 */
#include "tavik/finalize/polish.h"

#include "tavik/finalize/dedup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/testing/captured_log.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

using test::segment;
using Lines = std::vector<std::pair<std::string, std::string>>;

// A chat model stand-in: answers each batch with `answer(lines)` and keeps
// what it was asked, and on which thread.
class ScriptedPolish final : public PolishBackend {
 public:
  using Answer = std::function<std::expected<std::vector<std::string>, std::string>(const Lines&)>;
  ScriptedPolish(bool local, Answer answer) : m_local(local), m_answer(std::move(answer)) {}
  bool is_local_model() const override { return m_local; }
  // Pool threads may call this at the same time, hence the lock and the mutable members of a const
  // method. The lock stays held while the answer runs, so answers come one at a time, and an
  // answer must not call asked() or threads() on its own backend, which would lock the mutex
  // twice. The call is recorded first, so one whose answer throws is still counted.
  std::expected<std::vector<std::string>, std::string> polish_segments(const Lines& lines) const override {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(lines);
    m_threads.push_back(std::this_thread::get_id());
    return m_answer(lines);
  }
  std::vector<Lines> asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  bool m_local;
  Answer m_answer;
  mutable std::mutex m_mutex;
  mutable std::vector<Lines> m_asked;
  mutable std::vector<std::thread::id> m_threads;
};

// Gives one text per line in the same order, which a batch needs to be accepted: "see you" becomes
// "See you.", and an empty text becomes ".".
ScriptedPolish::Answer upper_first() {
  return [](const Lines& lines) {
    std::vector<std::string> out;
    for (const auto& [label, text] : lines) {
      std::string cleaned = text;
      // toupper is undefined for negative values, and a byte of a UTF-8 letter can be negative as
      // a plain char, hence the cast.
      if (!cleaned.empty()) cleaned[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cleaned[0])));
      out.push_back(cleaned + ".");
    }
    return out;
  };
}

// The parameter says whether the profile is sealed, so each case runs on plain files and on sealed
// ones.
class Polish : public ::testing::TestWithParam<bool> {
 protected:
  // Chunk 1 has no segments; chunk 2 one on each track; chunk 3 on the
  // system track only.
  std::filesystem::path session(const std::string& id) {
    // No chunk audio is made, since polishing works on the transcripts alone.
    const auto folder = m_profile.make_session(id, {});
    test::write_transcript(folder / "transcript.json", test::two_track_transcript(id, {}));
    test::write_transcript(folder / "transcript.dedup.json",
                           test::two_track_transcript(id, {{{}, {}},
                                                           {{segment(0, 900, "we start with the budget review")},
                                                            {segment(1000, 2000, "the numbers for march are final")}},
                                                           {{}, {segment(0, 500, "see you all on thursday then")}}}));
    return folder;
  }
  FinalizeContext context_with(std::shared_ptr<const PolishBackend> backend) const {
    auto context = m_profile.context();
    context.polish_backend =
        [backend](const std::optional<std::string>&) -> FinalizeResult<std::shared_ptr<const PolishBackend>> {
      // A null backend is still a successful result here; it stands for "no provider configured",
      // not for an error.
      return backend;
    };
    return context;
  }
  test::TestProfile m_profile{GetParam()};
};

TEST_P(Polish, CleanedTextsReplaceTheOldOnesAndTranscriptJsonIsStampedAsEdited) {
  const auto folder = session("s1");
  auto backend = std::make_shared<ScriptedPolish>(false, upper_first());
  const auto stats = polish_transcript(context_with(backend), {"s1", std::nullopt, std::nullopt});
  ASSERT_TRUE(stats) << stats.error().display();
  // The counts are batches, segments changed, segments unchanged and batches failed. Each chunk
  // with segments is one batch, so the empty first chunk adds none: chunks 2 and 3 give 2 batches
  // with 2 + 1 = 3 segments.
  EXPECT_EQ(*stats, (PolishStats{2, 3, 0, 0}));
  EXPECT_EQ(
      backend->asked(),
      (std::vector<Lines>{{{"Me", "we start with the budget review"}, {"Them", "the numbers for march are final"}},
                          {{"Them", "see you all on thursday then"}}}));
  const auto dedup = test::read_transcript(folder / "transcript.dedup.json");
  EXPECT_EQ(dedup.chunks[1].tracks[0].segments[0].text, "We start with the budget review.");
  EXPECT_EQ(dedup.chunks[2].tracks[1].segments[0].text, "See you all on thursday then.");
  const auto edited = test::read_transcript(folder / "transcript.json").edited_at_unix_seconds;
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(dedup.edited_at_unix_seconds, edited) << "both files carry the same edit time";
  EXPECT_NE(test::plaintext(folder / "transcript.md").find("We start with the budget review."), std::string::npos)
      << test::plaintext(folder / "transcript.md");
  EXPECT_EQ(test::is_sealed(folder / "transcript.dedup.json"), GetParam());
  // A backend that is not local is asked from pool threads, never from the caller's.
  for (const auto id : backend->threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_P(Polish, UnchangedTextsLeaveTranscriptJsonAloneButTheFilesAreRewritten) {
  const auto folder = session("s2");
  const auto transcript_before = test::raw_bytes(folder / "transcript.json");
  auto backend = std::make_shared<ScriptedPolish>(true, [](const Lines& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.second);
    return out;
  });
  const auto stats = polish_transcript(context_with(backend), {"s2", std::nullopt, std::nullopt});
  ASSERT_TRUE(stats);
  // The same two batches and three segments as for changed texts, now all counted as unchanged.
  EXPECT_EQ(*stats, (PolishStats{2, 0, 3, 0}));
  EXPECT_EQ(test::raw_bytes(folder / "transcript.json"), transcript_before);
  EXPECT_TRUE(std::filesystem::exists(folder / "transcript.md"));
  // The built-in model runs on the calling thread.
  for (const auto id : backend->threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_P(Polish, ABatchWithAWrongAnswerKeepsItsTextsAndProfanityIsMasked) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto folder = session("s3");
  // Without transcript.json there is nothing to stamp; polishing must still succeed and must not
  // create the file.
  std::filesystem::remove(folder / "transcript.json");
  auto backend = std::make_shared<ScriptedPolish>(
      false, [](const Lines& lines) -> std::expected<std::vector<std::string>, std::string> {
        // One text for two lines cannot be matched to its segments, so the whole batch is dropped,
        // including the text that did arrive.
        if (lines.size() == 2) return std::vector<std::string>{"only one"};
        return std::vector<std::string>{"see you all on thursday, shit"};
      });
  const auto stats = polish_transcript(context_with(backend), {"s3", std::nullopt, std::nullopt});
  ASSERT_TRUE(stats) << stats.error().display();
  // The two segments of the failed batch count as neither changed nor unchanged, so 1 + 0 is less
  // than the three segments present.
  EXPECT_EQ(*stats, (PolishStats{2, 1, 0, 1}));
  const auto dedup = test::read_transcript(folder / "transcript.dedup.json");
  EXPECT_EQ(dedup.chunks[1].tracks[0].segments[0].text, "we start with the budget review");
  EXPECT_EQ(dedup.chunks[2].tracks[1].segments[0].text, "see you all on thursday, s***");
  EXPECT_FALSE(std::filesystem::exists(folder / "transcript.json"));
  bool mismatch = false;
  // Positions in the log start at 0, so chunk-pos 1 is the second chunk, the one with two lines.
  for (const auto& record : log.records())
    mismatch |= record.message == "polish chunk-pos 1: length mismatch — keeping raw";
  EXPECT_TRUE(mismatch);
}

// A model client that throws fails only its batch, on the pool and on the
// caller's thread alike; the process and the other batches go on.
TEST_P(Polish, ABatchWhoseClientThrowsFailsAloneAndTheRestIsApplied) {
  for (const bool local : {false, true}) {
    const tavik::testing::CapturedLog log(base::LogLevel::Warn);
    // Both rounds share one profile, so each needs a session of its own to start from unpolished
    // texts.
    const std::string id = local ? "s6" : "s7";
    const auto folder = session(id);
    auto backend = std::make_shared<ScriptedPolish>(
        local, [](const Lines& lines) -> std::expected<std::vector<std::string>, std::string> {
          // Only the batch of chunk 2 has two lines, so the throw hits that one whichever batch is
          // asked first.
          if (lines.size() == 2) throw std::runtime_error("connection reset");
          return std::vector<std::string>{"See you all on Thursday then."};
        });
    const auto stats = polish_transcript(context_with(backend), {id, std::nullopt, std::nullopt});
    ASSERT_TRUE(stats) << stats.error().display();
    EXPECT_EQ(stats->batches, 2u);
    EXPECT_EQ(stats->failed_batches, 1u);
    EXPECT_EQ(stats->segments_polished, 1u);
    const auto dedup = test::read_transcript(folder / "transcript.dedup.json");
    EXPECT_EQ(dedup.chunks[1].tracks[0].segments[0].text, "we start with the budget review");
    EXPECT_EQ(dedup.chunks[2].tracks[1].segments[0].text, "See you all on Thursday then.");
    bool warned = false;
    for (const auto& record : log.records()) warned |= record.message == "polish chunk-pos 1: connection reset";
    EXPECT_TRUE(warned) << (local ? "local" : "pool");
  }
}

TEST_P(Polish, WithoutAProviderNothingIsTouched) {
  const auto folder = session("s4");
  const auto before = test::raw_bytes(folder / "transcript.dedup.json");
  // An expected compares equal to a plain value only when it holds one, so this checks for success
  // as well as for zero counts. The first context sets no polish_backend, the second has one that
  // yields null.
  EXPECT_EQ(polish_transcript(m_profile.context(), {"s4", std::nullopt, std::nullopt}), PolishStats{});
  EXPECT_EQ(polish_transcript(context_with(nullptr), {"s4", std::nullopt, std::nullopt}), PolishStats{});
  EXPECT_EQ(test::raw_bytes(folder / "transcript.dedup.json"), before);
  EXPECT_FALSE(std::filesystem::exists(folder / "transcript.md"));
  // An unknown session is reported even without a provider, so the missing backend does not hide
  // the error.
  EXPECT_EQ(polish_transcript(m_profile.context(), {"nowhere", std::nullopt, std::nullopt}).error(),
            FinalizeError::session_not_found("nowhere"));
}

// A dedup that lands while the model works rewrites transcript.dedup.json
// from transcript.json; the polish that started from the older file then
// writes nothing, so the newer file survives.
TEST_P(Polish, ADedupEndingWhilePolishWaitsKeepsItsFile) {
  const auto folder = session("s8");
  // Replaces only transcript.json; the dedup file still holds the older three chunks, which polish
  // reads first.
  test::write_transcript(folder / "transcript.json",
                         test::two_track_transcript("s8", {{{segment(0, 900, "a newer transcript")}, {}}}));
  std::once_flag once;
  auto backend = std::make_shared<ScriptedPolish>(false, [&](const Lines& lines) {
    // The backend is asked once per batch, possibly from two threads, but the dedup must land only
    // once. The inner lambda returns nothing because ASSERT_TRUE needs a void function, which the
    // answer itself is not.
    std::call_once(once, [&] { ASSERT_TRUE(dedup_session(m_profile.context(), "s8")); });
    return upper_first()(lines);
  });
  const auto stats = polish_transcript(context_with(backend), {"s8", std::nullopt, std::nullopt});
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error(), FinalizeError::config(std::string(TRANSCRIPT_CHANGED_TEXT)));
  const auto dedup = test::read_transcript(folder / "transcript.dedup.json");
  // One chunk instead of three shows that the file is the one dedup wrote.
  ASSERT_EQ(dedup.chunks.size(), 1u);
  EXPECT_EQ(dedup.chunks[0].tracks[0].segments.at(0).text, "a newer transcript");
  // The overtaken polish must not stamp transcript.json either, or it would claim an edit that was
  // never stored.
  EXPECT_FALSE(test::read_transcript(folder / "transcript.json").edited_at_unix_seconds.has_value());
  EXPECT_NE(test::plaintext(folder / "transcript.md").find("newer transcript"), std::string::npos)
      << test::plaintext(folder / "transcript.md");
}

TEST_P(Polish, AWriteCutShortLeavesThePreviousDedupFile) {
  const auto folder = session("s5");
  const auto before = test::raw_bytes(folder / "transcript.dedup.json");
  // Stays in force until the end of the test, so it covers the write that polish makes.
  const test::CutWritesTo cut(folder / "transcript.dedup.json");
  const auto stats = polish_transcript(context_with(std::make_shared<ScriptedPolish>(true, upper_first())),
                                       {"s5", std::nullopt, std::nullopt});
  ASSERT_FALSE(stats);
  // Without this the test would also pass if polish had failed before it reached the write, as the
  // bytes would be unchanged then too.
  EXPECT_TRUE(cut.triggered());
  EXPECT_EQ(test::raw_bytes(folder / "transcript.dedup.json"), before);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, Polish, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

TEST(PolishPool, HalfTheCpusAtMostFive) {
  EXPECT_EQ(polish_pool_threads(1), 1u);
  // std::thread::hardware_concurrency may return 0 when the count is unknown; a pool of no threads
  // would never run a batch, so one is the least.
  EXPECT_EQ(polish_pool_threads(0), 1u);
  EXPECT_EQ(polish_pool_threads(8), 5u);
}

}  // namespace
}  // namespace tavik::finalize
