// speakers.json, the answer to which run numbers a session's speakers, and
// the starts of diarization runs.

#include <gtest/gtest.h>

#include <regex>

#include "store_support.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"
#include "tavik/testing/captured_log.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;
using recording::SessionManifest;
using testing::new_manifest;
using testing::read_stored;
using testing::SealedOrPlain;

// Drives speakers.json, the run id lookup and the start of diarization runs against real files in
// a temporary session folder. The fixture makes that folder and offers helpers that plant a raw
// speakers file or a manifest; a derived fixture adds a reader for the session's meta. Tests call
// the store functions and then read the folder again, so the files carry the state from one step
// to the next and the order of steps matters. Both suites take a boolean parameter, so what they
// expect of stored files has to hold sealed and plain.
class Speakers : public SealedOrPlain {
 protected:
  Speakers() { fs::create_directories(m_folder); }
  // Writes the text unparsed, so a test can plant records no writer would produce. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void store(std::string_view text) { ASSERT_TRUE(sealfile::write_session_file(path(), text)); }
  fs::path path() const { return m_folder / "speakers.json"; }
  // Builds a manifest with one named cluster, 2 as "Ana", finalized at 900. Later tests look for
  // that name under the key "2" with 900 as its update time. Passing nullopt gives a session that
  // has no run yet.
  void make_manifest(std::optional<std::string> run_id) {
    SessionManifest manifest = new_manifest();
    manifest.diarization_id = std::move(run_id);
    manifest.finalized_at_unix_seconds = 900;
    recording::SpeakerLabel ana;
    ana.cluster_id = 2;
    ana.display_name = "Ana";
    manifest.speaker_map = {ana};
    const SessionFolder session{.manifest = manifest, .folder = m_folder};
    ASSERT_TRUE(write_manifest(session, session_store::encode_manifest(manifest).value()));
  }
};

