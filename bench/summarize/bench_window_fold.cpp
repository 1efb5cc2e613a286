// The fold of a three-hour meeting's window results: 24 windows, each with
// a TL;DR of four sentences and about 40 items in each of its four lists,
// in three scripts (Latin, Cyrillic, and Japanese, which is compared by
// character bigrams). About a third of the items restate earlier ones with
// other casing, punctuation or a word more, as window summaries of one
// meeting do. Each script draws on a few dozen words only, so items share
// many tokens: a harder case for finding near-duplicates than most
// meetings, whose lists use a wider vocabulary.
//
// Beside it, in the same runs, the anchor: one pass that computes every
// item's match key and token set once. The fold must do that much and then
// find each item's first near-duplicate among the kept ones; the goal is a
// fold at most 3 times the anchor ("of_anchor"). Runs alternate so that
// both see the same load on a shared machine; times are the thread's CPU
// time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tavik/summarize/window_fold.h"

namespace {

using tavik::summarize::ActionItem;
using tavik::summarize::SummaryStructured;

constexpr int WINDOWS = 24;
constexpr int ITEMS_PER_LIST = 40;

std::chrono::nanoseconds thread_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

const std::vector<std::string> LATIN = {
    "budget", "review", "launch", "customer", "release", "hiring", "roadmap", "design", "vendor", "contract",
    "pricing", "support", "team", "quarter", "deadline", "migration", "security", "audit", "onboarding", "metrics",
    "dashboard", "feedback", "sprint", "backlog", "partner", "invoice", "legal", "marketing", "campaign", "survey",
    "the", "for", "with", "next", "new", "final", "draft", "plan", "update", "share",
    "deck", "board", "call", "email", "report", "figures", "scope", "risk", "owner", "timeline"};
const std::vector<std::string> CYRILLIC = {
    "бюджет", "обзор", "запуск", "клиент", "релиз", "найм", "план", "дизайн", "поставщик", "договор",
    "цены", "поддержка", "команда", "квартал", "срок", "миграция", "безопасность", "аудит", "отчёт", "метрики",
    "для", "по", "новый", "итоговый", "черновик", "обновить", "отправить", "совет", "звонок", "письмо"};
const std::vector<std::string> JAPANESE = {
    "予算", "会議", "延期", "承認", "顧客", "リリース", "採用", "計画", "設計", "契約", "価格", "サポート",
    "チーム", "四半期", "期限", "移行", "監査", "報告", "資料", "確認", "を", "の", "に", "する", "した", "について"};

std::string phrase(std::mt19937& random, int script) {
  const std::vector<std::string>& words = script == 0 ? LATIN : script == 1 ? CYRILLIC : JAPANESE;
  const int length = 4 + static_cast<int>(random() % 7);
  std::string text;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && script != 2) text += ' ';
    std::string word = words[random() % words.size()];
    if (i == 0 && script == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
  }
  return text;
}

// A restatement of an earlier item: other casing or punctuation, or the same
// with a few more words.
std::string restate(const std::string& earlier, std::mt19937& random) {
  switch (random() % 3) {
    case 0: return earlier + ".";
    case 1: {
      std::string lower = earlier;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return lower;
    }
    default: return earlier + " " + LATIN[random() % LATIN.size()];
  }
}

struct Meeting {
  std::vector<SummaryStructured> windows;
  std::vector<std::string> texts;  // every item and TL;DR text, for the anchor
};

const Meeting& meeting() {
  static const Meeting made = [] {
    Meeting m;
    std::mt19937 random(2024);
    std::vector<std::string> said;
    const auto next_item = [&] {
      const int script = static_cast<int>(random() % 4 == 0 ? 1 + random() % 2 : 0);
      std::string text = !said.empty() && random() % 3 == 0 ? restate(said[random() % said.size()], random)
                                                            : phrase(random, script);
      said.push_back(text);
      m.texts.push_back(text);
      return text;
    };
    const std::vector<std::string> owners = {"Dana", "Lee", "Ana", "Ben", "Кира", "佐藤"};
    for (int w = 0; w < WINDOWS; ++w) {
      SummaryStructured window;
      for (int s = 0; s < 4; ++s) window.tldr += (s ? " " : "") + next_item() + ".";
      for (int i = 0; i < ITEMS_PER_LIST; ++i) {
        std::string task = next_item();
        std::optional<std::string> owner;
        if (random() % 2) owner = owners[random() % owners.size()];
        window.action_items.push_back(ActionItem{std::move(task), owner, std::nullopt});
        window.decisions.push_back(next_item());
        window.open_questions.push_back(next_item() + "?");
        window.key_topics.push_back(next_item());
      }
      m.windows.push_back(std::move(window));
    }
    return m;
  }();
  return made;
}

void BM_FoldBesideKeyPass(benchmark::State& state) {
  const Meeting& m = meeting();
  std::chrono::nanoseconds fold{0};
  std::chrono::nanoseconds anchor{0};
  std::size_t kept = 0;
  for (auto _ : state) {
    auto start = thread_time();
    for (const std::string& text : m.texts) {
      const std::string key = tavik::summarize::normalize_for_match(text);
      benchmark::DoNotOptimize(tavik::summarize::key_tokens(key));
    }
    anchor += thread_time() - start;

    start = thread_time();
    const SummaryStructured folded = tavik::summarize::fold_classic_windows(m.windows);
    fold += thread_time() - start;
    kept = folded.action_items.size() + folded.decisions.size() + folded.open_questions.size() + folded.key_topics.size();
    benchmark::DoNotOptimize(folded);
  }
  const double fold_ms = std::chrono::duration<double, std::milli>(fold).count() / static_cast<double>(state.iterations());
  const double anchor_ms = std::chrono::duration<double, std::milli>(anchor).count() / static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(m.texts.size());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["fold_ms"] = fold_ms;
  state.counters["anchor_ms"] = anchor_ms;
  state.counters["of_anchor"] = fold_ms / anchor_ms;
  std::printf("window fold: %.2f ms, key and token pass: %.2f ms, ratio %.2f (goal <= 3)\n", fold_ms, anchor_ms,
              fold_ms / anchor_ms);
}

BENCHMARK(BM_FoldBesideKeyPass)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
