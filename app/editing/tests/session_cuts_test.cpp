// Splitting and truncating real three-chunk sessions of spoken audio, plain
// and sealed: where the audio, the records and the derived files end up.

#include <future>
#include <thread>

#include "edit_test_support.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::editing::test {
namespace {

// case_name indexes its WHERE table by these values, so the order here and there must match.
enum class Where : std::uint8_t { InsideChunk, OnChunkStart, OnLastChunkStart, AtEnd, AtZero };
enum class Cut : std::uint8_t { Split, Truncate };

struct CutCase {
  Where where;
  Storage storage;
  Cut cut;
};

// gtest needs a distinct name of letters, digits and underscores for each case. Joining the three
// parts gives that: a split inside a chunk of a sealed session becomes InsideChunkSealedSplit.
std::string case_name(const ::testing::TestParamInfo<CutCase>& info) {
  static const char* WHERE[] = {"InsideChunk", "OnChunkStart", "OnLastChunkStart", "AtEnd", "AtZero"};
  return std::string(WHERE[static_cast<int>(info.param.where)]) +
         (info.param.storage == Storage::Sealed ? "Sealed" : "Plain") + (info.param.cut == Cut::Split ? "Split" : "Truncate");
}

class CutPositions : public ::testing::TestWithParam<CutCase> {
 protected:
  EditProfile m_profile;
};

// The cut position and how many samples (at 16 kHz) of each track stay.
struct Position {
  std::uint64_t cut_ms = 0;
  std::size_t kept_chunks = 0;  // whole or cut
  // True when the last kept chunk is shortened by the cut; it still counts in kept_chunks.
  bool inside = false;
};

// Turns a named place into milliseconds and the outcome expected there. If the chunks lasted 2000,
// 3000 and 2000 ms, the starts would be 0, 2000, 5000 and 7000, and InsideChunk would cut at 2000
// + 3000 / 2 = 3500 with two chunks kept, the second of them shortened.
Position position_of(Where where, const EditFixture& fixture) {
  const std::vector<std::uint64_t> starts = chunk_starts_ms(fixture);
  switch (where) {
    case Where::InsideChunk: return {starts[1] + (starts[2] - starts[1]) / 2, 2, true};
    // A cut on a chunk's start keeps that chunk whole.
    case Where::OnChunkStart: return {starts[1], 2, false};
    case Where::OnLastChunkStart: return {starts[2], 3, false};
    case Where::AtEnd: return {starts[3], 3, false};
    // Position 0 is the start of the first chunk, so the same rule applies and one chunk stays
    // instead of none.
    case Where::AtZero: return {0, 1, false};
  }
  return {};
}

// The names of the chunk folders a session folder holds, sorted.
std::vector<std::string> chunk_folder_listing(const fs::path& folder) {
  // Reads the disk, not the manifest, so a folder the cut left behind shows up here and makes the
  // comparison with chunk_folder_names fail.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder / "chunks")) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The chunk folder names a manifest's chunks use, sorted.
std::vector<std::string> chunk_folder_names(const recording::SessionManifest& manifest) {
  std::vector<std::string> names;
  // The folder is the parent of the mic path: chunks/0002/mic.wav gives 0002. Repeated names are
  // kept, so two chunks sharing a folder would not match a directory listing.
  for (const auto& chunk : manifest.chunks) names.push_back(chunk.mic_wav_relative.parent_path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Works out the expected head length from the fixture, not from the files the cut wrote. Whole
// chunks count all their samples. A chunk cut inside counts the milliseconds before the cut times
// 16, the samples per millisecond at 16 kHz, so a cut 1500 ms into it keeps 24000 of them.
std::size_t kept_samples(const EditFixture& fixture, const Position& at, bool system) {
  const std::vector<std::uint64_t> starts = chunk_starts_ms(fixture);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < at.kept_chunks; ++i) {
    const auto& samples = system ? fixture.chunks[i].system : fixture.chunks[i].mic;
    const bool last = i + 1 == at.kept_chunks;
    kept += last && at.inside ? (at.cut_ms - starts[i]) * 16 : samples.size();
  }
  return kept;
}

// Runs one cut and follows it through the session: first the counts it reports, then an early end
// for the positions that must be refused, then what either kind of cut leaves in s1, and last the
// new session, which exists just for a split.
TEST_P(CutPositions, HeadAndTailSamplesAreTheOriginal) {
  const CutCase param = GetParam();
  EditFixture fixture = editing::testing::three_chunk_session("s1", param.storage);
  m_profile.write(fixture);
  const Position at = position_of(param.where, fixture);
  const auto before = editing::testing::folder_snapshot(m_profile.folder("s1"));

  std::string new_id;
  // Starts out holding success. An error from either kind of cut replaces it, so the checks below
  // need not know which one ran.
  std::expected<void, foundation::AppError> done;
  if (param.cut == Cut::Split) {
    auto split = split_session_at(m_profile.host(), "s1", at.cut_ms);
    if (split) {
      new_id = split->new_session_id;
      EXPECT_EQ(split->chunks_kept, at.kept_chunks);
      // A chunk cut inside counts on both sides, as each session gets a part of it: two kept and 3
      // - 2 + 1 = 2 moved.
      EXPECT_EQ(split->chunks_moved, 3 - at.kept_chunks + (at.inside ? 1 : 0));
      EXPECT_TRUE(split->untrimmed_logs.empty());
    } else {
      done = std::unexpected(split.error());
    }
  } else {
    auto truncated = truncate_session_after(m_profile.host(), "s1", at.cut_ms);
    if (truncated) {
      EXPECT_EQ(truncated->chunks_kept, at.kept_chunks);
      // Here a chunk cut inside counts as kept and not as removed: two kept, 3 - 2 = 1 removed.
      EXPECT_EQ(truncated->chunks_removed, 3 - at.kept_chunks);
      // The reported length must agree with the manifest as written, in whole seconds rounded
      // down: 3500 ms gives 3.
      EXPECT_EQ(truncated->duration_seconds,
                recording::manifest_duration_ms(manifest_of(m_profile.folder("s1"))) / 1000);
    } else {
      done = std::unexpected(truncated.error());
    }
  }

  // Nothing lies after the end, and a split on the last chunk's start has
  // nothing to split off (the chunk stays whole).
  if (param.where == Where::AtEnd || (param.where == Where::OnLastChunkStart && param.cut == Cut::Split)) {
    // A truncate on the last chunk's start does not come here. It succeeds with three chunks kept
    // and none removed, and still has to drop the files derived from the whole recording.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), foundation::AppError::config("Nothing recorded after that point"));
    EXPECT_EQ(editing::testing::folder_snapshot(m_profile.folder("s1")), before);
    EXPECT_EQ(m_profile.entries(), std::vector<std::string>{"s1"});
    return;
  }
  ASSERT_TRUE(done) << done.error().text();

  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "system" : "mic");
    const std::vector<std::int16_t> original = fixture_track(fixture, system);
    const std::vector<std::int16_t> head = session_track(m_profile.folder("s1"), system);
    EXPECT_EQ(head.size(), kept_samples(fixture, at, system));
    // For a split, head followed by tail must equal the original, which rules out a lost, repeated
    // or altered sample at the cut. A truncate leaves no tail, so its head has to be a prefix of
    // the original.
    std::vector<std::int16_t> whole = head;
    if (param.cut == Cut::Split) {
      const std::vector<std::int16_t> tail = session_track(m_profile.folder(new_id), system);
      whole.insert(whole.end(), tail.begin(), tail.end());
      EXPECT_EQ(whole, original);
    } else {
      EXPECT_TRUE(std::equal(head.begin(), head.end(), original.begin()));
    }
  }

  const recording::SessionManifest kept = manifest_of(m_profile.folder("s1"));
  ASSERT_EQ(kept.chunks.size(), at.kept_chunks);
  // The folders of the chunks that moved or went are no longer in the old
  // session: it holds the folders of its kept chunks and nothing else.
  EXPECT_EQ(chunk_folder_listing(m_profile.folder("s1")), chunk_folder_names(kept));
  EXPECT_EQ(kept.recording_segments.size(), 1u);
  EXPECT_EQ(kept.recording_segments[0].last_chunk_index, kept.chunks.back().index);
  EXPECT_EQ(kept.title, "Planning meeting");
  if (at.inside) {
    // An inside cut keeps two chunks, so taking off the first chunk's samples leaves what remains
    // of the second. The manifest must carry this shortened count, not the one from before the
    // cut.
    EXPECT_EQ(kept.chunks.back().mic_samples, kept_samples(fixture, at, false) - fixture.chunks[0].mic.size());
  }
  // The derived files that describe the whole recording are gone; the
  // transcripts and transcript.md describe only what stayed.
  for (const char* gone : {"summary.json", "summary.md", "chapters.json", "meeting.opus", "live_speakers.mic.json",
                           "live_speakers.system.json"}) {
    EXPECT_FALSE(fs::exists(m_profile.folder("s1") / gone)) << gone;
  }
  const auto head_transcript = transcript_of(m_profile.folder("s1") / "transcript.json");
  ASSERT_TRUE(head_transcript);
  ASSERT_EQ(head_transcript->chunks.size(), at.kept_chunks);
  for (const auto& segment : head_transcript->chunks.back().tracks[0].segments) {
    if (at.inside) {
      // Segment times count from the start of their chunk, so the cut position is made relative to
      // the second chunk, the one cut inside, before comparing.
      EXPECT_LE(segment.end_ms, at.cut_ms - chunk_starts_ms(fixture)[1]);
    }
  }
  // A backward search from position 0 can match just at the very start, so a result of 0 means
  // that the text begins with this heading.
  EXPECT_EQ(text_of(m_profile.folder("s1") / "transcript.md").rfind("# Transcript: s1", 0), 0u);
  // What the last chunk holds goes unless that chunk stays whole.
  const bool last_chunk_stays = at.kept_chunks == 3;
  EXPECT_EQ(text_of(m_profile.folder("s1") / "telemetry.jsonl").find("late") != std::string::npos, last_chunk_stays);
  // Without this, a log that was emptied altogether would pass the check above.
  EXPECT_NE(text_of(m_profile.folder("s1") / "telemetry.jsonl").find("early"), std::string::npos);
  EXPECT_EQ(text_of(m_profile.folder("s1") / "live_transcript.jsonl").find("Tuesday") != std::string::npos,
            last_chunk_stays);
  EXPECT_NE(text_of(m_profile.folder("s1") / "live_transcript.jsonl").find("quarterly"), std::string::npos);

  if (param.cut == Cut::Truncate) {
    EXPECT_EQ(fs::exists(m_profile.folder("s1") / "chunks" / "0003"), last_chunk_stays);
    EXPECT_EQ(m_profile.entries(), std::vector<std::string>{"s1"});
    return;
  }
  // entries() sorts, and s1 comes before a name that begins with tavik-, so this order is fixed.
  EXPECT_EQ(m_profile.entries(), (std::vector<std::string>{"s1", new_id}));
  const recording::SessionManifest moved = manifest_of(m_profile.folder(new_id));
  // The start time of the new session, from which its id is made. For a cut inside a chunk it is
  // that chunk's start plus the whole seconds of the offset, so 1500 ms in adds 1. Otherwise it is
  // the start of the first chunk that moved. The index is kept_chunks - 1 because the cut chunk is
  // the last one kept.
  const std::int64_t t =
      at.inside ? kept.chunks.back().started_at_unix_seconds +
                      static_cast<std::int64_t>((at.cut_ms - chunk_starts_ms(fixture)[at.kept_chunks - 1]) / 1000)
                : moved.chunks.front().started_at_unix_seconds;
  EXPECT_EQ(new_id, "tavik-" + std::to_string(t));
  EXPECT_EQ(moved.session_id, new_id);
  // The new session does not take over the title or the tags and has a meeting id of its own, but
  // it shares the diarization run and the speaker map with the old one.
  EXPECT_EQ(moved.title, "Split recording");
  EXPECT_EQ(moved.created_at_unix_seconds, t);
  EXPECT_TRUE(moved.tag_ids.empty());
  EXPECT_EQ(moved.diarization_id, "run-1");
  EXPECT_EQ(moved.speaker_map, kept.speaker_map);
  EXPECT_NE(moved.meeting_id, kept.meeting_id);
  ASSERT_EQ(moved.recording_segments.size(), 1u);
  EXPECT_EQ(moved.recording_segments[0].first_chunk_index, moved.chunks.front().index);
  EXPECT_EQ(moved.recording_segments[0].last_chunk_index, 3u);
  // Nothing is renumbered: the new session's chunks keep their indexes.
  EXPECT_EQ(moved.chunks.front().index, at.inside ? 2u : static_cast<std::uint32_t>(at.kept_chunks + 1));
  const auto tail_transcript = transcript_of(m_profile.folder(new_id) / "transcript.dedup.json");
  ASSERT_TRUE(tail_transcript);
  EXPECT_EQ(tail_transcript->session_id, new_id);
  // The transcript has to begin at the same chunk as the manifest and reach the last word, so that
  // neither end of the tail is lost.
  EXPECT_EQ(tail_transcript->chunks.front().chunk_index, moved.chunks.front().index);
  EXPECT_EQ(tail_transcript->chunks.back().tracks[0].segments.back().text, "Tuesday");
  EXPECT_EQ(text_of(m_profile.folder(new_id) / "transcript.md").rfind("# Transcript: " + new_id, 0), 0u);
  for (const char* absent : {"meta.json", "summary.json", "chapters.json", "meeting.opus", "telemetry.jsonl"}) {
    EXPECT_FALSE(fs::exists(m_profile.folder(new_id) / absent)) << absent;
  }
  if (param.storage == Storage::Sealed) {
    EXPECT_TRUE(fs::exists(m_profile.folder(new_id) / "key.json"));
    // raw_bytes does not open the seal, so these four bytes show the stored form; a plain WAV
    // would begin with RIFF. Chunk 3 moves in every split that gets this far.
    EXPECT_EQ(raw_bytes(m_profile.folder(new_id) / "chunks" / "0003" / "mic.wav").substr(0, 4), "TSS1");
  }
}

std::vector<CutCase> all_cases() {
  std::vector<CutCase> cases;
  // Five places, two storage forms and two cuts make 20 cases, the refused ones included.
  for (const Where where : {Where::InsideChunk, Where::OnChunkStart, Where::OnLastChunkStart, Where::AtEnd, Where::AtZero}) {
    for (const Storage storage : {Storage::Plain, Storage::Sealed}) {
      for (const Cut cut : {Cut::Split, Cut::Truncate}) cases.push_back({where, storage, cut});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CutPositions, ::testing::ValuesIn(all_cases()), case_name);

// Gives each test a fresh profile. write() puts s1 into it and returns the fixture, which tests
// keep for positions and expected samples, since the files themselves change with a cut.
class SessionCuts : public ::testing::Test {
 protected:
  EditFixture write(Storage storage = Storage::Plain) {
    EditFixture fixture = editing::testing::three_chunk_session("s1", storage);
    m_profile.write(fixture);
    return fixture;
  }
  std::uint64_t inside_second_chunk(const EditFixture& fixture) const {
    const auto starts = chunk_starts_ms(fixture);
    // Exactly one second in, so for an inside cut the second chunk must last longer than 1000 ms.
    return starts[1] + 1000;
  }
  EditProfile m_profile;
};

TEST_F(SessionCuts, ASecondSplitInTheSameSecondFailsAndChangesNothing) {
  const EditFixture fixture = write();
  // Both cuts fall in the second second of the second chunk.
  const std::int64_t t = manifest_of(m_profile.folder("s1")).chunks[1].started_at_unix_seconds + 1;
  const std::string id = "tavik-" + std::to_string(t);
  // 1500 ms and 1200 ms into the chunk both come to 1 whole second, so both cuts ask for the same
  // id. The second position is still a valid one: the first cut left 1500 ms of that chunk and did
  // not move its start. So the refusal below comes from the taken id alone.
  auto first = split_session_at(m_profile.host(), "s1", chunk_starts_ms(fixture)[1] + 1500);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->new_session_id, id);
  const auto before = editing::testing::folder_snapshot(m_profile.folder("s1"));
  EXPECT_EQ(split_session_at(m_profile.host(), "s1", chunk_starts_ms(fixture)[1] + 1200).error(),
            foundation::AppError::config("session " + id + " already exists"));
  EXPECT_EQ(editing::testing::folder_snapshot(m_profile.folder("s1")), before);
  EXPECT_EQ(m_profile.entries(), (std::vector<std::string>{"s1", id}));
}

TEST_F(SessionCuts, ACutIsRefusedWhileTheSessionRecordsOrFinalizesAndHoldsTheFinalizeSlotThroughout) {
  const EditFixture fixture = write();
  const auto before = editing::testing::folder_snapshot(m_profile.folder("s1"));
  m_profile.host().is_recording = [](std::string_view id) { return id == "s1"; };
  EXPECT_EQ(truncate_session_after(m_profile.host(), "s1", 2500).error(),
            foundation::AppError::config(std::string(STILL_RECORDING_TEXT)));
  m_profile.host().is_recording = nullptr;
  {
    // Held to the end of this block, so the split inside it meets a taken slot and the later split
    // can claim it.
    auto running = finalize::claim_finalize_slot("s1");
    ASSERT_TRUE(running);
    EXPECT_EQ(split_session_at(m_profile.host(), "s1", 2500).error(),
              foundation::AppError::config(std::string(STILL_PROCESSING_TEXT)));
  }
  EXPECT_EQ(editing::testing::folder_snapshot(m_profile.folder("s1")), before);

  bool held = false;
  // The cut calls this hook itself, which makes it a probe from inside the cut: it notes whether
  // the slot is taken at that moment, then answers that nothing is recording so that the cut goes
  // on.
  m_profile.host().is_recording = [&held](std::string_view id) {
    held = finalize::is_finalize_running(id);
    return false;
  };
  ASSERT_TRUE(split_session_at(m_profile.host(), "s1", inside_second_chunk(fixture)));
  EXPECT_TRUE(held);
  // The slot has to be given back, or the session would go on being refused as still processing.
  EXPECT_FALSE(finalize::is_finalize_running("s1"));
}

TEST_F(SessionCuts, ACutIsRefusedWhileAResumedFinalizeRunsAndAResumeWhileACutRuns) {
  const EditFixture fixture = write();
  finalize::FinalizeContext context;
  context.profile_dir = m_profile.path();
  context.session_dir_of = [sessions = m_profile.sessions()](std::string_view id) { return sessions / std::string(id); };
  // in_summary tells the test that the resume has reached its summary step, and release lets it
  // leave that step. Between the two the finalize is known to be running, without any sleep or
  // guess at timing.
  std::promise<void> in_summary;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  context.services.summarize = [&](const finalize::AiRequest&) -> finalize::FinalizeResult<json::Value> {
    // A promise can be set once and a second set_value throws, so this service may run just once
    // in the test. The resume tried later with the same context is expected to be refused.
    in_summary.set_value();
    released.wait();
    return json::Value("the whole meeting's summary");
  };
  // The resume's tail is held in its summary step.
  std::optional<finalize::FinalizeResult<finalize::FinalizeOutcome>> resumed;
  // The thread writes resumed and the test reads it after the join, so no lock is needed.
  std::thread resume([&] {
    finalize::SilentProgressSink sink;
    resumed = finalize::resume_finalize(context, {"s1", std::nullopt, std::nullopt, true}, sink);
  });
  in_summary.get_future().wait();
  const auto before = editing::testing::folder_snapshot(m_profile.folder("s1"));
  // Both results are kept here and asserted after the join. An ASSERT that returned at this point
  // would destroy a std::thread that is still joinable, which terminates the process.
  const auto split = split_session_at(m_profile.host(), "s1", inside_second_chunk(fixture));
  const auto truncated = truncate_session_after(m_profile.host(), "s1", inside_second_chunk(fixture));
  // Taken before the release, since the resume may write to the session once it goes on.
  const auto before_release = editing::testing::folder_snapshot(m_profile.folder("s1"));
  release.set_value();
  resume.join();
  ASSERT_FALSE(split) << "a split went ahead during the resumed tail";
  EXPECT_EQ(split.error(), foundation::AppError::config(std::string(STILL_PROCESSING_TEXT)));
  ASSERT_FALSE(truncated) << "a truncate went ahead during the resumed tail";
  EXPECT_EQ(truncated.error(), foundation::AppError::config(std::string(STILL_PROCESSING_TEXT)));
  EXPECT_EQ(before_release, before);
  ASSERT_TRUE(resumed && *resumed) << resumed->error().display();

  // The reverse: a resume asked for while a cut holds the session is
  // refused, and the cut goes ahead.
  std::optional<finalize::FinalizeResult<finalize::FinalizeOutcome>> during_cut;
  // Called by the cut while it holds the session, so the resume is tried at a moment when the slot
  // is certain to be taken. No second thread is needed, because the resume is refused and does not
  // wait.
  m_profile.host().is_recording = [&](std::string_view id) {
    finalize::SilentProgressSink sink;
    during_cut = finalize::resume_finalize(context, {std::string(id), std::nullopt, std::nullopt, true}, sink);
    return false;
  };
  ASSERT_TRUE(split_session_at(m_profile.host(), "s1", inside_second_chunk(fixture)));
  // Still empty if the cut did not call the hook, and then the reverse case would not have been
  // tried.
  ASSERT_TRUE(during_cut.has_value());
  ASSERT_FALSE(*during_cut);
  EXPECT_TRUE(finalize::is_still_processing(during_cut->error())) << during_cut->error().display();
  EXPECT_FALSE(finalize::is_resume_running("s1"));
}

TEST_F(SessionCuts, CutsPastTheEndAndAtTheLargestPositionChangeNothing) {
  write(Storage::Sealed);
  const auto before = editing::testing::folder_snapshot(m_profile.folder("s1"));
  // Ten minutes lies past the end of the fixture. The largest value also catches position
  // arithmetic that wraps round to a small number and so lands inside the recording.
  for (const std::uint64_t cut : {std::uint64_t{600'000}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(split_session_at(m_profile.host(), "s1", cut).error(),
              foundation::AppError::config("Nothing recorded after that point"));
    EXPECT_EQ(truncate_session_after(m_profile.host(), "s1", cut).error(),
              foundation::AppError::config("Nothing recorded after that point"));
  }
  EXPECT_EQ(editing::testing::folder_snapshot(m_profile.folder("s1")), before);
  EXPECT_EQ(split_session_at(m_profile.host(), "nobody", 1000).error(), foundation::AppError::session_not_found("nobody"));
}

// Every file is cut, and written, at the manifest's rate raised to 8000,
// whatever rate its own header names.
TEST_F(SessionCuts, EveryWavIsCutAtTheManifestRateRaisedTo8000) {
  struct RateCase {
    std::uint32_t manifest_rate;
    std::uint32_t wav_rate;
    std::uint32_t cut_rate;
  };
  // In the first case the manifest's 4000 is below the floor, so 8000 is used although the file
  // says 16000. In the second the manifest's 16000 stands, and a file at 8000 has to come out at
  // 16000.
  for (const RateCase rates : {RateCase{4000, 16000, 8000}, RateCase{16000, 8000, 16000}}) {
    SCOPED_TRACE(rates.manifest_rate);
    // Each case has a profile of its own, as both write a session named s1.
    EditProfile profile;
    EditFixture fixture = editing::testing::three_chunk_session("s1", Storage::Plain);
    fixture.sample_rate = rates.manifest_rate;
    fixture.wav_rate = rates.wav_rate;
    profile.write(fixture);
    const std::uint64_t cut = chunk_starts_ms(fixture)[1] + 1000;
    ASSERT_TRUE(truncate_session_after(profile.host(), "s1", cut));
    for (const char* track : {"mic.wav", "system.wav"}) {
      const auto audio = transcript::read_wav_tolerant(profile.folder("s1") / "chunks" / "0002" / track);
      ASSERT_TRUE(audio) << track;
      EXPECT_EQ(audio->sample_rate, rates.cut_rate) << track;
      EXPECT_EQ(audio->samples.size(), rates.cut_rate) << track;  // one second at the cut rate
    }
    // The manifest counts samples at the rate of the file just written: one second is 8000 in the
    // first case, although that manifest named 4000.
    EXPECT_EQ(manifest_of(profile.folder("s1")).chunks[1].mic_samples, rates.cut_rate);
  }
}

TEST_F(SessionCuts, AnEditedSummaryGoesWithACutLikeAGeneratedOne) {
  EditFixture fixture = editing::testing::three_chunk_session("s1", Storage::Sealed);
  fixture.user_edited_summary = true;
  m_profile.write(fixture);
  // Shows that the summary was there, or its absence after the cut would prove nothing.
  ASSERT_TRUE(fs::exists(m_profile.folder("s1") / "summary.json"));
  // This is the last chunk's start, so all three chunks stay and no audio goes; the summary has to
  // go even so.
  ASSERT_TRUE(truncate_session_after(m_profile.host(), "s1", chunk_starts_ms(fixture)[2]));
  for (const char* gone : {"summary.json", "summary.md", "chapters.json"}) {
    EXPECT_FALSE(fs::exists(m_profile.folder("s1") / gone)) << gone;
  }
}

TEST_F(SessionCuts, ASealedChunkWithAFlippedBitRefusesTheCutAndChangesNothing) {
  const EditFixture fixture = write(Storage::Sealed);
  const fs::path mic = m_profile.folder("s1") / "chunks" / "0002" / "mic.wav";
  std::string bytes = raw_bytes(mic);
  // 0x10 has a single bit set, so one bit of the middle byte changes and the file keeps its
  // length. The damage can be noticed from the content but not from the size.
  bytes[bytes.size() / 2] ^= 0x10;
  write_raw(mic, bytes);
  // Taken after the damage, so the comparison covers what the cuts do and nothing else.
  const auto before = editing::testing::folder_snapshot(m_profile.folder("s1"));
  // Both cuts run on the same session, which works because the first has to leave it as it was.
  for (const bool split : {true, false}) {
    const auto error = split ? split_session_at(m_profile.host(), "s1", inside_second_chunk(fixture)).error()
                             : truncate_session_after(m_profile.host(), "s1", inside_second_chunk(fixture)).error();
    EXPECT_EQ(error.kind(), foundation::AppErrorKind::Io);
    EXPECT_EQ(error.text().rfind("read " + mic.string(), 0), 0u) << error.text();
  }
  EXPECT_EQ(editing::testing::folder_snapshot(m_profile.folder("s1")), before);
  EXPECT_EQ(m_profile.entries(), std::vector<std::string>{"s1"});
}

TEST_F(SessionCuts, AWavWhoseHeaderPromisesMoreThanItHoldsIsCutOnWhatItHolds) {
  const EditFixture fixture = write(Storage::Plain);
  const fs::path mic = m_profile.folder("s1") / "chunks" / "0002" / "mic.wav";
  std::string bytes = raw_bytes(mic);
  const std::string held = bytes.substr(44);
  // The length sits in bytes 40 to 43, lowest byte first, so byte 42 counts units of 65536, and 16
  // of them make 1048576. The samples start at byte 44.
  bytes[42] = static_cast<char>(bytes[42] + 0x10);  // data length: a megabyte more than the file holds
  write_raw(mic, bytes);
  auto split = split_session_at(m_profile.host(), "s1", inside_second_chunk(fixture));
  ASSERT_TRUE(split) << split.error().text();
  std::vector<std::int16_t> both = wav_samples(mic);
  const auto tail = wav_samples(m_profile.folder(split->new_session_id) / "chunks" / "0002" / "mic.wav");
  // The kept part and the moved part joined must give the whole chunk, so the false length neither
  // adds samples nor loses any.
  both.insert(both.end(), tail.begin(), tail.end());
  EXPECT_EQ(both, fixture.chunks[1].mic);
  EXPECT_EQ(held.size(), fixture.chunks[1].mic.size() * 2);
}

TEST_F(SessionCuts, AnUnparsableTranscriptStaysAsItIsAndTheNewSessionHasNone) {
  const EditFixture fixture = write(Storage::Plain);
  write_raw(m_profile.folder("s1") / "transcript.json", "{ not json");
  auto split = split_session_at(m_profile.host(), "s1", inside_second_chunk(fixture));
  ASSERT_TRUE(split) << split.error().text();
  EXPECT_EQ(raw_bytes(m_profile.folder("s1") / "transcript.json"), "{ not json");
  // Each transcript file is handled on its own: the broken one yields nothing for the new session,
  // while the readable transcript.dedup.json is still divided.
  EXPECT_FALSE(fs::exists(m_profile.folder(split->new_session_id) / "transcript.json"));
  EXPECT_TRUE(fs::exists(m_profile.folder(split->new_session_id) / "transcript.dedup.json"));
}

// An edit of the manifest that lands while the cut is being prepared is not undone by
// the cut: the cut refuses instead, and the edit stands.
TEST_F(SessionCuts, AnEditBesideTheCutMakesTheCutRefuseRatherThanUndoIt) {
  const EditFixture fixture = write(Storage::Plain);
  const fs::path manifest = m_profile.folder("s1") / "manifest.json";
  bool edited = false;
  std::expected<TruncateOutcome, foundation::AppError> truncated;
  {
    const syncsafe::ScopedFileFaults edit_meanwhile(
        [&](syncsafe::FileOp op, const fs::path& path) {
          // Acts on the first file created under a name that begins with telemetry.jsonl, a moment
          // when the cut is writing its new files but has not landed. The prefix also takes in a
          // longer temporary name. The flag is set before the write, so the edit happens once.
          if (!edited && op == syncsafe::FileOp::Create && path.filename().string().starts_with("telemetry.jsonl")) {
            edited = true;
            // A trailing space changes the bytes but not what the JSON means, so the manifest
            // still reads as three chunks afterwards. A cut that compared just the parsed content
            // would miss this edit.
            write_raw(manifest, raw_bytes(manifest) + " ");
          }
          return 0;
        },
        [](std::uint64_t) {});
    truncated = truncate_session_after(m_profile.host(), "s1", inside_second_chunk(fixture));
  }
  // Shows that the hook really fired; without the edit the rest of the test would have no subject.
  ASSERT_TRUE(edited);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(),
            foundation::AppError::config("the session changed while it was being cut; nothing was cut"));
  EXPECT_TRUE(raw_bytes(manifest).ends_with(" "));
  EXPECT_EQ(manifest_of(m_profile.folder("s1")).chunks.size(), 3u);
  EXPECT_EQ(m_profile.entries(), std::vector<std::string>{"s1"});
}

TEST_F(SessionCuts, ATornLiveTranscriptLineStaysAndLaterLinesGo) {
  const EditFixture fixture = write(Storage::Plain);
  const fs::path live = m_profile.folder("s1") / "live_transcript.jsonl";
  // Adds a torn line, a line with a negative time and a whole line far past the cut. The torn one
  // stays although its visible number is just as late, because it does not parse as a record.
  write_raw(live, raw_bytes(live) + "{\"start_ms\":99999999,\"te\n{\"start_ms\":-5}\n{\"start_ms\":99999999}\n");
  ASSERT_TRUE(truncate_session_after(m_profile.host(), "s1", inside_second_chunk(fixture)));
  const std::string text = text_of(live);
  EXPECT_NE(text.find("{\"start_ms\":99999999,\"te\n"), std::string::npos);
  EXPECT_NE(text.find("{\"start_ms\":-5}"), std::string::npos);
  // The closing brace right after the number keeps this search from matching the torn line, where
  // a comma follows.
  EXPECT_EQ(text.find("{\"start_ms\":99999999}"), std::string::npos);
}

}  // namespace
}  // namespace tavik::editing::test
