// Start-up of tavik beside its anchor in the same run, under a display of
// the benchmark's own (Xvfb):
//
// - Tavik: the built tavik on a private profile with a machine-mode vault,
//   the first-run records accepted and a library of sealed meetings (a
//   returning user's start: the vault opens without a passphrase and the
//   page shows the library), from the moment the benchmark starts the
//   process to its one-instance socket answering a ring, to its main
//   window made, to its page having painted (the first frame after the
//   page's load event, as tavik logs it) and to the library's first rows
//   drawn (two frames after the first meeting row entered the page).
// - The anchor: startup_anchor, a bare GTK window with a WebKitGTK view
//   loading the same built page from the same folder, with the same
//   first-paint note, to its page having painted.
//
// The two start in turns, each one round first then the other; one start
// of each before the rounds warms the caches and makes the web views'
// folders. Reports the medians, the medians of the rounds' ratios
// ("of_anchor": tavik's page painted ÷ the anchor's, the goal at most 1.3;
// "rows_of_anchor": tavik's library rows ÷ the anchor's page painted, the
// goal at most 1.5; the anchor has no back end and shows no rows), and each
// phase of both (the "start-up:" lines tavik logs, placed
// on the benchmark's clock) as the median time since the process started.
// Beside each round: the processors' share other programs took (tavik's
// and the anchor's own processes count among them).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "bench_stats.h"
#include "processor_share.h"
#include "startup_runs.h"
#include "tavik/commands/first_run.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/recovery_commands.h"
#include "tavik/vault/vault_mode_change.h"
#include "tavik/vault/vault_state.h"

