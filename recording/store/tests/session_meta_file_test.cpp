// meta.json: its written form, the record derived from the manifest, the
// mirror into the manifest, the editors' edits, and what an edit does with
// a file it cannot read.

#include "tavik/session_store/session_meta_file.h"

#include <gtest/gtest.h>

#include "store_support.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;
using recording::SessionManifest;
using recording::SpeakerLabel;
using testing::new_manifest;
using testing::read_stored;
using testing::SealedOrPlain;

MetaMembership on(std::int64_t at) { return MetaMembership{.on = true, .updated_at_unix_seconds = at, .extra = {}}; }

SpeakerLabel label(std::uint32_t cluster, std::string name, std::optional<std::string> contact = std::nullopt,
                   std::optional<std::string> email = std::nullopt) {
  SpeakerLabel out;
  out.cluster_id = cluster;
  out.display_name = std::move(name);
  out.contact_id = std::move(contact);
  out.email = std::move(email);
  return out;
}

TEST(MetaEncoding, CompactWithEveryObjectInByteOrder) {
  // The three maps are written even when empty, while a title that is not set is left out
  // altogether.
  EXPECT_EQ(encode_session_meta(SessionMeta{}).value(),
            R"({"dismissed_suggested_tag_ids":{},"schema_version":1,"speaker_maps":{},"tag_ids":{}})");
  SessionMeta meta;
  set_meta_title(meta, "Plan é", 5);
  meta.tag_ids["b"] = on(2);
  meta.tag_ids["a"] = MetaMembership{.on = false, .updated_at_unix_seconds = 3, .extra = {{"z", json::Value(1)}}};
  // Cluster numbers are text keys here, so "10" comes before "2" in the written form. Runs and
  // clusters are put in out of order on purpose, as are the tags above.
  put_speaker_name(meta, "run", 10, "Ten", "c-1", 7);
  // Without a contact the member is omitted, not written as null.
  put_speaker_name(meta, "run", 2, "Two", std::nullopt, 8);
  // Members this code does not know are sorted in among the known ones, here between
  // "dismissed_suggested_tag_ids" and "schema_version", and the objects inside them are sorted as
  // well: y, x is written as x, y.
  meta.extra["middle_unknown"] = json::Value(json::Object{{"y", json::Value(1)}, {"x", json::Value(2)}});
  EXPECT_EQ(
      encode_session_meta(meta).value(),
      R"({"dismissed_suggested_tag_ids":{},"middle_unknown":{"x":2,"y":1},"schema_version":1,)"
      R"("speaker_maps":{"run":{"10":{"contact_id":"c-1","display_name":"Ten","updated_at_unix_seconds":7},)"
      R"("2":{"display_name":"Two","updated_at_unix_seconds":8}}},)"
      R"("tag_ids":{"a":{"on":false,"updated_at_unix_seconds":3,"z":1},"b":{"on":true,"updated_at_unix_seconds":2}},)"
      R"("title":{"updated_at_unix_seconds":5,"value":"Plan é"}})");
}

TEST(MetaFromManifest, StampsEveryRegisterWithTheFinalizeOrCreationTime) {
  SessionManifest manifest = new_manifest();
  manifest.title = "  ";
  // Tag ids become map keys, so the repeated "x" ends up as one membership.
  manifest.tag_ids = {"x", "x", "y"};
  manifest.speaker_map = {label(2, "Ana", "c-a"), label(2, "Bea")};
  manifest.finalized_at_unix_seconds = 200;
  const SessionMeta meta = meta_from_manifest(manifest, std::string("r1"));
  // A blank title is carried over as it stands; deriving the record does not trim it or drop it.
  EXPECT_EQ(meta.title->value, "  ");
  EXPECT_EQ(meta.tag_ids, (recording::MetaMemberships{{"x", on(200)}, {"y", on(200)}}));
  ASSERT_EQ(meta.speaker_maps.at("r1").size(), 1u);
  EXPECT_EQ(meta.speaker_maps.at("r1").at("2").display_name, "Bea");  // the later label wins
  // Without a finalize time the stamp falls back to the manifest's creation time, which is 100 in
  // the manifest used here.
  manifest.finalized_at_unix_seconds.reset();
  EXPECT_EQ(meta_from_manifest(manifest, std::nullopt).tag_ids.at("x").updated_at_unix_seconds, 100);
  // Speaker names are filed under a run. With no run id there is no place for the labels, and they
  // are left out rather than filed under a made-up one.
  EXPECT_TRUE(meta_from_manifest(manifest, std::nullopt).speaker_maps.empty());
  manifest.speaker_map.clear();
  // A known run with no labels still gets its entry, though an empty one, which differs from the
  // missing entry above.
  EXPECT_TRUE(meta_from_manifest(manifest, std::string("r1")).speaker_maps.at("r1").empty());
}

