/*
 * Checks how an installed speech model is found, ranked and turned into a transcription engine,
 * and what the user is told when that fails. The fixture clears both override variables before
 * each test, so models installed on the machine cannot enter the results, and creates an empty
 * models folder. Tests of the listing fill it with placeholder files and compare the order, while
 * tests of the selection check the engine or the exact error that select_batch_engine returns. One
 * test loads a generated model.
 */
#include "tavik/finalize/engine_choice.h"

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::finalize {
namespace {

std::vector<std::string> ids(const std::vector<InstalledSpeechModel>& models) {
  std::vector<std::string> out;
  for (const auto& model : models) out.push_back(model.id);
  return out;
}

class EngineChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.unset("TAVIK_WHISPER_MODEL_DIR");
    m_env.unset("TAVIK_NEMOTRON_MODEL_DIR");
    std::filesystem::create_directories(models());
  }
  std::filesystem::path models() const { return m_dir / "models"; }
  // The contents are not a usable model. That is enough for the listing, which goes by name here,
  // but not for building an engine.
  void install(const std::string& name) const { test::write_text(models() / name, "model"); }

  tavik::testing::ScopedEnv m_env;
  tavik::testing::TempDir m_dir;
};

TEST_F(EngineChoice, InstalledModelsComeInTheOrderOfChoice) {
  EXPECT_TRUE(installed_speech_models(std::nullopt, models(), true).empty());
  // The files are created in an order that is neither the expected one nor alphabetical, so the
  // result must come from the ranking.
  install("ggml-small.bin");
  install("ggml-tiny.en.bin");
  install("ggml-base.en.bin");
  EXPECT_EQ(ids(installed_speech_models(std::nullopt, models(), false)),
            (std::vector<std::string>{"ggml-base.en.bin", "ggml-tiny.en.bin", "ggml-small.bin"}));
  // The active model goes first; an unknown or missing active model is passed over.
  EXPECT_EQ(ids(installed_speech_models("ggml-small.bin", models(), false)).front(), "ggml-small.bin");
  EXPECT_EQ(ids(installed_speech_models("ggml-huge.bin", models(), false)).front(), "ggml-base.en.bin");
  EXPECT_EQ(ids(installed_speech_models("ggml-medium.bin", models(), false)).front(), "ggml-base.en.bin");

  // A Nemotron folder counts only when this build can run it.
  std::filesystem::create_directories(models() / "nemotron");
  // The folder exists now, but the last argument is false, so it is passed over.
  EXPECT_EQ(ids(installed_speech_models(std::nullopt, models(), false)).front(), "ggml-base.en.bin");
  // An empty folder is enough to be listed, and it goes ahead of every Whisper file.
  EXPECT_EQ(installed_speech_models(std::nullopt, models(), true).front(),
            (InstalledSpeechModel{std::string(NEMOTRON_MODEL_ID), SpeechModelKind::Nemotron, models() / "nemotron"}));
}

TEST_F(EngineChoice, TheOverrideFoldersAreSearchedToo) {
  const tavik::testing::TempDir elsewhere;
  test::write_text(elsewhere / "ggml-medium.en.bin", "model");
  m_env.set("TAVIK_WHISPER_MODEL_DIR", elsewhere.path().string());
  // The two variables are read differently: the Nemotron one names the model folder itself, the
  // Whisper one a folder that holds model files. One folder can therefore yield both entries.
  m_env.set("TAVIK_NEMOTRON_MODEL_DIR", elsewhere.path().string());
  EXPECT_EQ(installed_speech_models(std::nullopt, models(), true),
            (std::vector<InstalledSpeechModel>{
                {std::string(NEMOTRON_MODEL_ID), SpeechModelKind::Nemotron, elsewhere.path()},
                {"ggml-medium.en.bin", SpeechModelKind::Whisper, elsewhere / "ggml-medium.en.bin"}}));
}

// Half of 2 is 1, half of 32 is 16 and is cut to 8, and an unknown processor count gives 1.
TEST(WhisperThreadCount, IsHalfTheProcessorsAtMostEight) {
  EXPECT_EQ(whisper_thread_count(2), 1);
  EXPECT_EQ(whisper_thread_count(32), 8);
  EXPECT_EQ(whisper_thread_count(std::nullopt), 1);
}

TEST_F(EngineChoice, WithoutAnyModelTheChoiceSaysWhereToInstallOne) {
  test::TestProfile profile(false);
  const auto engine = select_batch_engine(profile.context(), {}, models(), std::nullopt, {});
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(),
            FinalizeError::config("No transcription model is installed. Install one in Settings → Providers."));
}

