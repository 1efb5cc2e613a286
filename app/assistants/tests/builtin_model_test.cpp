// The built-in model on this machine: reading the worker's probe, running
// the probe program and its failures, the status record's rows, the delete
// and the shared worker handle, against small scripts standing in for the
// worker program.

#include "tavik/assistants/builtin_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "tavik/providers_http/model_catalogue.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::assistants {
namespace {

namespace fs = std::filesystem;
using foundation::ProviderKind;
using namespace std::chrono_literals;

// Runs the built-in model's probe, file, choice and worker logic against real files in temporary
// folders, with shell scripts in place of the worker program. A script answers --probe with the
// JSON line below, and fast_worker hands other calls on to a small Python worker. The fixture
// keeps one profile state and one vault state, and model() builds the object under test from both
// plus a queue whose callbacks a test may fill in. Outcomes are read back through status_json,
// effective_ai_provider and the files left on disk. Table tests over the fixture call SetUp again
// for every row, which renews the state objects but not the profile folder.
constexpr std::string_view FAST_PROBE =
    R"({"devices":[{"name":"Card","backend":"Vulkan","kind":"gpu","memory_bytes":8000000000}],"ram_bytes":1})";

// The stream is a temporary, so the script is flushed and closed when its statement ends. Linux
// refuses to execute a file that is still open for writing, so keeping the stream open until the
// caller runs the script would break that run. A newly written file has no execute bit, hence the
// permissions call.
fs::path write_script(const fs::path& dir, std::string_view name, std::string_view body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The queue and the page know the built-in model by one name; the row's
// own id names its file layout and the folder it is installed in.
TEST(BuiltinModelRow, IsNamedAsTheQueueKnowsItAndInstalledUnderItsLayoutsFolder) {
  // The two hosts may select different file layouts. The row's id has to stay the queue's name for
  // both, while the folder follows whichever layout the catalogue returned.
  for (const std::string_view host : {"", "https://mirror.example/releases/"}) {
    const providers_http::ModelCatalogue catalogue = providers_http::model_catalogue_for(host);
    const BuiltinModelRow row = builtin_row_of(catalogue.llm);
    EXPECT_EQ(row.id, providers_http::BUILTIN_LLM_ID) << host;
    EXPECT_EQ(row.folder, catalogue.llm.id) << host;
    EXPECT_EQ(builtin_model_dir(row, "/p/models"), fs::path("/p/models/llm") / catalogue.llm.id) << host;
    // Staging is a sibling of the installed folder, not a child of it. For the mirror's layout the
    // pair is /p/models/llm/gemma-4-e4b-it-q4-shards and the same path with .staging appended.
    EXPECT_EQ(builtin_staging_dir(row, "/p/models"), fs::path("/p/models/llm") / (catalogue.llm.id + ".staging"))
        << host;
  }
  // The loop compares the folder with the catalogue's own id and would accept any name there. This
  // literal pins the mirror's folder name, which existing installs are found by.
  EXPECT_EQ(builtin_row_of(providers_http::model_catalogue_for("https://mirror.example/releases/").llm).folder,
            "gemma-4-e4b-it-q4-shards");
}

// The name becomes the suffix of a generated test name, so it must be unique and made of
// characters that gtest allows there. The expected text is matched as a prefix, which leaves the
// JSON parser's own wording after "probe output: " open.
struct ProbeCase {
  std::string name;
  std::string output;
  std::string expected;  // "fast", "unsupported" or the start of the error
};

class ProbeOutput : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeOutput, IsReadFromTheLastNonBlankLine) {
  const auto& c = GetParam();
  auto probe = read_probe_output(c.output);
  // Success and failure are folded into one string so that a single comparison covers both. An
  // empty expectation would match everything, so each row needs some text.
  const std::string got = probe ? (capability_of(*probe) == BuiltinCapability::Fast ? "fast" : "unsupported")
                                 : probe.error();
  EXPECT_TRUE(got.starts_with(c.expected)) << got;
}

// The bytes are spliced in without quotes and so become a JSON number, while the kind is quoted
// but not escaped. The ram_bytes value plays no part in these verdicts but must be present, as the
// RamBytesRequired row shows.
std::string probe_with(std::string_view kind, std::string_view bytes) {
  return R"({"devices":[{"name":"n","backend":"b","kind":")" + std::string(kind) + R"(","memory_bytes":)" +
         std::string(bytes) + R"(}],"ram_bytes":16})";
}

// The limit is decimal and inclusive: 6,000,000,000 bytes pass and 5,999,999,999 do not, so a
// limit of 6 GiB (6,442,450,944) would break the first row. Memory counts for the exact kind "gpu"
// alone, so 90 GB on a "cpu" device changes nothing. The worker may log before the object and
// leave blank lines after it, even with CR LF endings, but text on the object's own line makes the
// output unreadable. A well-formed object without devices is an answer, "unsupported", and not an
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeOutput,
    ::testing::Values(ProbeCase{"SixGigabytesCount", probe_with("gpu", "6000000000"), "fast"},
                      ProbeCase{"OneByteLessDoesNot", probe_with("gpu", "5999999999"), "unsupported"},
                      ProbeCase{"KindIsCaseSensitive", probe_with("GPU", "9000000000"), "unsupported"},
                      ProbeCase{"OtherKindsDoNotCount", probe_with("cpu", "90000000000"), "unsupported"},
                      ProbeCase{"LogLinesFirstBlankLinesAfter",
                                "loading\r\n" + probe_with("gpu", "7000000000") + "\r\n  \n\n", "fast"},
                      ProbeCase{"ExtraKeysAreAccepted",
                                R"({"devices":[],"ram_bytes":1,"driver":"x"})", "unsupported"},
                      ProbeCase{"TextAfterTheObject", probe_with("gpu", "7000000000") + " done", "probe output: "},
                      ProbeCase{"RamBytesRequired", R"({"devices":[]})", "probe output: "},
                      ProbeCase{"MemoryRequired", R"({"devices":[{"name":"n","backend":"b","kind":"gpu"}],"ram_bytes":1})",
                                "probe output: "},
                      ProbeCase{"Nothing", " \n\n", "probe printed nothing"}),
    [](const auto& info) { return info.param.name; });

