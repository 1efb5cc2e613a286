// The finalize pipeline as the application assembles it: the services the
// cascade's steps reach through the application.
#include "finalize_assembly.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/finalize/transcribe_pass.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell {
namespace {

TEST(FinalizeAssembly, TheSessionsTagVocabularyPrimesTheFullTranscriptionPass) {
  tavik::testing::TempDir profile;
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the assembly is created over the profile.
  std::ofstream(profile.path() / "tags.json")
      << R"({"schema_version":1,"tags":[{"id":"t1","name":"Infra","color_hex":"#fff","created_at_unix_seconds":1,)"
         R"("use_count":0,"vocab_md":"Kubernetes, helm"}],"deleted":[]})";
  // The runner given here executes each task at once on the calling thread.
  const auto finalize = FinalizeAssembly::create(
      foundation::new_app_state(profile.path()), [](std::string_view, std::string) {},
      [](std::function<void()> task) { task(); }, [](std::string_view, const StageProgress&) {});
  recording::SessionManifest manifest;
  manifest.session_id = "s1";
  manifest.attendees = {{"Ada", recording::AttendeeRole::Other}};
  // The manifest holds just the tag's id; its words come from tags.json. "Kubernetes, helm" is
  // split at the comma into two hints, which follow the attendee's name.
  manifest.tag_ids = {"t1"};
  const auto text = recording::encode_manifest(manifest);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(finalize::session_transcription_hints(finalize->app()->context, *text),
            (std::vector<std::string>{"Ada", "Kubernetes", "helm"}));
}

}  // namespace
}  // namespace tavik::shell