TEST(ClusterKeys, ReadAsNumbersOnlyWhenTheyAreOne) {
  // One leading plus and leading zeros are accepted, so "7" and "007" mean the same cluster
  // although they are different keys. 4294967295 is the largest 32-bit value; one more is refused
  // instead of wrapping to 0. An empty text, a minus, a blank or a second plus gives no number.
  for (const auto& [key, expected] :
       std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{{"0", 0},
                                                                         {"7", 7},
                                                                         {"007", 7},
                                                                         {"+3", 3},
                                                                         {"4294967295", 4294967295u},
                                                                         {"", std::nullopt},
                                                                         {"+", std::nullopt},
                                                                         {"-3", std::nullopt},
                                                                         {"a1", std::nullopt},
                                                                         {"4294967296", std::nullopt},
                                                                         {"++1", std::nullopt},
                                                                         {" 1", std::nullopt}}) {
    EXPECT_EQ(parse_cluster_key(key), expected) << key;
  }
}

class MetaFile : public SealedOrPlain {
 protected:
  // The session starts with a manifest and no meta.json. The manifest has a title, a tag, a
  // current run and two speakers, so each mirrored field has something to lose if the mirror goes
  // wrong.
  MetaFile() {
    SessionManifest manifest = new_manifest();
    manifest.title = "From the manifest";
    manifest.tag_ids = {"t1"};
    manifest.diarization_id = "run-1";
    manifest.speaker_map = {label(2, "Ana", "c-a", "ana@example.org"), label(5, "Eve")};
    // EXPECT is needed here because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(create_session_dir(m_folder, manifest));
  }
  fs::path meta_path() const { return m_folder / "meta.json"; }
  // Reads the file again on each call, so a test sees what the last write left on disk.
  SessionManifest manifest() const { return read_manifest(m_folder).value().manifest; }
};

TEST_P(MetaFile, WriteCloseReopenKeepsEveryMemberAndMirrorsTheManifest) {
  SessionMeta meta = read_session_meta(m_folder);  // derived: nothing stored yet
  EXPECT_FALSE(fs::exists(meta_path()));
  EXPECT_EQ(meta.speaker_maps.at("run-1").at("2").contact_id, "c-a");
  set_meta_title(meta, "Edited", 300);
  meta.tag_ids["t2"] = on(300);
  // Turning a tag off keeps its entry in meta.json with its state, but the manifest lists only
  // tags that are on. That is why "t1" is missing from the mirrored list below while the record
  // read back still equals the one written.
  meta.tag_ids["t1"].on = false;
  meta.extra["from_the_phone"] = json::Value("kept");
  meta.tag_ids["t2"].extra["nested"] = json::Value(true);
  ASSERT_TRUE(write_session_meta(m_folder, meta));
  EXPECT_EQ(testing::stored_sealed(meta_path()), GetParam());
  EXPECT_EQ(read_session_meta(m_folder), meta);
  const SessionManifest mirrored = manifest();
  EXPECT_EQ(mirrored.title, "Edited");
  EXPECT_EQ(mirrored.tag_ids, std::vector<std::string>{"t2"});
}

TEST_P(MetaFile, ATitleOfWhiteSpaceRemovesTheManifestsTitleAndNoTitleLeavesIt) {
  SessionMeta meta = read_session_meta(m_folder);
  // A missing title says nothing about the manifest's title, so the mirror leaves that alone. A
  // title that is present but blank is a decision to have none, and removes it.
  meta.title.reset();
  ASSERT_TRUE(write_session_meta(m_folder, meta));
  EXPECT_EQ(manifest().title, "From the manifest");
  // The bytes E2 80 83 are U+2003, the em space, so the blank check has to know Unicode white
  // space and not just the ASCII kind.
  set_meta_title(meta, " \xE2\x80\x83 ", 9);
  ASSERT_TRUE(write_session_meta(m_folder, meta));
  EXPECT_FALSE(manifest().title);
}

