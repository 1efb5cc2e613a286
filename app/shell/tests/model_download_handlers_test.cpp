// The model downloads through the dispatcher: a download cut off by a
// killed process resumes with a byte range; the speech model commands'
// set, delete and list cases; the built-in model fetched, chosen and warmed
// up by its real worker, and the queue commands that fail. The first run's
// speech model is in first_run_speech_model_test.cpp.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>

#include "app_command_fixture.h"
#include "model_download_fixture.h"
#include "assistant_handlers.h"
#include "model_download_wiring.h"
#include "tavik/commands/asr_models.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/providers_http/model_download.h"
#include "tavik/providers_http_testing/model_host.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using providers_http::NEMOTRON_MODEL_ID;
using testing::err;
using testing::write_file;

TEST_F(ModelDownloads, ADownloadCutOffByAKilledProcessResumesWithARangeAfterARestart) {
  const std::string whole = providers_http_testing::read_bytes(tiny_speech_models() / "ggml-tiny.bin");
  const std::size_t cut = whole.size() / 3;
  write_file(models() / "ggml-tiny.bin.part", whole.substr(0, cut));
  write_file(m_state->download_queue().file(), R"([{"kind":"asr","id":"ggml-tiny.bin","attempts":2,"last_error":"x"}])");
  tavik::testing::PeerReply tail;
  tail.status = 206;
  tail.body = whole.substr(cut);
  m_host_models.peer().queue("/whisper/resolve/main/ggml-tiny.bin", tail);

  start_queue();
  m_log_events->wait_for("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})");
  EXPECT_EQ(providers_http_testing::read_bytes(models() / "ggml-tiny.bin"), whole);
  const auto requests = m_host_models.peer().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("range"), "bytes=" + std::to_string(cut) + "-");
  // The totals count the part that was already there: the last report is
  // the whole file.
  std::vector<std::string> reported;
  for (const auto& rows : m_log_events->of("download-queue:changed")) {
    const auto at = rows.find(R"("pct":)");
    if (at != std::string::npos) reported.push_back(rows.substr(at + 6, rows.find('}', at) - at - 6));
  }
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(std::stof(reported.back()), 1.0f) << reported.back();
  // The first report after the start already counts the part on disk.
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GE(std::stof(reported[i]), 0.33f) << reported[i];
}

TEST_F(ModelDownloads, TheQueueCommandsAnswerAndAnnounce) {
  EXPECT_EQ(call("download_queue_status"), R"({"ok":[]})");
  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"asr","id":"nope"})"),
            err(foundation::AppError::config("unknown model nope")));
  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"llm","id":"ggml-tiny.bin"})"),
            err(foundation::AppError::config("unknown model ggml-tiny.bin")));
  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"llm","id":"gemma-4-e4b-it-q4"})"),
            err(foundation::AppError::config(std::string(commands::BUILTIN_UNSUPPORTED))));
  EXPECT_NE(call("download_queue_enqueue", R"({"kind":"ASR","id":"ggml-tiny.bin"})").find("invalid args `kind`"),
            std::string::npos);

  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"sa-assets","id":"speechanalyzer"})"), R"({"ok":null})");
  EXPECT_EQ(call("download_queue_status"),
            R"({"ok":[{"kind":"sa-assets","id":"speechanalyzer","indeterminate":true,"phase":{"state":"queued"}}]})");
  EXPECT_EQ(call("download_queue_retry", R"({"id":"ggml-base.bin"})"), R"({"ok":null})");
  EXPECT_EQ(call("download_queue_cancel", R"({"id":"speechanalyzer"})"), R"({"ok":null})");
  EXPECT_EQ(call("download_queue_status"), R"({"ok":[]})");

  // Cancelling the built-in model stops its download only: an installed
  // copy stays.
  const auto installed = models() / "llm" / "gemma-4-e4b-it-q4";
  write_file(installed / "gemma-4-e4b-it-q4-00001-of-00004.gguf", "model");
  write_file(models() / "llm" / "gemma-4-e4b-it-q4.staging" / "part", "staged");
  ASSERT_TRUE(m_state->download_queue().enqueue(providers_http::DownloadKind::Llm, "gemma-4-e4b-it-q4").has_value());
  EXPECT_EQ(call("download_queue_cancel", R"({"id":"gemma-4-e4b-it-q4"})"), R"({"ok":null})");
  EXPECT_TRUE(std::filesystem::exists(installed / "gemma-4-e4b-it-q4-00001-of-00004.gguf"));
  EXPECT_FALSE(std::filesystem::exists(models() / "llm" / "gemma-4-e4b-it-q4.staging"));
}