namespace {

using namespace tavik::bench;

constexpr auto LIMIT = std::chrono::seconds(60);
// The returning user's meetings, every one sealed under the content key.
constexpr std::size_t MEETINGS = 24;

// The private folders of both programs, set in this process's environment
// (which they inherit), and the profile made as a returning user's.
std::optional<std::string> prepare_folders(const std::filesystem::path& work) {
  const std::filesystem::path profile = work / "profile";
  for (const char* sub : {"profile", "config", "data", "cache", "runtime", "anchor"}) {
    std::filesystem::create_directories(work / sub);
    std::filesystem::permissions(work / sub, std::filesystem::perms::owner_all);
  }
  ::setenv("HOME", work.c_str(), 1);
  ::setenv("TAVIK_PROFILE_DIR", profile.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
  // Without a session bus the web view and the tray stay quiet.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // Port 0: the sync server takes whatever port is free.
  ::setenv("TAVIK_SYNC_PORT", "0", 1);
  // A test build's model downloads go to a closed local port.
  const std::filesystem::path catalogue = work / "model-catalogue.json";
  std::ofstream(catalogue) << R"({"nemotron_release_base":"https://127.0.0.1:9/nemotron",)"
                           << R"("whisper_base":"https://127.0.0.1:9/whisper","llm_release_base":)"
                           << R"("https://127.0.0.1:9/llm","rows":[]})";
  ::setenv("TAVIK_TEST_MODEL_CATALOGUE", catalogue.c_str(), 1);

  namespace commands = tavik::commands;
  if (!commands::write_eula() || !commands::write_consent() || !commands::write_onboarding_complete() ||
      !tavik::foundation::write_bootstrap(profile)) {
    return std::string("the first-run records could not be written");
  }
  const auto app = tavik::foundation::new_app_state(profile);
  tavik::vault::VaultState vault;
  if (!tavik::vault::init_vault_machine_mode(*app, vault, {})) {
    return std::string("the machine-mode vault could not be made");
  }
  // The content key as tavik makes it at its first unlock, its recovery
  // words already seen; the meetings are sealed under it.
  tavik::syncsafe::syncsafe_register_root(tavik::foundation::sessions_path(profile));
  if (!tavik::vault::content_key_init(profile, vault, true) || !tavik::sealfile::has_content_key() ||
      !tavik::vault::recovery_words_acknowledge(profile)) {
    return std::string("the content key could not be made");
  }
  tavik::library::testing::GeneratedLibraryOptions meetings;
  meetings.sessions = MEETINGS;
  meetings.sealed_every = 1;
  tavik::library::testing::generate_library(profile, meetings);
  return std::nullopt;
}

void add_phases(std::map<std::string, std::vector<double>>& into, std::vector<std::string>& order,
                const Phases& phases) {
  for (const auto& [name, ms] : phases) {
    if (!into.contains(name)) order.push_back(name);
    into[name].push_back(ms);
  }
}

void print_phases(const char* who, const std::map<std::string, std::vector<double>>& phases,
                  const std::vector<std::string>& order) {
  std::printf("%s, each phase's median time since the process started:\n", who);
  for (const std::string& name : order) {
    std::printf("  %-28s %7.0f ms\n", name.c_str(), median(phases.at(name)));
  }
}

void StartupToPagePainted(benchmark::State& state) {
  const tavik::testing::TempDir work;
  if (auto failed = prepare_folders(work.path())) {
    state.SkipWithError(failed->c_str());
    return;
  }
  const PrivateDisplay display;
  if (!display.failure().empty()) {
    state.SkipWithError(display.failure().c_str());
    return;
  }
  const std::filesystem::path profile = work.path() / "profile";
  const std::filesystem::path anchor_data = work.path() / "anchor";
  // Another build's tavik may stand in for this build's, to compare two
  // builds under the same conditions (it must sit two folders below the
  // runtime folder it was linked against, as build/app/shell/tavik does).
  const char* other = std::getenv("TAVIK_BENCH_STARTUP_TAVIK");
  const std::filesystem::path tavik = other != nullptr && *other != '\0' ? other : TAVIK_BENCH_TAVIK;
  std::printf("tavik: %s\n", tavik.c_str());
  const auto tavik_start = [&] { return start_tavik(tavik, profile, LIMIT); };
  const auto anchor_start = [&] { return start_anchor(TAVIK_BENCH_STARTUP_ANCHOR, TAVIK_BENCH_PAGE_ROOT, anchor_data, LIMIT); };
  // The warm-up starts: the web views' folders and caches as a second
  // start finds them.
  const auto warm_tavik = tavik_start();
  const auto warm_anchor = anchor_start();
  for (const std::string* failed : {std::get_if<std::string>(&warm_tavik), std::get_if<std::string>(&warm_anchor)}) {
    if (failed != nullptr) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }

  std::vector<double> sockets;
  std::vector<double> windows;
  std::vector<double> painted;
  std::vector<double> rows;
  std::vector<double> anchor_windows;
  std::vector<double> anchors;
  std::vector<double> ratios;
  std::vector<double> row_ratios;
  std::map<std::string, std::vector<double>> tavik_phases;
  std::map<std::string, std::vector<double>> anchor_phases;
  std::vector<std::string> tavik_order;
  std::vector<std::string> anchor_order;
  bool tavik_first = true;
  for (auto _ : state) {
    const ProcessorShare share;
    std::variant<TavikStart, std::string> ours;
    std::variant<AnchorStart, std::string> anchor;
    if (tavik_first) {
      ours = tavik_start();
      anchor = anchor_start();
    } else {
      anchor = anchor_start();
      ours = tavik_start();
    }
    tavik_first = !tavik_first;
    if (const auto* failed = std::get_if<std::string>(&ours)) {
      state.SkipWithError(failed->c_str());
      break;
    }
    if (const auto* failed = std::get_if<std::string>(&anchor)) {
      state.SkipWithError(failed->c_str());
      break;
    }
    const TavikStart& t = std::get<TavikStart>(ours);
    const AnchorStart& a = std::get<AnchorStart>(anchor);
    state.SetIterationTime(t.painted_ms / 1000.0);
    sockets.push_back(t.socket_ms);
    windows.push_back(t.window_ms);
    painted.push_back(t.painted_ms);
    rows.push_back(t.rows_ms);
    anchor_windows.push_back(a.window_ms);
    anchors.push_back(a.painted_ms);
    ratios.push_back(t.painted_ms / a.painted_ms);
    row_ratios.push_back(t.rows_ms / a.painted_ms);
    add_phases(tavik_phases, tavik_order, t.phases);
    add_phases(anchor_phases, anchor_order, a.phases);
    std::printf(
        "StartupToPagePainted round %zu on %s: tavik socket %.0f ms, window %.0f ms, page painted %.0f ms "
        "(%.2f x), library rows %.0f ms (%.2f x); anchor window %.0f ms, page painted %.0f ms; others took "
        "%.0f %%\n",
        painted.size(), cpu_list().c_str(), t.socket_ms, t.window_ms, t.painted_ms, ratios.back(), t.rows_ms,
        row_ratios.back(), a.window_ms, a.painted_ms, 100 * share.others());
    std::fflush(stdout);
  }
  if (painted.empty()) return;
  std::printf("medians: window %.0f ms (anchor %.0f), page painted %.0f ms (anchor %.0f, %.2f x), library rows "
              "%.0f ms (%.2f x the anchor's page painted)\n",
              median(windows), median(anchor_windows), median(painted), median(anchors), median(ratios),
              median(rows), median(row_ratios));
  print_phases("tavik", tavik_phases, tavik_order);
  print_phases("anchor (bare GTK window, WebKitGTK view, the same page)", anchor_phases, anchor_order);
  std::fflush(stdout);
  state.counters["socket_median_ms"] = median(sockets);
  state.counters["window_median_ms"] = median(windows);
  state.counters["painted_median_ms"] = median(painted);
  state.counters["rows_median_ms"] = median(rows);
  state.counters["anchor_painted_median_ms"] = median(anchors);
  state.counters["of_anchor"] = median(ratios);
  state.counters["rows_of_anchor"] = median(row_ratios);
}
// TAVIK_BENCH_STARTUP_ROUNDS: how many rounds (7 when unset).
int rounds() {
  const char* text = std::getenv("TAVIK_BENCH_STARTUP_ROUNDS");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? asked : 7;
}

BENCHMARK(StartupToPagePainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds());

}  // namespace

BENCHMARK_MAIN();