TEST(ProbeProgram, ReportsEachWayTheProgramCanFail) {
  testing::TempDir dir;
  struct Case {
    std::string body;
    std::string expected;
  };
  // An empty expectation stands for a successful probe. For a non-zero exit the captured stderr is
  // appended with its line feed, so "boom" arrives as "boom\n"; the killed shell wrote nothing, so
  // its message ends after the colon and blank. In the sleep row, exec replaces the shell, so the
  // process that outlives the limit is sleep itself and not a child of the shell.
  const Case cases[] = {
      {std::string("echo 'log line'; echo '") + std::string(FAST_PROBE) + "'", ""},
      {"echo boom >&2; exit 3", "probe exited exit code: 3: boom\n"},
      {"kill -9 $$", "probe exited signal: 9: "},
      {"exit 0", "probe printed nothing"},
      {"exec sleep 30", "probe gave up after 0 s"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto script = write_script(dir.path(), "probe" + std::to_string(n++), c.body);
    // The limit of 300 ms is printed in whole seconds, which is why the sleeping script's message
    // says "after 0 s".
    auto probe = run_builtin_probe(script, 300ms);
    EXPECT_EQ(probe ? std::string() : probe.error(), c.expected) << c.body;
  }
  // A program that can't be started has no exit status, so the system's error text follows the
  // prefix instead.
  auto missing = run_builtin_probe(dir.path() / "absent", 300ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "probe: No such file or directory");
}

// Installed, the worker sits beside tavik (bin/tavik-llm); TAVIK_LLM_BIN,
// for tests, is taken as it is.
TEST(BuiltinWorkerPath, IsTheRegularFileBesideTheProgramUnlessTheVariableNamesOne) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // The file bin/tavik is never created: the lookup needs just the folder its path names.
  const fs::path exe = bin / "tavik";
  const fs::path worker = bin / "tavik-llm";
  const std::string missing = "built-in model worker missing at " + worker.string();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string expected;  // the path, or the error's text
  };
  // A folder and a link give the same text as no file at all, because the lookup accepts a regular
  // file and does not count a link as one.
  const Case cases[] = {
      {"absent", [] {}, missing},
      {"a folder", [&] { fs::create_directory(worker); }, missing},
      {"a link", [&] { fs::create_symlink(exe, worker); }, missing},
      {"a file", [&] { write_script(bin, "tavik-llm", "exit 0"); }, worker.string()},
  };
  for (const auto& c : cases) {
    // Clears what the previous row arranged. With the folder still there, create_symlink in the
    // next row would throw because the name is taken. remove_all deletes a link itself and not
    // what it points to.
    fs::remove_all(worker);
    c.arrange();
    auto found = builtin_worker_beside(exe);
    EXPECT_EQ(found ? found->string() : found.error().text(), c.expected) << c.name;
  }
  // A bare file name has an empty parent path. That is reported as an error and not taken as the
  // current directory.
  EXPECT_EQ(builtin_worker_beside("tavik").error().text(), "app binary has no parent dir");

  ::setenv("TAVIK_LLM_BIN", "/nowhere/tavik-llm", 1);
  // Nothing exists at this path, which shows that the variable's value is returned without the
  // regular-file check.
  EXPECT_EQ(builtin_worker_path().value(), fs::path("/nowhere/tavik-llm"));
  ::unsetenv("TAVIK_LLM_BIN");
  // With the variable gone, the search starts at the running test binary, read from
  // /proc/self/exe. The expectation holds as long as the build puts no tavik-llm beside that
  // binary.
  auto beside_tests = builtin_worker_path();
  EXPECT_EQ(beside_tests ? beside_tests->string() : beside_tests.error().text(),
            "built-in model worker missing at " + (fs::read_symlink("/proc/self/exe").parent_path() / "tavik-llm").string());
}