TEST_P(MetaFile, SpeakerNamesOfTheCurrentRunReachTheManifest) {
  SessionMeta meta = read_session_meta(m_folder);
  put_speaker_name(meta, "run-1", 2, "Ana B", std::nullopt, 400);  // unlinked: her e-mail goes too
  put_speaker_name(meta, "run-1", 5, " ", std::nullopt, 400);      // blank: Eve's label goes
  put_speaker_name(meta, "run-1", 10, "Ten", "c-10", 400);
  meta.speaker_maps["run-1"]["x"] = meta.speaker_maps["run-1"]["10"];  // no cluster number: ignored
  put_speaker_name(meta, "run-0", 2, "Old run", std::nullopt, 400);    // not the current run
  ASSERT_TRUE(write_session_meta(m_folder, meta));
  // The manifest began with clusters 2 and 5. It now has 2, renamed and without its contact, and
  // 10, newly added; the key "x" and the entry of the other run have left no trace.
  const auto map = manifest().speaker_map;
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].cluster_id, 2u);
  EXPECT_EQ(map[0].display_name, "Ana B");
  EXPECT_FALSE(map[0].contact_id);
  EXPECT_FALSE(map[0].email);
  EXPECT_EQ(map[1].cluster_id, 10u);
  EXPECT_EQ(map[1].contact_id, "c-10");
}

TEST_P(MetaFile, AWriteThatTouchesNoMirroredFieldLeavesTheManifestAlone) {
  SessionMeta meta = read_session_meta(m_folder);
  // This first write creates meta.json and lets anything the mirror may change in the manifest
  // happen before its bytes are noted down.
  ASSERT_TRUE(write_session_meta(m_folder, meta));
  const std::string manifest_bytes = read_stored(m_folder / "manifest.json");
  meta.extra["only_here"] = json::Value(1);
  // The manifest's current run is "run-1", so a name under "run-0" belongs in meta.json only.
  put_speaker_name(meta, "run-0", 1, "Older run", std::nullopt, 1);
  ASSERT_TRUE(write_session_meta(m_folder, meta));
  EXPECT_EQ(read_stored(m_folder / "manifest.json"), manifest_bytes);
}

TEST_P(MetaFile, InvalidMetaReadsAsTheDerivedRecordAndTheOthersAsWritten) {
  const SessionMeta derived = read_session_meta(m_folder);
  // In order: a title that is not an object, text after the closing brace, null in place of a map,
  // the same member twice, and a version that is not a whole number. One such fault discards the
  // entire record; the parts that would have been readable are not used.
  for (std::string_view bad :
       {std::string_view(R"({"title":"a bare text"})"), std::string_view("{} trailing"),
        std::string_view(R"({"tag_ids":null})"), std::string_view(R"({"schema_version":1,"schema_version":1})"),
        std::string_view(R"({"schema_version":1.5})")}) {
    ASSERT_TRUE(sealfile::write_session_file(meta_path(), bad));
    EXPECT_EQ(read_session_meta(m_folder), derived) << bad;
    // Loading for an edit accepts these too and starts from the derived record, in contrast to a
    // file that fails to unseal, which stops the edit.
    EXPECT_EQ(load_session_meta_for_edit(m_folder).value(), derived) << bad;
  }
  // A valid record need not be complete. Missing maps read as empty and are not filled in from the
  // manifest, and the version 2 is kept and written back as 2.
  ASSERT_TRUE(sealfile::write_session_file(meta_path(), std::string_view(R"({"schema_version":2})")));
  const SessionMeta only_version = read_session_meta(m_folder);
  EXPECT_EQ(only_version.schema_version, 2u);
  EXPECT_FALSE(only_version.title);  // nothing taken from the manifest
  EXPECT_EQ(encode_session_meta(only_version).value(),
            R"({"dismissed_suggested_tag_ids":{},"schema_version":2,"speaker_maps":{},"tag_ids":{}})");
  // A null contact_id reads the same as an absent one, although null for a whole map makes the
  // record invalid.
  ASSERT_TRUE(sealfile::write_session_file(
      meta_path(),
      std::string_view(
          R"({"speaker_maps":{"r":{"1":{"display_name":"A","contact_id":null,"updated_at_unix_seconds":1}}}})")));
  EXPECT_FALSE(read_session_meta(m_folder).speaker_maps.at("r").at("1").contact_id);
}

