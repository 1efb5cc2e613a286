/*
 * Tests the channel between a requester and the capture loop, with the tests playing the loop:
 * they take a request off the channel, open the chunk's files with open_chunk_writers and answer
 * through the reply inside the request. Most of them turn on timing: a requester may give up on a
 * request nobody has claimed, but must wait for the answer once the loop has claimed it. Where
 * both sides must act at once, the loop end moves into a thread that is joined before its results
 * are checked.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tavik/audio_engine/capture_control.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "test_support.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;

// Takes the next request off the loop's channel as an OpenChunk.
capture_requests::OpenChunk next_open_chunk(CaptureControlReceiver& loop) {
  // The request is moved out because the caller must own its reply: destroying it unanswered is
  // itself a signal to the requester. std::get throws if another kind of request comes first.
  auto request = loop.recv();
  EXPECT_TRUE(request.has_value());
  return std::get<capture_requests::OpenChunk>(std::move(*request));
}

TEST(CaptureControl, RequestsFailWhenTheLoopHasGone) {
  auto [control, loop] = make_capture_control_channel();
  // With the receiving end closed, both the plain request and the one that waits for an answer
  // must fail with the channel's error.
  loop.close();
  auto sent = capture_control_request(control, capture_requests::CloseChunk{});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().to_string(), "PipeWire: control channel closed");
  tavik::testing::TempDir dir;
  auto opened = request_open_chunk(control, 0, dir / "mic.wav", dir / "system.wav");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(), "PipeWire: control channel closed");
}

TEST(CaptureControl, RequestsArriveInOrder) {
  auto [control, loop] = make_capture_control_channel();
  // All three are sent before anything is received, so the channel has to queue them without a
  // reader.
  ASSERT_TRUE(capture_control_request(control, capture_requests::SetMicMuted{true}));
  ASSERT_TRUE(capture_control_request(control, capture_requests::ReopenSystem{}));
  ASSERT_TRUE(capture_control_request(control, capture_requests::Shutdown{}));
  EXPECT_TRUE(std::holds_alternative<capture_requests::SetMicMuted>(*loop.recv()));
  EXPECT_TRUE(std::holds_alternative<capture_requests::ReopenSystem>(*loop.recv()));
  EXPECT_TRUE(std::holds_alternative<capture_requests::Shutdown>(*loop.recv()));
}

TEST(CaptureControl, LoopThatAnswersInTimeOpensBothTracks) {
  tavik::testing::TempDir dir;
  auto [control, loop] = make_capture_control_channel();
  // Declared outside the thread so that the writers outlive it and are still open when the files
  // are read back below.
  std::optional<std::pair<WavFrameWriter, WavFrameWriter>> installed;
  std::thread loop_thread([&, loop = std::move(loop)]() mutable {
    auto open = next_open_chunk(loop);
    // Answer late, but within the requester's time.
    std::this_thread::sleep_for(150ms);
    installed = open_chunk_writers(open.reply, open.index, open.mic_path, open.system_path, 16000);
    // Only success is answered here. When opening fails, open_chunk_writers has already sent the
    // error through the reply.
    if (installed) reply_ok(open.reply);
  });
  auto opened = request_open_chunk(control, 7, dir / "mic.wav", dir / "system.wav", 2000ms);
  loop_thread.join();
  EXPECT_TRUE(opened.has_value());
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(testing::read_wav(dir / "mic.wav").has_value());
  EXPECT_TRUE(testing::read_wav(dir / "system.wav").has_value());
}

TEST(CaptureControl, TimeOutAbandonsTheRequestAndTheLateLoopRemovesItsEmptyFiles) {
  tavik::testing::CapturedLog log;
  tavik::testing::TempDir dir;
  auto [control, loop] = make_capture_control_channel();
  // Nothing reads the channel during these 100 ms, so the request is still unclaimed when the
  // requester gives up.
  auto opened = request_open_chunk(control, 3, dir / "mic.wav", dir / "system.wav", 100ms);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), AudioError::Kind::Io);
  ASSERT_TRUE(opened.error().io_error().has_value());
  EXPECT_TRUE(opened.error().io_error()->is(std::errc::timed_out));
  EXPECT_TRUE(opened.error().to_string().starts_with("audio I/O: capture loop did not open chunk 3 within "));

  // The loop gets to the request after the requester gave up.
  auto open = next_open_chunk(loop);
  // The late loop finds the request abandoned, so it gets no writers and neither file may remain.
  // A chunk left open here would be one the requester believes was never opened.
  auto writers = open_chunk_writers(open.reply, open.index, open.mic_path, open.system_path, 16000);
  EXPECT_FALSE(writers.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));
  bool warned = false;
  // Searches all records instead of only the last, so further log lines do not break the test.
  for (const auto& r : log.records()) {
    warned |= r.level == base::LogLevel::Warn && r.target == "audio_engine::capture" &&
              r.message == "open chunk 3: its request timed out; the current chunk stays open";
  }
  EXPECT_TRUE(warned);
}

TEST(CaptureControl, LoopThatClaimedBeforeTheRequesterGaveUpIsWaitedFor) {
  tavik::testing::TempDir dir;
  auto [control, loop] = make_capture_control_channel();
  std::thread loop_thread([&, loop = std::move(loop)]() mutable {
    auto open = next_open_chunk(loop);
    auto writers = open_chunk_writers(open.reply, open.index, open.mic_path, open.system_path, 16000);
    ASSERT_TRUE(writers.has_value());
    // Claimed: the answer comes well after the requester's deadline.
    std::this_thread::sleep_for(300ms);
    reply_ok(open.reply);
  });
  // The requester's 50 ms pass while the loop sleeps for 300 ms after its claim. Success here
  // shows that a claim outweighs the deadline; otherwise the requester would report a failure for
  // a chunk that is open.
  auto opened = request_open_chunk(control, 1, dir / "mic.wav", dir / "system.wav", 50ms);
  loop_thread.join();
  EXPECT_TRUE(opened.has_value());
}

TEST(CaptureControl, LoopThatDropsTheRequestGivesDroppedError) {
  tavik::testing::TempDir dir;
  auto [control, loop] = make_capture_control_channel();
  // The returned request is a temporary, so its reply is destroyed at the end of this statement.
  // The requester sees that as a dropped request and need not wait out its 2000 ms.
  std::thread loop_thread([&, loop = std::move(loop)]() mutable { (void)next_open_chunk(loop); });
  auto opened = request_open_chunk(control, 9, dir / "mic.wav", dir / "system.wav", 2000ms);
  loop_thread.join();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(), "audio I/O: capture loop dropped the request to open chunk 9");
}

TEST(CaptureControl, MicPathInMissingFolderFailsWithTheMicTrackError) {
  tavik::testing::CapturedLog log;
  tavik::testing::TempDir dir;
  auto [control, loop] = make_capture_control_channel();
  std::thread loop_thread([&, loop = std::move(loop)]() mutable {
    auto open = next_open_chunk(loop);
    // The thread sends nothing itself: the error checked below reaches the requester from inside
    // open_chunk_writers.
    EXPECT_FALSE(open_chunk_writers(open.reply, open.index, open.mic_path, open.system_path, 16000).has_value());
  });
  const auto mic = dir / "gone" / "mic.wav";
  auto opened = request_open_chunk(control, 2, mic, dir / "system.wav", 2000ms);
  loop_thread.join();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), AudioError::Kind::TrackFile);
  EXPECT_EQ(opened.error().track(), "mic");
  EXPECT_TRUE(opened.error().io_error()->is(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(opened.error().to_string().starts_with("cannot open the mic track file " + mic.string() + ": "));
  // The mic file is opened first, and its failure must stop the work before a system file is
  // created.
  EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));
  ASSERT_FALSE(log.records().empty());
  EXPECT_TRUE(log.records().back().message.starts_with("open chunk 2: cannot open the mic track file"));
}

TEST(CaptureControl, SystemTrackFailureNamesSystemAndClosesTheMicFile) {
  tavik::testing::TempDir dir;
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const std::filesystem::path& path) {
        // Only the creation of system.wav fails; 0 lets every other operation through, so the mic
        // file is really created.
        return op == syncsafe::FileOp::Create && path.filename() == "system.wav" ? EACCES : 0;
      },
      [](std::uint64_t) {});
  OpenChunkReply reply;
  auto [sender, receiver] = make_channel<OpenChunkAnswer>();
  reply.sender = sender;
  reply.claim = std::make_shared<std::atomic<std::uint8_t>>(0);
  // Leaves the reply with the only sender, as in a real request.
  sender.reset();
  EXPECT_FALSE(open_chunk_writers(reply, 5, dir / "mic.wav", dir / "system.wav", 16000).has_value());
  auto answer = receiver.try_recv();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().track(), "system");
  // A failed open must not take the claim, which stays at its initial 0.
  EXPECT_EQ(reply.claim->load(), 0u);
  const auto mic = testing::read_wav(dir / "mic.wav");
  ASSERT_TRUE(mic.has_value());
  // The mic file stays behind as a readable WAV without samples.
  EXPECT_EQ(mic->data_size, 0u);
}

TEST(CaptureControl, AnOpenThatReplacedAChunkAnswersWithWhatThatChunkHeld) {
  tavik::testing::TempDir dir;
  auto [control, loop] = make_capture_control_channel();
  // Seven different numbers, so that a mixed-up or lost field shows in the comparison.
  const ClosedChunk replaced{4, 32000, 31680, 11, 12, 640, 320};
  std::thread loop_thread([&, loop = std::move(loop)]() mutable {
    auto open = next_open_chunk(loop);
    auto writers = open_chunk_writers(open.reply, open.index, open.mic_path, open.system_path, 16000);
    ASSERT_TRUE(writers.has_value());
    reply_ok(open.reply, replaced);
  });
  auto opened = request_open_chunk(control, 5, dir / "mic.wav", dir / "system.wav", 2000ms);
  loop_thread.join();
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(*opened, std::optional<ClosedChunk>(replaced));
}

// With neither `answer` nor `drop` set, the loop stays silent until the requester times out.
struct CloseAnswerCase {
  const char* name;
  bool answer;  // the loop answers
  bool drop;    // the loop drops the request unanswered
  // Empty together with an empty `error` means a successful close that found no chunk open.
  std::optional<ClosedChunk> closed;
  const char* error;  // expected error text, or "" for success
};

class CloseChunkAnswers : public ::testing::TestWithParam<CloseAnswerCase> {};

TEST_P(CloseChunkAnswers, CarryTheClosedChunkOrSayWhyNot) {
  const CloseAnswerCase& c = GetParam();
  auto [control, loop] = make_capture_control_channel();
  std::thread loop_thread([&, loop = std::move(loop)]() mutable {
    auto request = loop.recv();
    ASSERT_TRUE(request.has_value());
    auto close = std::get<capture_requests::CloseChunk>(std::move(*request));
    ASSERT_TRUE(close.reply.has_value());
    if (c.answer) close.reply->send(c.closed);
    if (c.drop) close.reply.reset();
    // Keeps the unanswered reply alive for 200 ms, past the requester's 100 ms. Returning at once
    // would destroy it and give the dropped error instead of the time-out.
    if (!c.answer && !c.drop) std::this_thread::sleep_for(200ms);
  });
  auto closed = request_close_chunk(control, 100ms);
  loop_thread.join();
  // Goes through std::string because comparing two `const char*` would compare addresses, not
  // text.
  if (std::string(c.error).empty()) {
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
    EXPECT_EQ(*closed, c.closed);
  } else {
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().to_string(), c.error);
  }
}

// The time-out text shows whole seconds, so the 100 ms limit reads as "0s".
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseChunkAnswers,
    ::testing::Values(CloseAnswerCase{"Closed", true, false, ClosedChunk{2, 320, 640, 1, 2, 3, 4}, ""},
                      CloseAnswerCase{"NothingWasOpen", true, false, std::nullopt, ""},
                      CloseAnswerCase{"Dropped", false, true, std::nullopt,
                                      "audio I/O: capture loop dropped the request to close the chunk"},
                      CloseAnswerCase{"TimedOut", false, false, std::nullopt,
                                      "audio I/O: capture loop did not close the chunk within 0s"}),
    [](const auto& info) { return std::string(info.param.name); });

// An I/O error must keep its code, so that callers can still tell a full disk from other failures.
// An error without one survives only as the text after the path.
TEST(CaptureControl, TrackFileErrorKeepsIoErrorsAndWrapsOthersAsText) {
  const auto io = AudioError::io(base::IoError::from_os(ENOSPC));
  const auto wrapped = track_file_error("system", "/s/system.wav", io);
  EXPECT_TRUE(wrapped.io_error()->is(std::errc::no_space_on_device));
  const auto other = track_file_error("mic", "/s/mic.wav", AudioError::invalid_frame("bad"));
  EXPECT_EQ(other.to_string(), "cannot open the mic track file /s/mic.wav: invalid frame: bad");
}

}  // namespace
}  // namespace tavik::audio_engine