TEST_F(EngineChoice, AMissingExplicitModelIsNamedAfterItsFile) {
  test::TestProfile profile(false);
  const auto context = profile.context();
  // The name in the error is the file name without "ggml-" and ".bin", so ggml-small.en.bin
  // becomes "small.en".
  EXPECT_EQ(select_batch_engine(context, {}, models(), models() / "ggml-small.en.bin", {}).error(),
            FinalizeError::model_missing("small.en"));
  // "speech.bin" does not have the "ggml-" form, so the error falls back to "base.en".
  EXPECT_EQ(build_whisper_engine(models() / "speech.bin", {}).error(), FinalizeError::model_missing("base.en"));
}

TEST_F(EngineChoice, TheGeneratedModelLoadsWithTheMeetingContextPrompt) {
  // The link's name, not its target's, gives the model its id and the engine its model name.
  std::filesystem::create_symlink(test::generated_whisper_model(), models() / "ggml-tiny.en.bin");
  test::TestProfile profile(false);
  FinalizeSettings settings;
  settings.asr_active = "ggml-tiny.en.bin";
  const auto engine = select_batch_engine(profile.context(), settings, models(), std::nullopt, {"Ada", "Kubernetes"});
  ASSERT_TRUE(engine) << engine.error().display();
  EXPECT_EQ((*engine)->name(), "whisper_local");
  EXPECT_EQ((*engine)->model(), "ggml-tiny.en");
  // A plain pointer into the engine, valid only while the engine lives. It is null if another kind
  // of engine was chosen.
  const auto* whisper = dynamic_cast<const providers_local::WhisperModel*>(engine->get());
  ASSERT_NE(whisper, nullptr);
  EXPECT_EQ(whisper->initial_prompt(), "Meeting context — Ada, Kubernetes.");

  // With no hints there is no prompt at all, rather than a prompt with an empty list.
  const auto without_hints = build_whisper_engine(models() / "ggml-tiny.en.bin", {});
  ASSERT_TRUE(without_hints);
  EXPECT_EQ(dynamic_cast<const providers_local::WhisperModel*>(without_hints->get())->initial_prompt(), std::nullopt);
}

TEST_F(EngineChoice, AnInstalledNemotronModelIsBuiltByTheContextsFactory) {
  std::filesystem::create_directories(models() / "nemotron");
  // A Whisper file is present as well, so the test also shows that Nemotron is preferred and that
  // its failure is returned instead of falling back to Whisper.
  install("ggml-base.en.bin");
  test::TestProfile profile(false);
  auto context = profile.context();
  // Stays empty if the factory is never called. The factory holds it by reference, so it has to
  // outlive the selection.
  std::optional<std::tuple<std::filesystem::path, std::size_t, std::size_t>> asked;
  context.nemotron_engine = [&](const std::filesystem::path& folder, std::size_t slots,
                                std::size_t threads) -> FinalizeResult<BatchEngine> {
    asked.emplace(folder, slots, threads);
    // Returning a distinctive error needs no real Nemotron engine and lets the caller recognise
    // this factory's result.
    return std::unexpected(FinalizeError::config("nemotron test engine"));
  };
  EXPECT_EQ(select_batch_engine(context, {}, models(), std::nullopt, {}).error(),
            FinalizeError::config("nemotron test engine"));
  ASSERT_TRUE(asked);
  EXPECT_EQ(std::get<0>(*asked), models() / "nemotron");
  EXPECT_GE(std::get<1>(*asked), 1u);
}

TEST(WhisperErrors, AMissingModelFileTellsTheUserWhereToInstallOneInTheWindow) {
  const tavik::testing::TempDir dir;
  const auto missing = dir / "ggml-base.en.bin";
  const auto loaded = providers_local::load_whisper_model(missing, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(loaded);
  // Only the missing-file error gets the install hint. Other load errors, such as the bad magic
  // one below, pass through unchanged.
  const std::string shown = user_facing_whisper_error(loaded.error());
  EXPECT_EQ(shown,
            "whisper model file not found: " + missing.string() + " (install a speech model in Settings → Models)");
  EXPECT_EQ(shown.find("download-model"), std::string::npos);
  EXPECT_EQ(user_facing_whisper_error("load whisper model x: bad magic"), "load whisper model x: bad magic");
}

}  // namespace
}  // namespace tavik::finalize
