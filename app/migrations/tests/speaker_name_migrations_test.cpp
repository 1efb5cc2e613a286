// Speaker names brought to the per-run layout: runs for diarized sessions
// without one, the old meta.json keys folded under their run, and the
// names of speakers.json copied into meta.json.

#include <gtest/gtest.h>

#include <regex>

#include "migration_fixture.h"
#include "speaker_name_migrations.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::migrations {
namespace {

namespace fs = std::filesystem;
namespace store = session_store;
using test::read_text;
using test::write_text;

constexpr std::int64_t CREATED = 1'700'000'000;
// Ten minutes after creation. Names copied from speakers.json are expected to carry this finalize
// time as their update time, since the table entries hold none.
constexpr std::int64_t FINALIZED = CREATED + 600;

// Each test lays session folders on disk, runs a migration over the whole profile, then reads the
// folders back through the session store. One call handles every session under sessions(), so a
// test can prepare many cases and migrate them together.
class SpeakerNames : public test::MigrationTest {
 protected:
  // Session files are written as the app writes them: with the content key.
  void SetUp() override { create_vault(); }
  // A finished session; `labelled` gives cluster 0 the label "Speaker 1"
  // under `run` (the manifest's run id), else no label and no run.
  fs::path session(const std::string& id, std::optional<std::string> run = std::nullopt, bool speech = true) {
    library::testing::FixtureSession s;
    s.session_id = id;
    s.created_at_unix_seconds = CREATED;
    s.finalized_at_unix_seconds = FINALIZED;
    s.chunk_seconds = {1.0};
    if (speech) s.speech = {"Hello.", "Hi."};
    // The contact, and with it the label, is added only when a run is asked for. A test that needs
    // a label without a run must therefore pass a run first and clear it afterwards.
    if (run) s.speaker_contacts = {{0, "contact-1"}};
    library::testing::write_fixture_session(sessions(), s);
    const fs::path folder = sessions() / id;
    // This edits the manifest already on disk, so it has to follow write_fixture_session.
    if (run) set_manifest_run(folder, *run);
    return folder;
  }
  // Passing nullopt clears the run. ASSERT_TRUE needs a void function and leaves only this helper,
  // so the calling test goes on after a failure here.
  static void set_manifest_run(const fs::path& folder, std::optional<std::string> run) {
    ASSERT_TRUE(store::update_manifest_at(folder, [&](recording::SessionManifest& m) { m.diarization_id = run; }));
  }
  // Gives nullopt both for a manifest that does not read and for one without a run; a false result
  // alone does not tell the two apart.
  static std::optional<std::string> manifest_run(const fs::path& folder) {
    auto m = store::read_manifest_or_none(folder);
    return m ? m->diarization_id : std::nullopt;
  }
  static recording::SessionMeta meta(const fs::path& folder) { return store::read_session_meta(folder); }
  static std::string legacy_map(const fs::path& folder) {
    const auto m = meta(folder);
    const auto it = m.extra.find("speaker_map");
    return it == m.extra.end() ? "<none>" : *json::write(it->second);
  }
  static bool has_extra(const fs::path& folder, std::string_view key) { return meta(folder).extra.contains(key); }
  // Yields nullopt when either the run or the cluster key is missing, so a match with a name
  // proves that the entry sits under exactly that run.
  static std::optional<std::string> name_of(const fs::path& folder, const std::string& run, const std::string& key) {
    const auto m = meta(folder);
    const auto r = m.speaker_maps.find(run);
    if (r == m.speaker_maps.end()) return std::nullopt;
    const auto e = r->second.find(key);
    if (e == r->second.end()) return std::nullopt;
    return e->second.display_name;
  }
  // `members` is pasted straight after speaker_maps and must be empty or begin with a comma.
  // Doubled braces print as single ones; with ,"speaker_map":{} the text ends in
  // "speaker_maps":{},"speaker_map":{}} and is valid JSON.
  static std::string base_meta(std::string_view members) {
    return fmt::format(R"({{"schema_version":1,"tag_ids":{{}},"dismissed_suggested_tag_ids":{{}},"speaker_maps":{{}}{}}})",
                       members);
  }
};

// A complete entry. The update time matters: an entry with only a display name counts as
// unreadable in the cases below.
constexpr std::string_view BEA = R"({"display_name":"Bea","updated_at_unix_seconds":5})";

TEST_F(SpeakerNames, WithoutASessionsFolderBothSucceedAndWriteNothing) {
  fs::remove_all(sessions());
  EXPECT_TRUE(migrate_diarized_sessions_run(profile()));
  EXPECT_TRUE(migrate_meta_speaker_maps(profile()));
  EXPECT_TRUE(migrate_table_names_to_meta(profile()));
  // Success must not come from creating the missing folder.
  EXPECT_FALSE(fs::exists(sessions()));
}

TEST_F(SpeakerNames, ASessionsFolderThatCannotBeListedFailsEachMigration) {
  fs::remove_all(sessions());
  // A plain file at the folder's path exists but cannot be listed, which must be an error, unlike
  // a missing folder.
  write_text(sessions(), "not a folder");
  EXPECT_FALSE(migrate_diarized_sessions_run(profile()));
  EXPECT_FALSE(migrate_meta_speaker_maps(profile()));
  EXPECT_FALSE(migrate_table_names_to_meta(profile()));
}

// Three of the four sessions show speakers, each in another way: a label in the manifest, a
// speakers.json, or a name under the old meta.json key. The silent one has neither speech nor
// names.
TEST_F(SpeakerNames, SessionsThatShowSpeakersGetARunAndOthersDoNot) {
  const fs::path labelled = session("labelled", "x");
  // The run "x" was needed only to get the label written. Clearing it leaves a diarized session
  // without a run.
  set_manifest_run(labelled, std::nullopt);
  write_text(labelled / "meta.json", base_meta(""));
  const fs::path legacy_table = session("legacy-table");
  // A table without a run id already reads as run "legacy", so the manifest is expected to stay
  // without one.
  write_text(legacy_table / "speakers.json", R"({"schema_version":1,"speakers":[]})");
  const fs::path silent = session("silent", std::nullopt, false);
  // An empty old map names nobody and so does not earn the session a run.
  write_text(silent / "meta.json", base_meta(R"(,"speaker_map":{})"));
  const fs::path named_in_meta = session("named-in-meta", std::nullopt, false);
  // A single name is enough, even though this session has no speech.
  write_text(named_in_meta / "meta.json", base_meta(fmt::format(R"(,"speaker_map":{{"0":{}}})", BEA)));

  ASSERT_TRUE(migrate_diarized_sessions_run(profile()));
  // The shape of a random version 4 UUID in lower case: the third group opens with 4 and the
  // fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto run = manifest_run(labelled);
  ASSERT_TRUE(run);
  EXPECT_TRUE(std::regex_match(*run, uuid)) << *run;
  // speaker_maps started empty, yet the manifest's label has to be found under the newly drawn run
  // id.
  EXPECT_EQ(name_of(labelled, *run, "0"), "Speaker 1");
  EXPECT_EQ(store::diarization_run_id(legacy_table), "legacy");
  EXPECT_FALSE(manifest_run(legacy_table));
  EXPECT_FALSE(manifest_run(silent));
  EXPECT_TRUE(manifest_run(named_in_meta));
  // A second run passes every session over.
  const std::string manifest = read_text(labelled / "manifest.json");
  ASSERT_TRUE(migrate_diarized_sessions_run(profile()));
  // Comparing the whole text catches a second run that draws another id, since each new UUID would
  // change the manifest.
  EXPECT_EQ(read_text(labelled / "manifest.json"), manifest);
}

// One session before and after the folding. Fields left out keep defaults that mean no run, no
// speakers.json, empty speaker_maps and nothing left of the old map.
struct LegacyCase {
  // Also serves as session id and folder name, so it must be unique among the cases.
  std::string name;
  std::optional<std::string> manifest_run = {};  // the session's run before
  bool speakers_file = false;               // speakers.json without a run
  // Pasted after speaker_maps, so it has to begin with a comma.
  std::string legacy_members;               // added to meta.json
  std::string existing_maps = "{}";         // speaker_maps before
  // After:
  std::optional<std::string> run_after = {};
  // Kept apart from run_after because the two can differ: in "other-run-kept" the session stays on
  // R while the names go under L.
  std::string target;                        // run the names are under
  std::map<std::string, std::string> names;  // key -> display name under target
  std::string legacy_map_after = "<none>";
};

// The names go under the old diarization_id when that is a string, otherwise under the session's
// own run; the number 7 is therefore ignored and R is used. A session without a run in its
// manifest takes over the old id, but one that has a run keeps it.
TEST_F(SpeakerNames, OldMetaKeysFoldUnderTheirRun) {
  const std::string bea = std::string(BEA);
  // Without an update time this does not read as an entry. It must stay under the old key instead
  // of being dropped.
  const std::string cy_bad = R"({"display_name":"Cy"})";
  // Entries are folded one by one. In "named-cluster-kept" R already calls cluster 0 Ana, so the
  // old Bea for 0 is discarded and only cluster 1 is added. In "mixed-readable" cluster 0 moves
  // while 1 and 2 remain in the old map. An old map that is no object at all, such as [1,2], is
  // removed whole.
  const std::vector<LegacyCase> cases = {
      {.name = "unreadable-only",
       .manifest_run = "r1",
       .legacy_members = fmt::format(R"(,"speaker_map":{{"3":{}}})", cy_bad),
       .run_after = "r1",
       .target = "r1",
       .names = {},
       .legacy_map_after = R"({"3":{"display_name":"Cy"}})"},
      {.name = "into-speakers-file",
       .speakers_file = true,
       .legacy_members = fmt::format(R"(,"diarization_id":"L","speaker_map":{{"0":{}}})", bea),
       .run_after = "L",
       .target = "L",
       .names = {{"0", "Bea"}}},
      {.name = "other-run-kept",
       .manifest_run = "R",
       .legacy_members = fmt::format(R"(,"diarization_id":"L","speaker_map":{{"0":{}}})", bea),
       .run_after = "R",
       .target = "L",
       .names = {{"0", "Bea"}}},
      {.name = "numeric-run-id",
       .manifest_run = "R",
       .legacy_members = fmt::format(R"(,"diarization_id":7,"speaker_map":{{"0":{}}})", bea),
       .run_after = "R",
       .target = "R",
       .names = {{"0", "Bea"}}},
      {.name = "named-cluster-kept",
       .manifest_run = "R",
       .legacy_members = fmt::format(R"(,"speaker_map":{{"0":{},"1":{}}})", bea, bea),
       .existing_maps = R"({"R":{"0":{"display_name":"Ana","updated_at_unix_seconds":9}}})",
       .run_after = "R",
       .target = "R",
       .names = {{"0", "Ana"}, {"1", "Bea"}}},
      {.name = "only-run-id",
       .legacy_members = R"(,"diarization_id":"L")",
       .run_after = "L",
       .target = "L",
       .names = {}},
      {.name = "mixed-readable",
       .manifest_run = "R",
       .legacy_members = fmt::format(R"(,"speaker_map":{{"0":{},"1":{},"2":[1]}})", bea, cy_bad),
       .run_after = "R",
       .target = "R",
       .names = {{"0", "Bea"}},
       .legacy_map_after = R"({"1":{"display_name":"Cy"},"2":[1]})"},
      {.name = "not-an-object",
       .manifest_run = "R",
       .legacy_members = R"(,"speaker_map":[1,2])",
       .run_after = "R",
       .target = "R",
       .names = {}},
  };
  for (const LegacyCase& c : cases) {
    // Every session is first made with some run so that its manifest gets the label; the next line
    // clears the run where the case has none.
    const fs::path folder = session(c.name, c.manifest_run.value_or("x"));
    if (!c.manifest_run) set_manifest_run(folder, std::nullopt);
    if (c.speakers_file) write_text(folder / "speakers.json", R"({"schema_version":1,"speakers":[]})");
    write_text(folder / "meta.json",
               fmt::format(R"({{"schema_version":1,"tag_ids":{{}},"dismissed_suggested_tag_ids":{{}},)"
                           R"("speaker_maps":{}{}}})",
                           c.existing_maps, c.legacy_members));
  }
  // Unreadable entries left behind do not make the migration fail.
  ASSERT_TRUE(migrate_meta_speaker_maps(profile()));
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = sessions() / c.name;
    EXPECT_EQ(store::diarization_run_id(folder), c.run_after);
    EXPECT_FALSE(has_extra(folder, "diarization_id"));
    EXPECT_EQ(legacy_map(folder), c.legacy_map_after);
    const auto m = meta(folder);
    // A case without names accepts a missing map as well as an empty one, which is why the lookup
    // below tolerates a missing run.
    ASSERT_TRUE(m.speaker_maps.contains(c.target) || c.names.empty());
    std::map<std::string, std::string> names;
    if (auto it = m.speaker_maps.find(c.target); it != m.speaker_maps.end()) {
      for (const auto& [key, entry] : it->second) names[key] = entry.display_name;
    }
    EXPECT_EQ(names, c.names);
  }
  // A run id alone still opens an empty map for its run.
  EXPECT_EQ(meta(sessions() / "only-run-id").speaker_maps.count("L"), 1u);
  // Repeating changes nothing.
  const std::string mixed = read_text(sessions() / "mixed-readable" / "meta.json");
  ASSERT_TRUE(migrate_meta_speaker_maps(profile()));
  EXPECT_EQ(read_text(sessions() / "mixed-readable" / "meta.json"), mixed);
}