// A profile with a vault, and the worker program at a path the test picks.
class BuiltinModelTest : public ::testing::Test {
 protected:
  // Besides gtest's own call, table tests call this for each row to get a new AppState and an
  // unlocked vault. The profile path stays the same, so files written by an earlier row are still
  // there unless that row removes them. Calling set_keys is what unlocks the vault, and clear_keys
  // locks it again.
  void SetUp() override {
    m_state = std::make_shared<foundation::AppState>(m_profile.path());
    m_vault = std::make_shared<vault::VaultState>();
    m_vault->set_keys(vault::DecryptedKeys{});
  }

  // The lambda copies the path, so the built object doesn't depend on the caller's variable.
  // Passing nullopt makes the lookup fail like a missing worker, which is how the tests get a
  // machine that counts as unsupported.
  std::shared_ptr<BuiltinModel> model(std::optional<fs::path> program, BuiltinQueue queue = {}) {
    return std::make_shared<BuiltinModel>(
        m_state, m_vault, std::move(queue), builtin_model_row(),
        [program]() -> std::expected<fs::path, foundation::AppError> {
          if (!program) return std::unexpected(foundation::AppError::config("built-in model worker missing at x"));
          return *program;
        });
  }
  fs::path fast_worker() {
    // FAST_PROBE contains no single quote, so it can sit between single quotes in the script. The
    // second exec puts Python in the shell's own process, so stopping the process that was started
    // stops the worker too. The worker's path is shell-quoted because it may hold blanks, and "$@"
    // passes the arguments on unchanged.
    return write_script(m_profile.path(), "tavik-llm",
                        "if [ \"$1\" = --probe ]; then echo '" + std::string(FAST_PROBE) +
                            "'; exit 0; fi\nexec python3 " + tavik::testing::shell_quoted(TAVIK_FAKE_LLM_WORKER) +
                            " \"$@\"");
  }
  // Probes as a fast machine, then fails every request: the process exits.
  fs::path failing_worker() {
    // The file name differs from fast_worker's, so both scripts can exist in one profile. The test
    // that goes from a failing worker to a working one needs that.
    return write_script(m_profile.path(), "tavik-llm-failing",
                        "if [ \"$1\" = --probe ]; then echo '" + std::string(FAST_PROBE) + "'; exit 0; fi\nexit 1");
  }
  fs::path models() const { return m_profile.path() / "models"; }
  // The model's files at their exact sizes, without their bytes.
  void install() {
    const fs::path dir = builtin_model_dir(builtin_model_row(), models());
    fs::create_directories(dir);
    // Installation is judged by names and exact sizes, so files full of zero bytes pass as the
    // model. resize_file needs an existing file, so an empty one is created and closed first;
    // growing it leaves a hole on file systems with sparse files, which keeps gigabytes of model
    // cheap.
    for (const auto& [name, size] : builtin_model_row().files) {
      std::ofstream(dir / name).close();
      fs::resize_file(dir / name, size);
    }
  }
  // Passing nullopt clears the choice. A failed ASSERT here returns from this helper alone, and
  // the calling test goes on.
  void choose(std::optional<ProviderKind> kind) { ASSERT_TRUE(foundation::set_ai_provider_choice(*m_state, kind)); }

