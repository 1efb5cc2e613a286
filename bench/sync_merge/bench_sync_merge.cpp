// The merge of a phone's voice set and tag set with the desktop's, beside
// an anchor measured in the same run on the same records: a plain sort of
// both lists by id and a merge that keeps the later copy of each id.
//
//   merge of 10,000 records a side  vs  the anchor; goal: at most 10 times
//   time at 10,000 / time at 1,000      goal: linear, that is growing like the
//                                       anchor (about 10 to 15 with the sorts'
//                                       log factor and caches; a merge that
//                                       compared every pair would give 100):
//                                       at most 2 times the anchor's growth
//
// Both sides share most ids (the usual case: the same records, some edited
// on one side), hold duplicates the merge folds (voices of one contact,
// tags whose names differ in case), tombstones and removal markers. Times
// are medians of 11 rounds after one warm-up round, the merge and the
// anchor alternating.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tavik/sync/merge/tag_contact_merge.h"
#include "tavik/sync/merge/voices_merge.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 11;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string id_of(std::size_t n) { return fmt::format("rec-{:08}", n); }

// One side's voices: ids 0..n-1 shifted by `offset` (so sides overlap),
// every 50th voice sharing a contact with its neighbour, four samples each.
sync::VoicesFile voice_side(std::size_t n, std::size_t offset, std::int64_t edit_time, std::mt19937& random) {
  sync::VoicesFile file;
  for (std::size_t i = 0; i < n; ++i) {
    sync::Voice voice;
    voice.id = id_of(i + offset);
    voice.display_name = fmt::format("Speaker {}", i + offset);
    voice.contact_id = fmt::format("contact-{}", (i + offset) % 50 == 0 ? i + offset + 1 : i + offset);
    voice.created_at_unix_seconds = 1'000;
    voice.updated_at_unix_seconds = edit_time + static_cast<std::int64_t>(random() % 100);
    for (int s = 0; s < 4; ++s) {
      vault::Sample sample;
      sample.session = fmt::format("session-{}", (i + offset + static_cast<std::size_t>(s)) % 997);
      sample.diarization_id = "d1";
      sample.speaker = static_cast<std::uint32_t>(s);
      sample.model = "wespeaker-voxceleb-resnet34-LM";
      sample.v = std::string(344, static_cast<char>('A' + s));  // a 256-float embedding's length
      sample.at = 2'000 + static_cast<std::int64_t>(random() % 1'000);
      voice.samples.push_back(std::move(sample));
    }
    file.voices.push_back(std::move(voice));
  }
  for (std::size_t i = 0; i < n / 100; ++i) {
    file.deleted.push_back(vault::Tombstone{id_of(n + offset + i), 500, std::nullopt, {}});
    vault::Removed removed;
    removed.voice = id_of(i * 7 + offset);
    removed.session = fmt::format("session-{}", (i * 7 + offset) % 997);
    removed.diarization_id = "d1";
    removed.speaker = 0;
    removed.at = 2'500;
    file.removed.push_back(std::move(removed));
  }
  std::shuffle(file.voices.begin(), file.voices.end(), random);
  return file;
}

// One side's tags: every 40th name in another letter case than its
// neighbour's, so the two fold.
commands::TagsFile tag_side(std::size_t n, std::size_t offset, std::int64_t edit_time, std::mt19937& random) {
  commands::TagsFile file;
  for (std::size_t i = 0; i < n; ++i) {
    commands::Tag tag;
    tag.id = id_of(i + offset);
    const std::size_t name_of = (i + offset) % 40 == 0 ? i + offset + 1 : i + offset;
    tag.name = (i + offset) % 40 == 0 ? fmt::format("PROJECT {}", name_of) : fmt::format("Project {}", name_of);
    tag.color_hex = "#336699";
    tag.created_at_unix_seconds = 1'000;
    tag.updated_at_unix_seconds = edit_time + static_cast<std::int64_t>(random() % 100);
    file.tags.push_back(std::move(tag));
  }
  for (std::size_t i = 0; i < n / 100; ++i) {
    file.deleted.push_back(vault::Tombstone{id_of(n + offset + i), 500, std::nullopt, {}});
  }
  std::shuffle(file.tags.begin(), file.tags.end(), random);
  return file;
}