TEST_F(SpeakerNames, NamesWithoutARunWaitUntilTheSessionHasOne) {
  const fs::path folder = session("no-run", "x");
  // With no run in the manifest, no old diarization_id and no speakers.json, nothing says where
  // the name belongs.
  set_manifest_run(folder, std::nullopt);
  const std::string text = base_meta(fmt::format(R"(,"speaker_map":{{"0":{}}})", BEA));
  write_text(folder / "meta.json", text);
  auto result = migrate_meta_speaker_maps(profile());
  ASSERT_FALSE(result);
  EXPECT_EQ(foundation::display_app_error(result.error()), "recording: 1 file(s) with names have no run");
  // The failed pass must leave the name where it was, so that a later pass can still file it.
  EXPECT_EQ(read_text(folder / "meta.json"), text);

  // Once a run exists, the same call succeeds without any other repair.
  set_manifest_run(folder, "R");
  ASSERT_TRUE(migrate_meta_speaker_maps(profile()));
  EXPECT_EQ(name_of(folder, "R", "0"), "Bea");
  EXPECT_EQ(legacy_map(folder), "<none>");
}

// One speakers.json and what becomes of its names. The run comes from the table itself, or is
// "legacy" when the table has none.
struct TableCase {
  std::string name;
  std::string speakers;             // speakers.json
  std::optional<std::string> meta = {};  // meta.json, or none
  bool labelled = false;            // the manifest labels cluster 0 "Speaker 1"
  // After, under the session's run:
  std::map<std::string, std::string> names;
  // Checked by the file's existence where the case gives no meta.json, and by unchanged text where
  // it gives one and expects no write.
  bool meta_written = true;
};