  testing::TempDir m_profile;
  std::shared_ptr<foundation::AppState> m_state;
  std::shared_ptr<vault::VaultState> m_vault;
};

TEST_F(BuiltinModelTest, StatusRowsFollowProbeFilesQueueChoiceAndVault) {
  struct Case {
    std::string name;
    bool worker;
    bool installed;
    bool pending;
    std::optional<ProviderKind> chosen;
    bool locked;
    std::string capability;
    std::string provider;
  };
  // This piece ends with the closing brace of the provider object, so a row puts just the state
  // and the provider in front of it.
  const std::string none_hint =
      R"("hint":"No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an LLM yourself."})";
  // The rows fix which condition wins. Without a choice, a pending download is shown as the local
  // provider installing, but a locked vault turns that back into "None". With Local chosen, a
  // locked vault hides that the model is ready, and an unsupported machine is reported even when
  // all files are installed.
  const Case cases[] = {
      {"FreshProfileNoWorker", false, false, false, std::nullopt, false, "unsupported",
       R"({"state":"None","provider":null,)" + none_hint},
      {"NoChoiceDownloading", true, false, true, std::nullopt, false, "fast",
       R"({"state":"Installing","provider":"local","hint":"Tavik's model is still downloading."})"},
      {"NoChoiceLockedDownloading", true, false, true, std::nullopt, true, "fast",
       R"({"state":"None","provider":null,)" + none_hint},
      {"LocalLocked", true, true, false, ProviderKind::Local, true, "fast",
       R"({"state":"VaultLocked","provider":"local","hint":"Unlock the vault to use AI."})"},
      {"LocalUnsupported", false, true, false, ProviderKind::Local, false, "unsupported",
       R"({"state":"Unsupported","provider":"local","hint":"Needs a graphics card with 6 GB of memory or more."})"},
      {"LocalMissing", true, false, false, ProviderKind::Local, false, "fast",
       R"({"state":"Missing","provider":"local","hint":"Download the built-in model in Settings → Providers."})"},
      {"LocalInstalled", true, true, false, ProviderKind::Local, false, "fast",
       R"({"state":"Configured","provider":"local","hint":null})"},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.installed) install();
    choose(c.chosen);
    if (c.locked) m_vault->clear_keys();
    BuiltinQueue queue;
    // Answers for the row's own id alone, so a status that asked the queue by another name would
    // fail the NoChoiceDownloading row.
    queue.download_pending = [&](std::string_view id) { return c.pending && id == builtin_model_row().id; };
    const std::string status = model(c.worker ? std::optional(fast_worker()) : std::nullopt, queue)->status_json();
    const std::string line =
        c.capability == "fast" ? "Fast on this machine." : "Needs a graphics card with 6 GB of memory or more.";
    // The whole record is compared as text, so key order, spacing and the null values are part of
    // what is checked. Adding a field to the status means changing this string.
    EXPECT_EQ(status, R"({"model":{"id":"gemma-4-e4b-it-q4","display":"Gemma 4 E4B","installed":)" +
                          std::string(c.installed ? "true" : "false") +
                          R"(,"bytes":5154941280,"license":"Apache-2.0","license_url":"https://ai.google.dev/gemma/docs/gemma_4_license","capability":")" +
                          c.capability + R"(","capability_line":")" + line +
                          R"(","partial_bytes":0,"warming":false,"warm_failed":null},"provider":)" + c.provider + "}")
        << c.name;
    // SetUp does not empty the profile. Without this removal, the files of LocalUnsupported would
    // still be there for LocalMissing, which expects none.
    fs::remove_all(models());
  }
}