// The windows do not take "models:changed": the announcement of a choice
// the command made is one WARN saying why, and the command still answers.
TEST_F(ModelDownloads, AModelListChangeTheWindowsDoNotTakeIsOneWarning) {
  install_copy(providers_http::NEMOTRON_MODEL_ID);
  m_refused->insert("models:changed");
  EXPECT_EQ(call("set_active_asr_model", R"({"id":"nemotron-speech-streaming-en-0.6b-560ms-int8"})"), R"({"ok":null})");
  const auto warned = [&] {
    std::size_t count = 0;
    for (const auto& record : m_log.records()) {
      count += record.level == base::LogLevel::Warn && record.target == "commands::asr_models" &&
               record.message == "asr models: change not emitted: the page has gone";
    }
    return count;
  };
  // Announced from a thread of its own; the wait is bounded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (warned() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(warned(), 1u) << "an announcement that did not reach the windows left no word";
}

// A queue command that fails tells the page nothing: neither the queue nor
// the built-in model is announced.
TEST_F(ModelDownloads, AFailedQueueCommandSendsNoEvent) {
  int spawned = 0;
  auto builtin = std::make_shared<AssistantHost>();
  auto vault = std::make_shared<vault::VaultState>();
  // No worker to probe: this machine cannot run the built-in model.
  builtin->builtin = std::make_shared<assistants::BuiltinModel>(
      m_state, vault, builtin_queue_of(m_state), assistants::builtin_row_of(m_host_models.catalogue().llm),
      []() -> std::expected<std::filesystem::path, foundation::AppError> {
        return std::unexpected(foundation::AppError::config("no worker here"));
      });
  builtin->emit = [log = m_log_events](std::string_view event, std::string payload) -> std::expected<void, std::string> {
    log->add(event, std::move(payload));
    return {};
  };
  builtin->spawn = [&spawned](std::function<void()> task) {
    ++spawned;
    task();
  };
  *m_wiring.assistants = builtin;
  // The queue announces only rows it has not announced yet: a row added
  // without a word (its worker stopped, so nothing else moves) is what an
  // announcement after a failure would carry.
  start_queue();
  m_state->download_queue().stop();
  ASSERT_TRUE(m_state->download_queue().enqueue(providers_http::DownloadKind::SaAssets, "speechanalyzer"));
  const std::size_t announced = m_log_events->of("download-queue:changed").size();

  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"llm","id":"gemma-4-e4b-it-q4"})"),
            err(foundation::AppError::config(std::string(commands::BUILTIN_UNSUPPORTED))));
  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"asr","id":"nope"})"),
            err(foundation::AppError::config("unknown model nope")));
  EXPECT_EQ(m_log_events->of("download-queue:changed").size(), announced);
  EXPECT_TRUE(m_log_events->of("builtin-model:changed").empty());
  EXPECT_EQ(spawned, 0);
  // A command that succeeds announces.
  EXPECT_EQ(call("download_queue_retry", R"({"id":"gemma-4-e4b-it-q4"})"), R"({"ok":null})");
  EXPECT_EQ(m_log_events->of("download-queue:changed").size(), announced + 1);
  EXPECT_EQ(spawned, 1);
  *m_wiring.assistants = nullptr;
}

// The built-in model through the dispatcher, on a machine whose worker
// probes as fast: the real worker program (tavik-llm) behind a script that
// answers the probe as a machine with a graphics card would, and the
// generated tiny model as the catalogue's file.
class BuiltinModelDownloads : public ModelDownloads {
 public:
  ~BuiltinModelDownloads() override {
    m_state->download_queue().stop();
    join_announcers();
    *m_wiring.assistants = nullptr;
  }

