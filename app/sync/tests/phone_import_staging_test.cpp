// A phone import's staging folder ".<id>.importing" under attack: a link or
// a user's file at its name, a disk that fills while the chunks are
// written, and chunks whose headers declare far more than they hold. The
// library and everything outside it stay as they were, the staging folder
// goes with a failed import, and the import holds one chunk's audio.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "phone_import_fixture.h"
#include "tavik/sync/import/import_writing.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/process_status.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

class PhoneImportStaging : public PhoneImportFixture {
 protected:
  fs::path staging() const { return staging_folder_of(sessions(), "tavik-17000"); }
  std::expected<std::string, ImportError> import() { return import_phone_session(view("tavik-17000"), sessions()); }
  // The hidden staging folders of the sessions folder.
  std::vector<std::string> stagings() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sessions())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with('.')) names.push_back(name);
    }
    return names;
  }
};

// A link planted at the staging name, to a folder of the user's, or a file
// of the user's there: neither is followed, written or removed; the import
// fails and the library gets no folder; once the name is free it lands.
TEST_F(PhoneImportStaging, ALinkOrAFileAtTheStagingNameIsNeitherFollowedNorRemoved) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to a folder" : "a file");
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::create_directories(sessions());
    const fs::path victim = m_dir.path() / "users-folder";
    fs::remove_all(victim);
    fs::create_directories(victim);
    put(victim / "keep.txt", "the user's");
    if (link) {
      fs::create_directory_symlink(victim, staging());
    } else {
      put(staging(), "the user's");
    }
    stage(two_chunk_session());
    auto imported = import();
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), ImportError::Io);
    EXPECT_EQ(slurp(victim / "keep.txt"), "the user's");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
    if (link) {
      EXPECT_TRUE(fs::is_symlink(staging()));
    } else {
      EXPECT_EQ(slurp(staging()), "the user's");
    }
    EXPECT_FALSE(fs::exists(library("tavik-17000")));
    EXPECT_TRUE(staged("tavik-17000"));
    fs::remove(staging());
    EXPECT_EQ(import(), "tavik-17000");
    EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(2));
  }
}

// What a killed import left in its staging folder (a pending chunk of
// other audio, a stray file) is cleared by the next import of the
// session, which lands its own chunks and nothing of the leftover, new or
// into its folder.
TEST_F(PhoneImportStaging, AKilledImportsLeftoversAreClearedByTheNextImport) {
  for (const bool into_folder : {false, true}) {
    SCOPED_TRACE(into_folder ? "into its own folder" : "a new session");
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::create_directories(sessions());
    if (into_folder) {
      stage(two_chunk_session());
      ASSERT_EQ(import(), "tavik-17000");
    }
    fs::create_directories(staging() / "chunks" / "0002");
    put(staging() / "chunks" / "0002" / "mic.wav.importing", fixtures::wav_bytes(fixtures::tone_samples(9)));
    put(staging() / "stray", "left by the kill");
    PhoneSessionPlan plan = two_chunk_session();
    plan.chunks[1] = fixtures::wav_chunk("chunks/0002/mic.wav", 3);
    stage(plan);
    ASSERT_EQ(import(), "tavik-17000");
    EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(3));
    EXPECT_FALSE(fs::exists(library("tavik-17000") / "stray"));
    EXPECT_EQ(stagings(), std::vector<std::string>{});
  }
}

// The disk fills during the import (every write from the k-th on finds
// no space; removing still works): the import fails, no staging folder
// stays, the library folder is absent or whole (the disk filled only as
// the import recorded itself in the inbox), the staged session stays, and
// once there is room the next import lands it.
TEST_F(PhoneImportStaging, ADiskThatFillsMidwayLeavesNoStagingFolderAndTheNextImportLandsIt) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  bool landed = false;
  int failed = 0;
  for (int k = 1; !landed && k < 400; ++k) {
    SCOPED_TRACE(k);
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::create_directories(sessions());
    stage(plan);
    std::expected<std::string, ImportError> imported;
    {
      int writes = 0;
      syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp op, const fs::path& path) {
            if (op != syncsafe::FileOp::WriteCall && !(op == syncsafe::FileOp::Write && path.string().starts_with(sessions().string()))) return 0;
            return ++writes >= k ? ENOSPC : 0;
          },
          [](std::uint64_t) {});
      imported = import();
    }
    if (imported) {
      landed = true;
      break;
    }
    ++failed;
    EXPECT_EQ(stagings(), std::vector<std::string>{}) << "a staging folder stayed";
    if (fs::exists(library("tavik-17000"))) {
      EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(2));
      EXPECT_NE(library_file("tavik-17000", "transcript.json"), "<none>");
    }
    EXPECT_TRUE(staged("tavik-17000"));
    ASSERT_EQ(import(), "tavik-17000");
    EXPECT_EQ(library_samples("tavik-17000", "chunks/0001/mic.wav"), fixtures::tone_samples(1));
    EXPECT_EQ(stagings(), std::vector<std::string>{});
  }
  EXPECT_TRUE(landed);
  // The chunks' writes, the transcript's and the manifest's each failed.
  EXPECT_GE(failed, 3);
  RecordProperty("failed_imports", failed);
}

// Chunks whose WAV headers declare far more than they hold (a data chunk
// of 4 GB in a file of 0.1 s, a RIFF size past the file) import what they
// hold, and the import holds a few MB.
TEST_F(PhoneImportStaging, ChunksDeclaringHugeSizesHoldWhatTheyCarry) {
  PhoneSessionPlan plan = two_chunk_session();
  for (auto& chunk : plan.chunks) {
    for (const std::size_t at : {std::size_t{4}, std::size_t{40}}) {
      for (std::size_t i = 0; i < 4; ++i) chunk.bytes[at + i] = static_cast<char>(0xF0 | (i == 0 ? 0 : 0x0F));
    }
  }
  stage(plan, /*sealed=*/true);
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = ::tavik::testing::status_kib("VmRSS");
  auto imported = import();
  const std::uint64_t peak = ::tavik::testing::status_kib("VmHWM");
  ASSERT_TRUE(imported) << import_error_name(imported.error());
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0001/mic.wav"), fixtures::tone_samples(1));
  EXPECT_LT(peak - std::min(peak, before), 16U * 1024) << "peak " << peak << " KiB, before " << before;
  RecordProperty("peak_kib_over_before", static_cast<int>(peak - std::min(peak, before)));
}

}  // namespace
}  // namespace tavik::sync::test