TEST_F(BuiltinModelTest, PartialBytesCountOnlyFilesDirectlyInTheStagingFolder) {
  const fs::path staging = builtin_staging_dir(builtin_model_row(), models());
  // The staging folder doesn't exist yet, and that counts as zero bytes, not as an error.
  EXPECT_EQ(builtin_partial_bytes(builtin_model_row(), models()), 0u);
  fs::create_directories(staging / "sub");
  std::ofstream(staging / "a.part") << "12345";
  std::ofstream(staging / "b.part") << "678";
  std::ofstream(staging / "sub" / "c.part") << "not counted";
  fs::create_symlink(staging / "a.part", staging / "link");
  // 5 bytes in a.part plus 3 in b.part make 8. Following the link would count a.part twice and
  // give 13; descending into sub would add another 11.
  EXPECT_EQ(builtin_partial_bytes(builtin_model_row(), models()), 8u);
}

TEST_F(BuiltinModelTest, AFileOfAnotherSizeIsNotInstalled) {
  install();
  EXPECT_TRUE(builtin_model_installed(builtin_model_row(), models()));
  const auto& [name, size] = builtin_model_row().files.back();
  // The last file of the list is cut by a single byte, so a check that stopped at the first file
  // or merely looked for existence would still say installed.
  fs::resize_file(builtin_model_dir(builtin_model_row(), models()) / name, size - 1);
  EXPECT_FALSE(builtin_model_installed(builtin_model_row(), models()));
}

TEST_F(BuiltinModelTest, DeleteRemovesFilesAndTheLocalChoiceAndRefusesAStuckDownload) {
  install();
  fs::create_directories(builtin_staging_dir(builtin_model_row(), models()));
  choose(ProviderKind::Local);
  // The queue callback reads this by reference, so changing it later lets the same model object go
  // from a refused delete to a successful one.
  bool stuck = true;
  std::vector<std::string> cancelled;
  BuiltinQueue queue;
  // Cancelling always succeeds here. The refusal below therefore comes from the wait that follows,
  // not from the cancel.
  queue.cancel_download = [&](std::string_view id) -> std::expected<void, foundation::AppError> {
    cancelled.emplace_back(id);
    return {};
  };
  queue.wait_while_downloading = [&](std::string_view, std::chrono::milliseconds limit) {
    // The callback returns at once, so the 30 second limit is checked as an argument and not
    // waited for.
    EXPECT_EQ(limit, std::chrono::milliseconds(30'000));
    return !stuck;
  };
  auto builtin = model(fast_worker(), queue);

  auto refused = builtin->delete_model();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), foundation::AppError::config("the built-in model's download did not stop; try again"));
  EXPECT_TRUE(builtin->installed()) << "nothing is removed while the download may still write";

  stuck = false;
  ASSERT_TRUE(builtin->delete_model()) << "a failed delete can be tried again";
  // Both attempts cancelled the download under the queue's id, including the one that was refused.
  // This is checked before the third delete, which could add another entry.
  EXPECT_EQ(cancelled, (std::vector<std::string>{"gemma-4-e4b-it-q4", "gemma-4-e4b-it-q4"}));
  EXPECT_FALSE(fs::exists(builtin_model_dir(builtin_model_row(), models())));
  EXPECT_FALSE(fs::exists(builtin_staging_dir(builtin_model_row(), models())));
  // Local was the selected provider, so removing its files has to clear the choice too; otherwise
  // the profile would point at a model that is gone.
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), std::nullopt);
  ASSERT_TRUE(builtin->delete_model()) << "deleting nothing succeeds";
}