  std::filesystem::path worker_script(std::string_view before_serving = "") {
    const auto worker = m_home / "tavik-llm";
    write_file(worker, std::string("#!/bin/sh\nif [ \"$1\" = --probe ]; then echo '") +
                           R"({"devices":[{"name":"Card","backend":"Vulkan","kind":"gpu","memory_bytes":8000000000}],"ram_bytes":1})" +
                           "'; exit 0; fi\n" + std::string(before_serving) + "exec " +
                           tavik::testing::shell_quoted(TAVIK_LLM_WORKER_PROGRAM) + " \"$@\"\n");
    std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
    return worker;
  }
  // The generated model served by the host as the built-in model's file.
  void serve_generated_model() {
    const auto file = m_home / "generated.gguf";
    ASSERT_TRUE(llm_worker_testing::write_llm_model(file, llm_worker_testing::LlmSize::Tiny));
    m_host_models.serve_llm("model.gguf", providers_http_testing::read_bytes(file));
    m_state->download_queue().use_catalogue(m_host_models.catalogue());
  }
  void assemble(const std::filesystem::path& worker) {
    m_vault->set_keys(vault::DecryptedKeys{});
    m_builtin->builtin = std::make_shared<assistants::BuiltinModel>(
        m_state, m_vault, builtin_queue_of(m_state), assistants::builtin_row_of(m_state->download_queue().catalogue()->llm),
        [worker]() -> std::expected<std::filesystem::path, foundation::AppError> { return worker; });
    m_builtin->emit = [log = m_log_events](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      log->add(event, std::move(payload));
      return {};
    };
    m_builtin->spawn = [this](std::function<void()> task) {
      std::lock_guard lock(m_threads_mutex);
      m_threads.emplace_back(std::move(task));
    };
    *m_wiring.assistants = m_builtin;
    register_builtin_model_commands(m_dispatcher, m_builtin);
    start_queue();
  }
  // An announcing thread may start another: joins until none is left.
  void join_announcers() {
    for (;;) {
      std::thread next;
      {
        std::lock_guard lock(m_threads_mutex);
        if (m_threads.empty()) break;
        next = std::move(m_threads.back());
        m_threads.pop_back();
      }
      next.join();
    }
  }
  void wait_warm() {
    auto warmed = [&] { return call("builtin_model_status").find(R"("warming":false)") != std::string::npos; };
    for (int i = 0; i < 4000 && !warmed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool logged(std::string_view part) {
    for (const auto& record : m_log.records()) {
      if (record.message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::filesystem::path installed_file() const { return models() / "llm" / "gemma-4-e4b-it-q4" / "model.gguf"; }

  std::shared_ptr<vault::VaultState> m_vault = std::make_shared<vault::VaultState>();
  std::shared_ptr<AssistantHost> m_builtin = std::make_shared<AssistantHost>();
  std::mutex m_threads_mutex;
  std::vector<std::thread> m_threads;
};

// Asking for the model downloads it from the host, the install selects it
// and the real worker warms it up on the installed file; its status reads
// "Configured", and cancelling it deletes it and the choice.
TEST_F(BuiltinModelDownloads, TheModelIsFetchedSelectedAndWarmedUpByTheWorkerAndCancellingItDeletesIt) {
  serve_generated_model();
  assemble(worker_script());

  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"llm","id":"gemma-4-e4b-it-q4"})"), R"({"ok":null})");
  m_log_events->wait_for("download:finished", R"({"id":"gemma-4-e4b-it-q4","kind":"llm","outcome":"installed"})");
  m_log_events->wait_for("builtin-model:changed", R"("warming":true)");
  wait_warm();
  const std::string status = call("builtin_model_status");
  EXPECT_NE(status.find(R"("installed":true,)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("warming":false,"warm_failed":null},"provider":{"state":"Configured","provider":"local")"),
            std::string::npos)
      << status;
  EXPECT_TRUE(logged("tavik-llm: loaded model.gguf")) << "the worker loaded the installed file";
  EXPECT_TRUE(logged("tavik-llm reply q1: ")) << "the warm-up was answered";
  EXPECT_TRUE(logged("built-in model warm-up finished in "));

  EXPECT_EQ(call("download_queue_cancel", R"({"id":"gemma-4-e4b-it-q4"})"), R"({"ok":null})");
  EXPECT_FALSE(std::filesystem::exists(installed_file().parent_path()));
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), std::nullopt) << "cancelling the model deletes it";
}

// Locking the vault stops the worker; a warm-up whose request it ends is
// "stopped", not "failed": nothing is recorded and the install's choice
// stays. The worker waits at a gate before it starts serving, so the lock
// comes while the warm-up's request is in flight.
TEST_F(BuiltinModelDownloads, AVaultLockDuringTheWarmUpStopsIt) {
  serve_generated_model();
  const auto gate = m_home / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  assemble(worker_script("read line < " + tavik::testing::shell_quoted(gate) + "\n"));

  EXPECT_EQ(call("download_queue_enqueue", R"({"kind":"llm","id":"gemma-4-e4b-it-q4"})"), R"({"ok":null})");
  m_log_events->wait_for("builtin-model:changed", R"("warming":true)");
  m_vault->clear_keys();
  m_builtin->builtin->stop();  // what the vault's lock hook does
  {
    // Opens the gate should the worker still be waiting at it.
    const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  wait_warm();
  join_announcers();
  EXPECT_TRUE(logged("built-in model warm-up stopped after ")) << "the lock is not a failure";
  EXPECT_FALSE(logged("built-in model warm-up failed"));
  m_vault->set_keys(vault::DecryptedKeys{});
  const std::string status = call("builtin_model_status");
  EXPECT_NE(status.find(R"("warming":false,"warm_failed":null})"), std::string::npos) << status;
  EXPECT_EQ(foundation::effective_ai_provider(*m_state), foundation::ProviderKind::Local)
      << "the install's choice stays after a stopped warm-up";
}

// A command that fails sends no event, neither the queue's nor the built-in
// model's; the same command once it succeeds sends both.
TEST_F(BuiltinModelDownloads, AFailedQueueCommandAnnouncesNothing) {
  serve_generated_model();
  // A download that failed for good: the queue holds its row and leaves it.
  write_file(m_state->download_queue().file(),
             R"([{"kind":"llm","id":"gemma-4-e4b-it-q4","attempts":)" +
                 std::to_string(providers_http::MAX_DOWNLOAD_ATTEMPTS) + R"(,"last_error":"gone"}])");
  assemble(worker_script());
  m_state->download_queue().emit_changed();
  join_announcers();
  const auto queue_events = m_log_events->of("download-queue:changed").size();
  const auto builtin_events = m_log_events->of("builtin-model:changed").size();
  // The queue file cannot be replaced: every save fails.
  std::filesystem::remove(m_state->download_queue().file());
  std::filesystem::create_directories(m_state->download_queue().file() / "blocked");
  // The cancel takes the row away before its save fails.
  const std::pair<std::string, std::string> failing[] = {
      {"download_queue_enqueue", R"({"kind":"llm","id":"ggml-tiny.bin"})"},
      {"download_queue_cancel", R"({"id":"gemma-4-e4b-it-q4"})"},
      {"download_queue_retry", R"({"id":"gemma-4-e4b-it-q4"})"},
  };
  for (const auto& [command, args] : failing) {
    const std::string answer = call(command, args);
    EXPECT_TRUE(answer.starts_with(R"({"err":)")) << command << " " << args << ": " << answer;
  }
  join_announcers();
  EXPECT_EQ(m_log_events->of("builtin-model:changed").size(), builtin_events);
  EXPECT_EQ(m_log_events->of("download-queue:changed").size(), queue_events);

  std::filesystem::remove_all(m_state->download_queue().file());
  EXPECT_EQ(call("download_queue_retry", R"({"id":"gemma-4-e4b-it-q4"})"), R"({"ok":null})");
  join_announcers();
  EXPECT_EQ(m_log_events->of("builtin-model:changed").size(), builtin_events + 1);
  EXPECT_EQ(m_log_events->of("download-queue:changed").size(), queue_events + 1) << "the row the cancel took away";
  EXPECT_EQ(m_log_events->of("download-queue:changed").back(), "[]");
}

class SpeechModelCommands;

struct SpeechCase {
  std::string name;
  std::function<void(SpeechModelCommands&)> arrange;
  std::string command;
  std::string args;
  std::string answer;
  // The model's row in list_asr_models afterwards (a part of it), and the
  // stored choice.
  std::string row_part;
  std::optional<std::string> active;
};

class SpeechModelCommands : public ModelDownloads, public ::testing::WithParamInterface<SpeechCase> {
 public:
  void choose(const std::string& id) {
    ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [&](foundation::MachineSettings& s) {
                  s.asr.active = id;
                }).has_value());
  }
  void env_copy() {
    const auto env = m_home / "shipped-whisper";
    std::filesystem::create_directories(env);
    std::filesystem::copy_file(tiny_speech_models() / "ggml-tiny.bin", env / "ggml-tiny.bin");
    m_env.set("TAVIK_WHISPER_MODEL_DIR", env.string());
  }
  void shipped_streaming_copy() {
    const auto shipped = m_home / "shipped-nemotron";
    std::filesystem::create_directories(shipped);
    std::filesystem::copy(tiny_speech_models() / "onnx" / "nemotron" / "good", shipped / NEMOTRON_MODEL_ID);
    m_env.set("TAVIK_NEMOTRON_MODEL_DIR", shipped.string());
  }
  std::unique_ptr<providers_http::ModelHold> m_hold;
};