TEST_P(Speakers, WriteCloseReopenKeepsUnknownMembersInTheirPlaces) {
  store(R"({"schema_version":3,"zeta":{"b":1,"a":2},"speakers":[)"
        R"({"id":1,"name":"A","extra":[1],"name_source":null,"match_cosine":0.5},{"id":4}]})");
  auto loaded = load_speakers_file(m_folder);
  // Two layers are checked: the outer result says whether the load worked, the inner optional
  // whether a usable record was there.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_FALSE((*loaded)->speakers[0].name_source);
  ASSERT_TRUE(write_speakers_file(m_folder, **loaded));
  EXPECT_EQ(testing::stored_sealed(path()), GetParam());
  // Known members come first in a fixed order and unknown ones follow inside the object they came
  // from: extra stays with speaker 1, zeta at the top level. Inside zeta the keys come out sorted,
  // and the null name_source is not written at all.
  EXPECT_EQ(std::string(sealfile::read_session_file_text(path()).value()),
            "{\n  \"schema_version\": 3,\n  \"speakers\": [\n    {\n      \"id\": 1,\n      \"name\": \"A\",\n"
            "      \"match_cosine\": 0.5,\n      \"extra\": [\n        1\n      ]\n    },\n    {\n      \"id\": 4\n"
            "    }\n  ],\n  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(load_speakers_file(m_folder).value(), *loaded);
}

TEST_P(Speakers, UnreadableContentIsAbsentWithOneWarningAndCountsAsLegacy) {
  // The manifest names a run on purpose: if the lookup fell back to it, this id would appear in
  // place of "legacy".
  make_manifest("named-by-the-manifest");
  // The rows fail by a missing schema_version, a null in place of the list, an id below zero and a
  // repeated key.
  for (std::string_view bad :
       {std::string_view(R"({"speakers":[]})"), std::string_view(R"({"schema_version":1,"speakers":null})"),
        std::string_view(R"({"schema_version":1,"speakers":[{"id":-1}]})"),
        std::string_view(R"({"schema_version":1,"schema_version":1})")}) {
    store(bad);
    ::tavik::testing::CapturedLog log;
    EXPECT_EQ(load_speakers_file(m_folder).value(), std::nullopt) << bad;
    // Counted before the calls below, which could add records of their own to the same capture.
    ASSERT_EQ(log.records().size(), 1u) << bad;
    EXPECT_TRUE(log.records()[0].message.starts_with(
        path().string() + ": unreadable, the run id it carried is lost until the phone resends it: "));
    EXPECT_EQ(diarization_run_id(m_folder), "legacy") << bad;
    // Keeping nobody would empty any list that could be read, so false shows that an unreadable
    // file counts as nothing to prune, and not as a failure.
    EXPECT_FALSE(retain_speakers(m_folder, std::vector<std::uint32_t>{}).value());
  }
}

TEST_P(Speakers, TheRunIdComesFromTheSpeakersFileElseTheManifest) {
  EXPECT_EQ(diarization_run_id(m_folder), std::nullopt);  // neither file
  make_manifest("manifest-run");
  EXPECT_EQ(diarization_run_id(m_folder), "manifest-run");
  fs::create_directories(path());  // a folder by that name is no speakers file
  EXPECT_EQ(diarization_run_id(m_folder), "manifest-run");
  // Removes the empty folder, which has to go before a regular file can take its name.
  fs::remove(path());
  store(R"({"schema_version":1})");
  EXPECT_EQ(diarization_run_id(m_folder), "legacy");  // the manifest is not asked
  store(R"({"schema_version":1,"diarization_id":"phone-run"})");
  EXPECT_EQ(diarization_run_id(m_folder), "phone-run");
}

TEST_P(Speakers, PruningAndStampingWriteOnlyWhenSomethingChanges) {
  EXPECT_FALSE(retain_speakers(m_folder, std::vector<std::uint32_t>{1}).value());  // no file
  EXPECT_FALSE(set_speakers_run_id(m_folder, "r").value());
  store(R"({"schema_version":1,"speakers":[{"id":1},{"id":2,"kept":true},{"id":3}]})");
  // The planted text is compact while the writer indents, so in a plain profile even a rewrite of
  // equal content would change these bytes.
  const std::string before = read_stored(path());
  EXPECT_FALSE(retain_speakers(m_folder, std::vector<std::uint32_t>{1, 2, 3}).value());
  EXPECT_EQ(read_stored(path()), before);
  // The ids act as a set: speaker 1 goes, and the others keep their order in the file, so 2 still
  // comes before 3.
  EXPECT_TRUE(retain_speakers(m_folder, std::vector<std::uint32_t>{3, 2}).value());
  auto kept = load_speakers_file(m_folder).value();
  ASSERT_EQ(kept->speakers.size(), 2u);
  EXPECT_EQ(kept->speakers[0].id, 2u);
  EXPECT_EQ(kept->speakers[0].extra.at("kept"), json::Value(true));
  EXPECT_TRUE(set_speakers_run_id(m_folder, "r").value());
  const std::string stamped = read_stored(path());
  EXPECT_FALSE(set_speakers_run_id(m_folder, "r").value());
  EXPECT_EQ(read_stored(path()), stamped);
  // An empty list means keep nobody, not keep everybody, and the file itself stays.
  EXPECT_TRUE(retain_speakers(m_folder, std::vector<std::uint32_t>{}).value());
  EXPECT_TRUE(load_speakers_file(m_folder).value()->speakers.empty());
}

TEST_P(Speakers, RecordingARunIdGoesWhereTheSessionKeepsIt) {
  ASSERT_TRUE(set_diarization_run_id(m_folder, "r0"));  // neither file: nothing to do
  EXPECT_FALSE(fs::exists(m_folder / "manifest.json"));
  make_manifest(std::nullopt);
  // A folder in this place sends the id to the manifest, just as the lookup skips it. Writing and
  // lookup have to agree on this, or a recorded id would not be found again.
  fs::create_directories(path());
  ASSERT_TRUE(set_diarization_run_id(m_folder, "r1"));
  EXPECT_EQ(read_manifest(m_folder)->manifest.diarization_id, "r1");
  fs::remove(path());
  store(R"({"schema_version":1})");
  ASSERT_TRUE(set_diarization_run_id(m_folder, "r2"));
  EXPECT_EQ(load_speakers_file(m_folder).value()->diarization_id, "r2");
  EXPECT_EQ(read_manifest(m_folder)->manifest.diarization_id, "r1");  // not touched
}

INSTANTIATE_TEST_SUITE_P(Store, Speakers, ::testing::Bool(), testing::name_of);

TEST(RunIds, AreRandomVersionFourUuids) {
  // The 4 that opens the third group is the UUID version; 8, 9, a or b opening the fourth group
  // marks the standard variant. Hex digits must be lower case.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = make_run_id().value();
  const std::string second = make_run_id().value();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

class Runs : public Speakers {
 protected:
  // Reads from disk at each call. It answers even without meta.json, with names derived from the
  // manifest, so tests check separately whether the file exists.
  SessionMeta meta() const { return read_session_meta(m_folder); }
};

TEST_P(Runs, ASessionWithoutARunGetsOneOnce) {
  EXPECT_EQ(ensure_diarization_run(m_folder).value(), std::nullopt);  // no manifest
  make_manifest(std::nullopt);
  const auto made = ensure_diarization_run(m_folder).value();
  ASSERT_TRUE(made);
  EXPECT_EQ(read_manifest(m_folder)->manifest.diarization_id, *made);
  EXPECT_FALSE(fs::exists(m_folder / "meta.json"));                      // none created
  EXPECT_EQ(meta().speaker_maps.at(*made).at("2").display_name, "Ana");  // derived under the new run
  // The second call finds the run the first one recorded. A value comes back only when a run was
  // made; it is not a way to ask for the current id.
  EXPECT_EQ(ensure_diarization_run(m_folder).value(), std::nullopt);
}

TEST_P(Runs, AnExistingMetaGetsTheManifestsNamesUnderTheNewRun) {
  make_manifest(std::nullopt);
  ASSERT_TRUE(write_session_meta(m_folder, SessionMeta{}));
  const auto made = ensure_diarization_run(m_folder).value();
  ASSERT_TRUE(made);
  const auto run = meta().speaker_maps.at(*made);
  EXPECT_EQ(run.at("2").display_name, "Ana");
  EXPECT_EQ(run.at("2").updated_at_unix_seconds, 900);
}

TEST_P(Runs, AMetaFileThatIsNoValidRecordIsNotReplaced) {
  make_manifest(std::nullopt);
  // This parses as JSON but is no valid record. The run must still be made, without a fresh record
  // overwriting the stored title.
  ASSERT_TRUE(sealfile::write_session_file(m_folder / "meta.json", std::string_view(R"({"title":"bare"})")));
  const std::string stored = read_stored(m_folder / "meta.json");
  ASSERT_TRUE(ensure_diarization_run(m_folder).value());
  EXPECT_EQ(read_stored(m_folder / "meta.json"), stored);
}

TEST_P(Runs, LegacyPhoneFilesAlreadyHaveARun) {
  make_manifest(std::nullopt);
  store(R"({"schema_version":1})");
  // The manifest has no id, but a speakers file without one already answers "legacy", so no run is
  // made.
  EXPECT_EQ(ensure_diarization_run(m_folder).value(), std::nullopt);
}

TEST_P(Runs, ANewRunCarriesTheNamesOfTheClustersItKeeps) {
  make_manifest("old-run");
  SessionMeta edited = meta();
  put_speaker_name(edited, "old-run", 0, "Zero", std::nullopt, 10);
  put_speaker_name(edited, "old-run", 1, "One", std::nullopt, 11);
  put_speaker_name(edited, "old-run", 2, "Two", "c-2", 12);
  // A key that is no cluster number. It counts among the four entries of the old run but matches
  // no kept id, so the new run gets only "0" and "2".
  edited.speaker_maps["old-run"]["x"] = edited.speaker_maps["old-run"]["0"];
  ASSERT_TRUE(write_session_meta(m_folder, edited));
  const std::string run = start_diarization_run(m_folder, std::vector<std::uint32_t>{0, 2}).value();
  EXPECT_EQ(diarization_run_id(m_folder), run);
  const SessionMeta after = meta();
  const auto& carried = after.speaker_maps.at(run);
  EXPECT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried.at("2").contact_id, "c-2");
  // The name keeps its own time of 12; carrying it over is not an edit.
  EXPECT_EQ(carried.at("2").updated_at_unix_seconds, 12);
  EXPECT_EQ(after.speaker_maps.at("old-run").size(), 4u);  // the previous run stays
}

TEST_P(Runs, ANewRunWithNothingToCarryLeavesMetaUnwritten) {
  make_manifest(std::nullopt);
  const std::string run = start_diarization_run(m_folder, std::vector<std::uint32_t>{}).value();
  EXPECT_EQ(read_manifest(m_folder)->manifest.diarization_id, run);
  EXPECT_FALSE(fs::exists(m_folder / "meta.json"));
}

TEST_P(Runs, AFailedRandomSourceIsAnErrorAndTheLockIsFreeAfterwards) {
  make_manifest(std::nullopt);
  const std::string manifest_before = read_stored(m_folder / "manifest.json");
  {
    // Stays in force to the end of the block, so both calls inside it meet the failing source.
    ScopedRunIdRandom broken([](std::span<std::uint8_t>) -> base::IoResult<void> {
      return std::unexpected(base::IoError::from_os(ENOSYS));
    });
    // The number 38 is the value of ENOSYS on Linux, so the expected text is tied to that
    // platform.
    const std::string expected = "io error at " + m_folder.string() +
                                 ": could not retrieve random bytes for uuid: Function not implemented (os error 38)";
    auto ensured = ensure_diarization_run(m_folder);
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().to_string(), expected);
    auto started = start_diarization_run(m_folder, std::vector<std::uint32_t>{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), expected);
  }
  // Neither failed call may leave a trace of a run in the manifest.
  EXPECT_EQ(read_stored(m_folder / "manifest.json"), manifest_before);
  const SessionMetaLock lock = lock_session_meta();  // not left held
}

// The instantiation for the base fixture does not reach a derived one; without this line the tests
// above would not run.
INSTANTIATE_TEST_SUITE_P(Store, Runs, ::testing::Bool(), testing::name_of);

}  // namespace
}  // namespace tavik::session_store