TEST_F(BuiltinModelTest, TheSharedWorkerAnswersUntilStoppedAndNeedsTheVault) {
  install();
  auto builtin = model(fast_worker());
  auto worker = builtin->acquire_worker();
  ASSERT_TRUE(worker) << foundation::display_app_error(worker.error());
  auto again = builtin->acquire_worker();
  ASSERT_TRUE(again);
  EXPECT_EQ(*worker, *again) << "unchanged paths give the same handle";
  // The first file in the row's list is the one handed to the worker as its model, so the order of
  // that list matters.
  EXPECT_EQ(summarize::local_worker_model(**worker),
            builtin_model_dir(builtin_model_row(), models()) / builtin_model_row().files.front().first);
  auto reply = summarize::local_chat_once(**worker, "", {{"user", "Reply with the word ready."}}, 1);
  ASSERT_TRUE(reply) << reply.error().to_string();
  // The reply carries the request's own max_tokens, which shows that the last argument, 1, reached
  // the worker process.
  EXPECT_NE(reply->find(R"("max_tokens":1)"), std::string::npos);

  // The handle acquired earlier stays valid to use after this. Calls through it fail with an error
  // that says the model was stopped.
  builtin->stop();
  auto stopped = summarize::local_chat_once(**worker, "", {{"user", "hi"}}, 1);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "Built-in model failed: the built-in model was stopped");

  // The model is already stopped at this point, yet the lock is what gets reported.
  m_vault->clear_keys();
  auto locked = builtin->acquire_worker();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), foundation::AppError::vault_locked());
}

TEST_F(BuiltinModelTest, WithoutAWorkerProgramAcquiringSaysTheMachineCannotRunIt) {
  // With the files in place, the missing program is the one reason left to refuse. The lookup's
  // own text, "missing at x", is replaced by the sentence for the user.
  install();
  auto worker = model(std::nullopt)->acquire_worker();
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error().text(),
            "This computer can't run the built-in model. Needs a graphics card with 6 GB of memory or more.");
}

TEST_F(BuiltinModelTest, AnInstallSelectsTheModelOnlyOnAFastMachineWithNoChoice) {
  struct Case {
    std::string name;
    bool worker;
    std::optional<ProviderKind> chosen;
    std::optional<ProviderKind> after;
  };
  // finish_install succeeds in all three rows; what differs is the choice it leaves. It fills an
  // empty choice on a fast machine and keeps one that is already made.
  const Case cases[] = {
      {"FastNoChoice", true, std::nullopt, ProviderKind::Local},
      {"FastWithAChoice", true, ProviderKind::Groq, ProviderKind::Groq},
      {"Unsupported", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SetUp();
    install();
    choose(c.chosen);
    auto builtin = model(c.worker ? std::optional(fast_worker()) : std::nullopt);
    EXPECT_TRUE(builtin->finish_install()) << c.name;
    EXPECT_EQ(foundation::effective_ai_provider(*m_state), c.after) << c.name;
  }
}

TEST_F(BuiltinModelTest, AFailedWarmUpIsShownAndTakesBackOnlyTheInstallsSelection) {
  install();
  auto builtin = model(failing_worker());
  ASSERT_TRUE(builtin->finish_install());
  ASSERT_EQ(foundation::effective_ai_provider(*m_state), ProviderKind::Local);

  std::vector<bool> warming;
  // The callback calls back into the model, so warm_up must announce at moments when status_json
  // can be entered and already shows the new state.
  const auto announce = [&] { warming.push_back(builtin->status_json().find(R"("warming":true)") != std::string::npos); };
  builtin->warm_up(announce);
  EXPECT_EQ(warming, (std::vector<bool>{true, false})) << "the page hears the start and the end";
  const std::string status = builtin->status_json();
  EXPECT_NE(status.find(R"("warm_failed":"Built-in model failed: )"), std::string::npos) << status;
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), std::nullopt) << "the install's own choice is taken back";

  // The user's own choice stays whatever the next warm-up does.
  ASSERT_TRUE(builtin->use_model());
  // True tells the caller to start a warm-up. The model was selected and installed, but its last
  // warm-up failed.
  EXPECT_TRUE(builtin->user_chose_model()) << "an earlier failure asks for a new warm-up";
  // An empty callback is allowed. This warm-up fails like the first, but use_model has since made
  // the choice the user's own, so it is kept.
  builtin->warm_up({});
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), ProviderKind::Local);
}

