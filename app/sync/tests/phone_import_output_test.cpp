// What a phone import leaves in the library, file by file: a session of
// several chunks imported as a new session, again into its own folder,
// into another phone's folder that holds the same samples, and beside
// another phone's folder of other audio; in a plain library, in a sealed
// one (each file sealed with fresh nonces, so its opened bytes are
// compared) and in a sealed one reached through a link. Each file's opened
// bytes must match the golden listing byte for byte, and nothing else may
// stand in the sessions folder.
// A chunk that does not decode after earlier ones did leaves the library as
// it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "phone_import_fixture.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/syncsafe/session_locator.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

// Three chunks of distinct tones, the last recorded at 48 kHz (resampled
// on import), with a title and a transcript.
PhoneSessionPlan three_chunk_session(unsigned first_tone = 1) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.chunks = {fixtures::wav_chunk("chunks/0001/mic.wav", first_tone),
                 fixtures::wav_chunk("chunks/0002/mic.wav", first_tone + 1),
                 {"chunks/0003/mic.wav", fixtures::wav_bytes(fixtures::tone_samples(first_tone + 2), 48000)}};
  plan.title = "Planning";
  plan.transcript = phone_transcript(1690000000);
  return plan;
}

class PhoneImportOutput : public PhoneImportFixture {
 protected:
  // One line per file below the folder, in path order: its path, and the
  // size and SHA-256 of its opened bytes. The folder's key file is random
  // and named alone.
  std::string listing(const fs::path& folder) const {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(folder).generic_string();
      if (name == "key.json") {
        lines.push_back(name);
        continue;
      }
      auto opened = sealfile::read_session_file(entry.path());
      if (!opened) {
        lines.push_back(name + " unreadable");
        continue;
      }
      lines.push_back(fmt::format("{} {} {}", name, opened->size(), digest_of(std::string_view(
                                                                        reinterpret_cast<const char*>(opened->data()),
                                                                        opened->size()))));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // Imports the session in each case the golden listings name, and
  // compares; in a sealed library each file must also be sealed.
  void expect_golden_files();
  bool m_sealed_library = false;
  // The sessions folder a registered root, as the application makes it:
  // every file written in a session folder below it is sealed.
  void seal_the_library() {
    syncsafe::syncsafe_clear_roots_for_tests();
    syncsafe::syncsafe_register_root(sessions());
    sealfile::set_key_folder(m_dir.path(), std::nullopt);
    m_sealed_library = true;
  }

  static std::string golden(const std::string& name) {
    std::ifstream in(std::string(TAVIK_SYNC_GOLDEN_DIR) + "/phone_import/" + name + ".txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

void PhoneImportOutput::expect_golden_files() {
  const struct {
    const char* name;
    std::function<void()> before;
    std::string library_id;
  } cases[] = {
      {"new_session", [] {}, "tavik-17000"},
      {"again_into_its_own_folder",
       [this] {
         stage(three_chunk_session(4));
         ASSERT_EQ(import_phone_session(view("tavik-17000"), sessions()), "tavik-17000");
       },
       "tavik-17000"},
      {"into_another_phones_folder_of_the_same_samples",
       [this] {
         stage(three_chunk_session(), /*sealed=*/false, OTHER_PHONE);
         ASSERT_EQ(import_phone_session(view("tavik-17000", OTHER_PHONE), sessions()), "tavik-17000");
       },
       "tavik-17000"},
      {"beside_another_phones_folder_of_other_audio",
       [this] {
         stage(three_chunk_session(7), /*sealed=*/false, OTHER_PHONE);
         ASSERT_EQ(import_phone_session(view("tavik-17000", OTHER_PHONE), sessions()), "tavik-17000");
       },
       "tavik-900000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::create_directories(sessions());
    c.before();
    stage(three_chunk_session(), /*sealed=*/true);
    auto imported = import_phone_session(view("tavik-17000"), sessions());
    ASSERT_TRUE(imported) << import_error_name(imported.error());
    EXPECT_EQ(*imported, c.library_id);
    const std::string golden_name = (m_sealed_library ? "sealed_" : "") + std::string(c.name);
    EXPECT_EQ(listing(library(c.library_id)), golden(golden_name)) << "the files as imported now:\n"
                                                                   << listing(library(c.library_id));
    if (m_sealed_library) {
      // The chunks recorded at 16 kHz hold the phone's samples as they were.
      EXPECT_EQ(library_samples(c.library_id, "chunks/0001/mic.wav"), fixtures::tone_samples(1));
      EXPECT_EQ(library_samples(c.library_id, "chunks/0002/mic.wav"), fixtures::tone_samples(2));
      for (const auto& entry : fs::recursive_directory_iterator(library(c.library_id))) {
        if (!entry.is_regular_file() || entry.path().filename() == "key.json") continue;
        const std::string head = slurp(entry.path()).substr(0, 4);
        EXPECT_TRUE(head != "RIFF" && !head.starts_with('{') && !head.starts_with('#')) << entry.path() << " is plain";
      }
    }
    std::vector<std::string> expected_folders{c.library_id};
    if (c.library_id != "tavik-17000") expected_folders.insert(expected_folders.begin(), "tavik-17000");
    EXPECT_EQ(session_folders(), expected_folders);
  }
}

TEST_F(PhoneImportOutput, TheLibraryHoldsTheGoldenFilesAndNothingElse) { expect_golden_files(); }

// The same in a sealed library (its sessions folder a registered root, so
// every file is sealed with its folder's key): each chunk, written into
// the staging folder sealed for the place it takes, opens there to the
// same samples (a sealed WAV opens to its samples, its header kept apart).
TEST_F(PhoneImportOutput, ASealedLibraryHoldsTheGoldenFilesSealed) {
  seal_the_library();
  expect_golden_files();
  syncsafe::syncsafe_clear_roots_for_tests();
}

// The third chunk does not decode, after the first two did: the import
// fails as undecodable, a new session leaves no folder at all and a folder
// imported before keeps its files as they were.
TEST_F(PhoneImportOutput, AChunkThatDoesNotDecodeAfterOthersDidLeavesNoHalfImport) {
  for (const bool folder_before : {false, true}) {
    SCOPED_TRACE(folder_before ? "into its own folder" : "a new session");
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::create_directories(sessions());
    std::string before;
    if (folder_before) {
      stage(three_chunk_session(4));
      ASSERT_EQ(import_phone_session(view("tavik-17000"), sessions()), "tavik-17000");
      before = listing(library("tavik-17000"));
    }
    PhoneSessionPlan plan = three_chunk_session();
    plan.chunks[2].bytes = "RIFF but not audio";
    stage(plan, /*sealed=*/true);
    auto imported = import_phone_session(view("tavik-17000"), sessions());
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), ImportError::Undecodable);
    EXPECT_EQ(session_folders(), folder_before ? std::vector<std::string>{"tavik-17000"} : std::vector<std::string>{});
    if (folder_before) {
      EXPECT_EQ(listing(library("tavik-17000")), before);
    }
    EXPECT_TRUE(staged("tavik-17000")) << "the staged session stays for the refusal";
  }
}

// The sessions folder reached through a link (a library moved to another
// disk): a new session and one imported again into its folder land as the
// golden listings say, sealed, and only the session's folder stands in the
// folder the link names.
TEST_F(PhoneImportOutput, ThroughALinkedSessionsFolderTheGoldenFilesLand) {
  fs::remove_all(sessions());
  fs::remove_all(root());
  const fs::path real = m_dir.path() / "other disk" / "library";
  fs::create_directories(real);
  fs::create_directory_symlink(real, sessions());
  seal_the_library();
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "again into its own folder" : "a new session");
    if (again) {
      stage(three_chunk_session(4));
      ASSERT_EQ(import_phone_session(view("tavik-17000"), sessions()), "tavik-17000");
    }
    stage(three_chunk_session(), /*sealed=*/true);
    auto imported = import_phone_session(view("tavik-17000"), sessions());
    ASSERT_TRUE(imported) << import_error_name(imported.error());
    EXPECT_EQ(*imported, "tavik-17000");
    // Read as the application reads it: through the link.
    EXPECT_EQ(listing(library("tavik-17000")),
              golden(again ? "sealed_again_into_its_own_folder" : "sealed_new_session"))
        << listing(library("tavik-17000"));
    EXPECT_FALSE(slurp(real / "tavik-17000" / "chunks/0001/mic.wav").starts_with("RIFF")) << "written plain";
    EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(2));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(real)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tavik-17000"});
    EXPECT_TRUE(fs::is_symlink(sessions()));
    if (!again) fs::remove_all(real / "tavik-17000");
  }
  syncsafe::syncsafe_clear_roots_for_tests();
}

}  // namespace
}  // namespace tavik::sync::test