TEST_P(MetaFile, WithoutManifestOrMetaTheDefaultRecord) {
  // With neither file present there is nothing to derive from, and the read still gives a default
  // record instead of an error.
  fs::remove(m_folder / "manifest.json");
  EXPECT_EQ(read_session_meta(m_folder), SessionMeta{});
  ASSERT_TRUE(write_session_meta(m_folder, SessionMeta{}));  // no manifest to mirror into: fine
  EXPECT_FALSE(fs::exists(m_folder / "manifest.json"));
}

TEST_P(MetaFile, NamingASpeakerWritesOnlyWhatChanges) {
  // The value says whether anything was written. No run is passed in: the name goes under the
  // manifest's current run, as the look-up under "run-1" below shows.
  EXPECT_TRUE(set_speaker_name(m_folder, 3, "Cy", std::string("c-3"), 500).value());
  const std::string stored = read_stored(meta_path());
  EXPECT_FALSE(set_speaker_name(m_folder, 3, "Cy", std::string("c-3"), 500).value());
  // Equal bytes confirm that the unchanged name led to no write at all, not merely to the same
  // content being written again.
  EXPECT_EQ(read_stored(meta_path()), stored);
  EXPECT_TRUE(set_speaker_name(m_folder, 3, "Cy", std::string("c-3"), 501).value());  // the time alone differs
  EXPECT_TRUE(clear_speaker_name(m_folder, 9, 502).value());                          // an entry with no name
  const SessionMeta meta = read_session_meta(m_folder);
  // Clearing a speaker that had no entry creates one with an empty name, so that the clearing and
  // its time are on record.
  EXPECT_EQ(meta.speaker_maps.at("run-1").at("9").display_name, "");
  // The empty entry of cluster 9 adds no label. The last label is Cy's, of cluster 3, although the
  // manifest began with one for the higher cluster 5.
  EXPECT_EQ(manifest().speaker_map.back().display_name, "Cy");
}

TEST_P(MetaFile, UpdatingFromSyncedFilesMirrorsWithoutWritingMeta) {
  SessionMeta meta = read_session_meta(m_folder);
  set_meta_title(meta, "From the phone", 600);
  const std::string encoded = encode_session_meta(meta).value();
  // Written past write_session_meta on purpose, as a file arriving from elsewhere would be:
  // meta.json has the new title while the manifest still has the old one.
  ASSERT_TRUE(sealfile::write_session_file(meta_path(), std::string_view(encoded)));
  const std::string stored = read_stored(meta_path());
  ASSERT_TRUE(update_session_meta(m_folder));
  EXPECT_EQ(manifest().title, "From the phone");
  // Only the manifest may change here. Writing meta.json again would alter a file that has just
  // come in.
  EXPECT_EQ(read_stored(meta_path()), stored);
  fs::remove(meta_path());
  // Without a meta.json the update still succeeds.
  EXPECT_TRUE(update_session_meta(m_folder));
}

INSTANTIATE_TEST_SUITE_P(Store, MetaFile, ::testing::Bool(), testing::name_of);

class SealedMeta : public ::testing::Test {
 protected:
  SealedMeta() {
    SessionManifest manifest = new_manifest();
    manifest.diarization_id = "run-1";
    EXPECT_TRUE(create_session_dir(m_folder, manifest));
    // The check is on the result itself, so it asks whether the call succeeded, not whether it
    // changed something. It leaves a sealed meta.json on disk for the test to damage.
    EXPECT_TRUE(set_speaker_name(m_folder, 1, "Kept", std::nullopt, 10));
  }
  // Declared before m_folder, whose initializer needs it.
  testing::StoreProfile m_profile{true};
  fs::path m_folder = m_profile.session();
};

TEST_F(SealedMeta, AnEditNeverWritesOverMetaItCannotRead) {
  const fs::path path = m_folder / "meta.json";
  std::string stored = read_stored(path);
  // Flipping one bit in the middle is enough to make the sealed file fail authentication.
  stored[stored.size() / 2] ^= 0x10;
  testing::write_stored(path, stored);
  auto named = set_speaker_name(m_folder, 2, "New", std::nullopt, 20);
  // The edit must fail here. Starting from the derived record, as is done for invalid JSON, would
  // replace names such as "Kept", which the manifest's own content did not supply when the session
  // was made.
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind(), RecordingError::Kind::Io);
  EXPECT_EQ(named.error().to_string(), "io error at " + path.string() + ": sealed data did not authenticate");
  EXPECT_EQ(read_stored(path), stored);
  // A reader still gets something to show.
  EXPECT_TRUE(read_session_meta(m_folder).speaker_maps.contains("run-1"));
}