// The anchor: both lists copied, sorted by id, and merged keeping the copy
// with the later update time of each id.
template <class Record>
std::vector<Record> sort_and_merge_by_id(const std::vector<Record>& local, const std::vector<Record>& phone) {
  std::vector<Record> a = local;
  std::vector<Record> b = phone;
  const auto by_id = [](const Record& x, const Record& y) { return x.id < y.id; };
  std::stable_sort(a.begin(), a.end(), by_id);
  std::stable_sort(b.begin(), b.end(), by_id);
  std::vector<Record> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].id < b[j].id)) {
      out.push_back(std::move(a[i++]));
    } else if (i == a.size() || b[j].id < a[i].id) {
      out.push_back(std::move(b[j++]));
    } else {
      const bool phone_newer = b[j].updated_at_unix_seconds > a[i].updated_at_unix_seconds;
      out.push_back(phone_newer ? std::move(b[j]) : std::move(a[i]));
      ++i;
      ++j;
    }
  }
  return out;
}

struct Timing {
  double merge = 0;
  double anchor = 0;
  std::size_t merged = 0;
};

template <class Set, class Merge, class Anchor>
Timing time_pair(const Set& local, const Set& phone, Merge merge, Anchor anchor) {
  std::vector<double> merge_times;
  std::vector<double> anchor_times;
  Timing timing;
  merge(local, phone);
  anchor(local, phone);
  for (int round = 0; round < ROUNDS; ++round) {
    merge_times.push_back(seconds_of([&] { timing.merged = merge(local, phone); }));
    anchor_times.push_back(seconds_of([&] { anchor(local, phone); }));
  }
  timing.merge = median(merge_times);
  timing.anchor = median(anchor_times);
  return timing;
}

Timing time_voices(std::size_t n) {
  std::mt19937 random(static_cast<unsigned>(n));
  // A tenth of each side is its own; the rest both sides hold.
  const auto local = voice_side(n, 0, 10'000, random);
  const auto phone = voice_side(n, n / 10, 10'050, random);
  return time_pair(
      local, phone, [](const auto& l, const auto& p) { return sync::merge_voices(l, p).merged.voices.size(); },
      [](const auto& l, const auto& p) { return sort_and_merge_by_id(l.voices, p.voices).size(); });
}

Timing time_tags(std::size_t n) {
  std::mt19937 random(static_cast<unsigned>(n) + 1);
  const auto local = tag_side(n, 0, 10'000, random);
  const auto phone = tag_side(n, n / 10, 10'050, random);
  return time_pair(
      local, phone, [](const auto& l, const auto& p) { return sync::merge_record_groups(l, p).merged.tags.size(); },
      [](const auto& l, const auto& p) { return sort_and_merge_by_id(l.tags, p.tags).size(); });
}

bool report(const char* what, const Timing& small, const Timing& large) {
  const double ratio = large.merge / large.anchor;
  const double growth = large.merge / small.merge;
  const double anchor_growth = large.anchor / small.anchor;
  std::printf(
      "%s merge, 10,000 records a side: %.2f ms (%zu merged); sort and merge by id %.2f ms; ratio %.2f (goal <= 10)\n",
      what, large.merge * 1e3, large.merged, large.anchor * 1e3, ratio);
  std::printf(
      "%s merge, 1,000 records a side: %.2f ms; growth 1,000 -> 10,000: %.1f x; anchor's growth %.1f x "
      "(goal: linear, at most 2 times the anchor's growth)\n",
      what, small.merge * 1e3, growth, anchor_growth);
  return ratio <= 10 && growth <= 2 * anchor_growth;
}

}  // namespace

int main() {
  const bool voices_ok = report("voices", time_voices(1'000), time_voices(10'000));
  const bool tags_ok = report("tags", time_tags(1'000), time_tags(10'000));
  return voices_ok && tags_ok ? 0 : 1;
}