TEST_P(SpeechModelCommands, AnswerAsTheTableSays) {
  const SpeechCase& c = GetParam();
  c.arrange(*this);
  const std::string answer = call(c.command, c.args);
  if (!c.answer.empty()) {
    EXPECT_EQ(answer, c.answer);
  }
  const std::string list = call("list_asr_models");
  EXPECT_NE(list.find(c.row_part), std::string::npos) << list;
  EXPECT_EQ(foundation::current_machine_settings(*m_state).asr.active, c.active);
}

const std::string TINY = R"({"id":"ggml-tiny.bin"})";
std::string config_err(const std::string& text) { return err(foundation::AppError::config(text)); }

INSTANTIATE_TEST_SUITE_P(
    Table, SpeechModelCommands,
    ::testing::Values(
        SpeechCase{"SetUnknown", [](auto&) {}, "set_active_asr_model", R"({"id":"GGML-TINY.BIN"})",
                   config_err("unknown ASR model GGML-TINY.BIN"), R"("id":"ggml-tiny.bin")", std::nullopt},
        SpeechCase{"SetNotInstalled", [](auto&) {}, "set_active_asr_model", TINY,
                   config_err("model ggml-tiny.bin is not installed"), R"("installed":false,"active":false)",
                   std::nullopt},
        SpeechCase{"SetSpeechAnalyzer", [](auto&) {}, "set_active_asr_model", R"({"id":"speechanalyzer"})",
                   config_err("model speechanalyzer is not installed"), R"("id":"ggml-large-v3-turbo.bin")",
                   std::nullopt},
        SpeechCase{"SetInstalled",
                   [](SpeechModelCommands& t) {
                     t.install_copy(NEMOTRON_MODEL_ID);
                     t.install_copy("ggml-tiny.bin");
                   },
                   "set_active_asr_model", TINY, R"({"ok":null})",
                   R"("id":"ggml-tiny.bin","engine":"whisper","display":"Tiny","installed":true,"active":true,"bundled_floor":false,"profile_copy":true)",
                   "ggml-tiny.bin"},
        SpeechCase{"SetShippedCopyOnly", [](SpeechModelCommands& t) { t.env_copy(); }, "set_active_asr_model", TINY,
                   R"({"ok":null})", R"("installed":true,"active":true,"bundled_floor":false,"profile_copy":false)",
                   "ggml-tiny.bin"},
        // Built in only where the program carries a copy (the folder the
        // shell names in TAVIK_NEMOTRON_MODEL_DIR), not because it might.
        SpeechCase{"StreamingRecogniserFromTheDownloadIsNotBuiltIn",
                   [](SpeechModelCommands& t) { t.install_copy(NEMOTRON_MODEL_ID); }, "list_asr_models", "{}", "",
                   NEMOTRON_ROW + R"(,"installed":true,"active":true,"bundled_floor":false,"profile_copy":true)",
                   std::nullopt},
        SpeechCase{"ShippedStreamingRecogniserIsBuiltIn",
                   [](SpeechModelCommands& t) { t.shipped_streaming_copy(); },
                   "list_asr_models", "{}", "",
                   NEMOTRON_ROW + R"(,"installed":true,"active":true,"bundled_floor":true,"profile_copy":false)",
                   std::nullopt},
        SpeechCase{"UnknownStoredChoiceIsPassedOver",
                   [](SpeechModelCommands& t) {
                     t.choose("nope");
                     t.install_copy(NEMOTRON_MODEL_ID);
                   },
                   "list_asr_models", "{}", "",
                   NEMOTRON_ROW + R"(,"installed":true,"active":true)",
                   "nope"},
        SpeechCase{"DeleteSpeechAnalyzer", [](auto&) {}, "delete_asr_model", R"({"id":"speechanalyzer"})",
                   config_err("OS-managed models can't be deleted"), "[", std::nullopt},
        SpeechCase{"DeleteBundledWithoutCopy", [](auto&) {}, "delete_asr_model",
                   R"({"id":"nemotron-speech-streaming-en-0.6b-560ms-int8"})",
                   config_err("only the bundled copy exists; nothing to delete"), "[", std::nullopt},
        SpeechCase{"DeleteWhisperWithoutCopy", [](auto&) {}, "delete_asr_model", TINY, R"({"ok":null})", "[",
                   std::nullopt},
        SpeechCase{"DeleteKeepsTheShippedCopyAndTheChoice",
                   [](SpeechModelCommands& t) {
                     t.env_copy();
                     t.install_copy("ggml-tiny.bin");
                     t.choose("ggml-tiny.bin");
                   },
                   "delete_asr_model", TINY, R"({"ok":null})",
                   R"("installed":true,"active":true,"bundled_floor":false,"profile_copy":false)", "ggml-tiny.bin"},
        SpeechCase{"DeleteTruncatedProfileCopy",
                   [](SpeechModelCommands& t) { write_file(t.models() / "ggml-tiny.bin", "short"); },
                   "delete_asr_model", TINY, R"({"ok":null})",
                   R"("display":"Tiny","installed":false,"active":false,"bundled_floor":false,"profile_copy":false)",
                   std::nullopt},
        SpeechCase{"DeleteTheActiveModelClearsTheChoice",
                   [](SpeechModelCommands& t) {
                     t.install_copy("ggml-tiny.bin");
                     t.install_copy(NEMOTRON_MODEL_ID);
                     t.choose("ggml-tiny.bin");
                   },
                   "delete_asr_model", TINY, R"({"ok":null})",
                   NEMOTRON_ROW + R"(,"installed":true,"active":true)",
                   std::nullopt},
        SpeechCase{"DeleteDuringAnInstall",
                   [](SpeechModelCommands& t) {
                     t.install_copy("ggml-tiny.bin");
                     t.m_hold = providers_http::acquire_model_hold("ggml-tiny.bin", providers_http::HoldPurpose::Install,
                                                                   false);
                   },
                   "delete_asr_model", TINY, config_err("Tiny is still installing. Cancel that first, then delete it."),
                   R"("display":"Tiny","installed":true)", std::nullopt}),
    [](const ::testing::TestParamInfo<SpeechCase>& info) { return info.param.name; });