TEST_F(BuiltinModelTest, ASuccessfulWarmUpClearsTheEarlierFailure) {
  install();
  // The lookup lambda reads the path through this shared pointer at each call, so the worker
  // program can be exchanged under one BuiltinModel.
  auto program = std::make_shared<fs::path>(failing_worker());
  auto builtin = std::make_shared<BuiltinModel>(m_state, m_vault, BuiltinQueue{}, builtin_model_row(),
                                                [program]() -> std::expected<fs::path, foundation::AppError> {
                                                  return *program;
                                                });
  builtin->warm_up({});
  // The pattern ends with an opening quote, so it matches a failure text but not null.
  ASSERT_NE(builtin->status_json().find(R"("warm_failed":")"), std::string::npos);

  // A worker that answers replaces the failed one: the failure is gone.
  *program = fast_worker();
  builtin->warm_up({});
  EXPECT_NE(builtin->status_json().find(R"("warming":false,"warm_failed":null)"), std::string::npos);
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), std::nullopt) << "a warm-up never selects";
}

TEST_F(BuiltinModelTest, AWarmUpWithoutTheModelIsSkippedSilently) {
  // The machine is fast and install() is not called, so the absent files alone cause the skip.
  auto builtin = model(fast_worker());
  int announced = 0;
  builtin->warm_up([&] { ++announced; });
  EXPECT_EQ(announced, 0);
  EXPECT_NE(builtin->status_json().find(R"("warming":false,"warm_failed":null)"), std::string::npos);
}

TEST_F(BuiltinModelTest, ChoosingAndQueueingFollowTheMachineAndTheFiles) {
  int enqueued = 0;
  const auto enqueue = [&]() -> std::expected<void, foundation::AppError> {
    ++enqueued;
    return {};
  };
  const std::string unsupported =
      "This computer can't run the built-in model. Needs a graphics card with 6 GB of memory or more.";
  // Nothing is installed either, so the text shows that the machine is checked before the files.
  // The enqueue callback isn't reached.
  auto cannot = model(std::nullopt);
  EXPECT_EQ(cannot->use_model().error().text(), unsupported);
  EXPECT_EQ(cannot->enqueue_if_needed(enqueue).error().text(), unsupported);
  EXPECT_EQ(enqueued, 0);

  bool pending = false;
  BuiltinQueue queue;
  queue.download_pending = [&](std::string_view) { return pending; };
  auto builtin = model(fast_worker(), queue);
  EXPECT_EQ(builtin->use_model().error().text(),
            "Built-in model isn't downloaded. Download the built-in model in Settings → Providers.");
  ASSERT_TRUE(builtin->enqueue_if_needed(enqueue));
  EXPECT_EQ(enqueued, 1);
  pending = true;
  ASSERT_TRUE(builtin->enqueue_if_needed(enqueue));
  EXPECT_EQ(enqueued, 1) << "a queued download is not queued twice";
  // Clearing the flag before installing leaves the installed files as the one thing that can stop
  // the third enqueue.
  pending = false;
  install();
  ASSERT_TRUE(builtin->enqueue_if_needed(enqueue));
  EXPECT_EQ(enqueued, 1) << "an installed model is not downloaded again";
  ASSERT_TRUE(builtin->use_model());
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), ProviderKind::Local);
}

}  // namespace
}  // namespace tavik::assistants