// A name in meta.json beats the table, and the table beats the manifest's label. Names are
// trimmed, blank ones count as none, and the numeric id becomes a text key, so id 7 with "  Ana  "
// is filed as "7" with Ana.
TEST_F(SpeakerNames, TableNamesAreFiledUnderTheRun) {
  // For an id listed twice the result depends on meta.json: without the file the last name is
  // kept, with it the first. "equal-to-label" needs no write, because the name already reads back
  // from the manifest.
  const std::vector<TableCase> cases = {
      {.name = "blank-names",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":0},{"id":1,"name":""},{"id":2,"name":"  "}]})",
       .meta = std::nullopt,
       .names = {},
       .meta_written = false},
      {.name = "trimmed-and-keys",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":7,"name":"  Ana  "},{"id":0,"name":"Bo"}]})",
       .names = {{"0", "Bo"}, {"7", "Ana"}}},
      {.name = "meta-wins",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":1,"name":"Table"}]})",
       .meta = R"({"schema_version":1,"tag_ids":{},"dismissed_suggested_tag_ids":{},)"
               R"("speaker_maps":{"R":{"1":{"display_name":"Meta","updated_at_unix_seconds":3}}}})",
       .names = {{"1", "Meta"}},
       .meta_written = false},
      {.name = "table-beats-label",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":0,"name":"Table"}]})",
       .labelled = true,
       .names = {{"0", "Table"}}},
      {.name = "equal-to-label",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":0,"name":"Speaker 1"}]})",
       .labelled = true,
       .names = {{"0", "Speaker 1"}},
       .meta_written = false},
      {.name = "legacy-run",
       .speakers = R"({"schema_version":1,"speakers":[{"id":3,"name":"Cy"}]})",
       .names = {{"3", "Cy"}}},
      {.name = "repeat-without-meta",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":4,"name":"First"},{"id":4,"name":"Last"}]})",
       .names = {{"4", "Last"}}},
      {.name = "repeat-with-meta",
       .speakers = R"({"schema_version":1,"diarization_id":"R","speakers":[{"id":4,"name":"First"},{"id":4,"name":"Last"}]})",
       .meta = base_meta(""),
       .names = {{"4", "First"}}},
  };
  for (const TableCase& c : cases) {
    // Labelled sessions get run R in the manifest too, the same run their table names, so label
    // and table entry compete for one key.
    const fs::path folder = session(c.name, c.labelled ? std::optional<std::string>("R") : std::nullopt);
    write_text(folder / "speakers.json", c.speakers);
    if (c.meta) write_text(folder / "meta.json", *c.meta);
  }
  ASSERT_TRUE(migrate_table_names_to_meta(profile()));
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = sessions() / c.name;
    // The dereference relies on each case having written a speakers.json, which always yields a
    // run here.
    const std::string run = *store::diarization_run_id(folder);
    std::map<std::string, std::string> names;
    const auto m = meta(folder);
    if (auto it = m.speaker_maps.find(run); it != m.speaker_maps.end()) {
      for (const auto& [key, entry] : it->second) names[key] = entry.display_name;
    }
    EXPECT_EQ(names, c.names);
    if (!c.meta) {
      EXPECT_EQ(fs::exists(folder / "meta.json"), c.meta_written);
    }
    if (c.meta && !c.meta_written) {
      EXPECT_EQ(read_text(folder / "meta.json"), *c.meta);
    }
  }
  const auto table = meta(sessions() / "table-beats-label").speaker_maps.at("R").at("0");
  // The label was tied to contact-1. Once the table's different name replaces it, that contact
  // must not be carried over to the new name.
  EXPECT_FALSE(table.contact_id);
  const auto added = meta(sessions() / "trimmed-and-keys").speaker_maps.at("R").at("7");
  EXPECT_EQ(added.updated_at_unix_seconds, FINALIZED);
  // The manifest mirrors the names of its run.
  const auto manifest = store::read_manifest_or_none(sessions() / "table-beats-label");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->speaker_map.size(), 1u);
  // The label was "Speaker 1" before, so the manifest has to be updated along with meta.json.
  EXPECT_EQ(manifest->speaker_map[0].display_name, "Table");
}

}  // namespace
}  // namespace tavik::migrations
