// What a phone import leaves in the library, file by file: a session of
// several chunks imported as a new session, again into its own folder,
// into another phone's folder that holds the same samples, and beside
// another phone's folder of other audio. Each file's opened bytes (the
// library seals them, with fresh nonces each time) must match the golden
// listing byte for byte, and nothing else may stand in the sessions folder.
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

  static std::string golden(const std::string& name) {
    std::ifstream in(std::string(TAVIK_SYNC_GOLDEN_DIR) + "/phone_import/" + name + ".txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(PhoneImportOutput, TheLibraryHoldsTheGoldenFilesAndNothingElse) {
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
    EXPECT_EQ(listing(library(c.library_id)), golden(c.name)) << "the files as imported now:\n"
                                                               << listing(library(c.library_id));
    std::vector<std::string> expected_folders{c.library_id};
    if (c.library_id != "tavik-17000") expected_folders.insert(expected_folders.begin(), "tavik-17000");
    EXPECT_EQ(session_folders(), expected_folders);
  }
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

}  // namespace
}  // namespace tavik::sync::test