TEST(MetaEdits, TagRewritesFollowMergesAndDeletionsWithoutNewStamps) {
  SessionMeta meta;
  meta.tag_ids = {{"gone", on(1)}, {"a", on(100)}, {"c", on(100)}, {"m1", on(50)}, {"m2", on(70)}};
  meta.dismissed_suggested_tag_ids = {{"a", on(5)}};
  const IdRewrite rewrite{.merged = {{"a", "c"}, {"m1", "z"}, {"m2", "z"}, {"absent", "c"}}, .deleted = {"gone"}};
  rewrite_meta_tag_ids(meta, rewrite);
  // "a" and "c" both have the stamp 100 and become one "c". "m1" at 50 and "m2" at 70 meet in "z",
  // which takes the later 70. "gone" is deleted, and "absent", which is not in the record, creates
  // nothing.
  EXPECT_EQ(meta.tag_ids, (recording::MetaMemberships{{"c", on(100)}, {"z", on(70)}}));
  // Dismissed suggestions are rewritten by the same rules, and an entry that moves to a free id
  // keeps its stamp of 5.
  EXPECT_EQ(meta.dismissed_suggested_tag_ids, (recording::MetaMemberships{{"c", on(5)}}));

  SessionMeta older;
  // Here the merged tag is the newer one, so "c" must rise from 90 to 100; keeping the survivor's
  // own entry regardless would lose the later change.
  older.tag_ids = {{"a", on(100)}, {"c", on(90)}};
  rewrite_meta_tag_ids(older, rewrite);
  EXPECT_EQ(older.tag_ids, (recording::MetaMemberships{{"c", on(100)}}));
}

TEST(MetaEdits, ContactRewritesReachSpeakersOfEveryRun) {
  SessionMeta meta;
  put_speaker_name(meta, "old", 1, "Ann", "deleted", 5);
  put_speaker_name(meta, "new", 1, "Ann", "merged", 6);
  put_speaker_name(meta, "new", 2, "Bob", std::nullopt, 7);
  // A deleted contact only loses its link: the speaker's name and stamp stay as they were. A
  // merged contact's link moves to the survivor. Both apply under every run, not just the newest.
  rewrite_meta_contact_ids(meta, IdRewrite{.merged = {{"merged", "survivor"}}, .deleted = {"deleted"}});
  EXPECT_FALSE(meta.speaker_maps.at("old").at("1").contact_id);
  EXPECT_EQ(meta.speaker_maps.at("old").at("1").display_name, "Ann");
  EXPECT_EQ(meta.speaker_maps.at("old").at("1").updated_at_unix_seconds, 5);
  EXPECT_EQ(meta.speaker_maps.at("new").at("1").contact_id, "survivor");
  EXPECT_FALSE(meta.speaker_maps.at("new").at("2").contact_id);
}

TEST(MetaEdits, SeedingNeverOverwritesAndReplacingDropsUnknownMembers) {
  SessionMeta meta;
  put_speaker_name(meta, "r", 1, "", std::nullopt, 1);
  meta.speaker_maps["r"]["1"].extra["kept_until_replaced"] = json::Value(1);
  // An entry with an empty name still counts as present, so seeding does not bring back a name
  // that was cleared.
  seed_speaker_name(meta, "r", 1, "Other", 2);
  EXPECT_EQ(meta.speaker_maps.at("r").at("1").display_name, "");
  // Neither the run nor the cluster exists yet; seeding creates both.
  seed_speaker_name(meta, "fresh", 4, "Dee", 3);
  EXPECT_EQ(meta.speaker_maps.at("fresh").at("4").display_name, "Dee");
  // Putting a name replaces the whole entry, so unknown members stored with the old one go too.
  // Setting the title below does the same to the title's.
  put_speaker_name(meta, "r", 1, "Now", std::nullopt, 4);
  EXPECT_TRUE(meta.speaker_maps.at("r").at("1").extra.empty());
  meta.title = MetaCell{.value = "t", .updated_at_unix_seconds = 1, .extra = {{"k", json::Value(1)}}};
  set_meta_title(meta, "u", 2);
  EXPECT_TRUE(meta.title->extra.empty());
}

}  // namespace
}  // namespace tavik::session_store