TEST_F(ModelDownloads, AFreshProfileListsElevenRowsNoneInstalled) {
  const std::string list = call("list_asr_models");
  std::size_t rows = 0;
  for (auto at = list.find(R"("id":)"); at != std::string::npos; at = list.find(R"("id":)", at + 1)) ++rows;
  EXPECT_EQ(rows, 11u);
  EXPECT_EQ(list.find(R"("installed":true)"), std::string::npos);
  EXPECT_EQ(list.find(R"("active":true)"), std::string::npos);
}

TEST_F(ModelDownloads, AHandInstalledStreamingModelIsMovedIntoItsFolderAtStart) {
  std::filesystem::create_directories(models() / "nemotron");
  for (const auto& entry : std::filesystem::directory_iterator(tiny_speech_models() / "onnx" / "nemotron" / "good"))
    std::filesystem::copy_file(entry.path(), models() / "nemotron" / entry.path().filename());
  start_queue();
  EXPECT_TRUE(std::filesystem::is_regular_file(models() / "nemotron" / NEMOTRON_MODEL_ID / "tokens.txt"));
  EXPECT_FALSE(std::filesystem::exists(models() / "nemotron" / "tokens.txt"));
  EXPECT_NE(call("list_asr_models").find(R"("installed":true,"active":true)"), std::string::npos);
}

}  // namespace
}  // namespace tavik::shell
