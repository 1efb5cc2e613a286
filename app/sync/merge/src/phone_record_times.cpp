/*
 * Pulls times that lie too far ahead of now back to a limit, in place, for tags, contacts, voices
 * and session meta. Each clamp_future_times builds one Clamp, passes it over the record's times
 * and returns how many it moved. Times in the past are left as they are.
 */
#include "tavik/sync/merge/phone_record_times.h"

#include <limits>
#include <optional>
#include <vector>

namespace tavik::sync {

namespace {

class Clamp {
 public:
  // Near the top of the integer range the sum would overflow, so the limit becomes the maximum
  // instead. If MAX_CLOCK_AHEAD_SECONDS were 300, now = 1000 would give the limit 1300: 1300 stays
  // and 1301 becomes 1300.
  explicit Clamp(std::int64_t now)
      : m_limit(now > std::numeric_limits<std::int64_t>::max() - MAX_CLOCK_AHEAD_SECONDS
                    ? std::numeric_limits<std::int64_t>::max()
                    : now + MAX_CLOCK_AHEAD_SECONDS) {}

  // Two times beyond the limit both end up equal to it, so their order is lost.
  void operator()(std::int64_t& time) {
    if (time <= m_limit) return;
    time = m_limit;
    ++m_moved;
  }
  // An absent time stays absent and is not counted.
  void operator()(std::optional<std::int64_t>& time) {
    if (time) (*this)(*time);
  }
  void operator()(std::vector<vault::Tombstone>& deleted) {
    for (vault::Tombstone& tombstone : deleted) (*this)(tombstone.at);
  }
  std::size_t moved() const { return m_moved; }

 private:
  std::int64_t m_limit;
  std::size_t m_moved = 0;
};

// The overloads of Clamp let a record hold either time as a plain or an optional value. The clamp
// is taken by reference so that its count carries on from record to record.
template <class Record>
void clamp_record(Clamp& clamp, Record& record) {
  clamp(record.created_at_unix_seconds);
  clamp(record.updated_at_unix_seconds);
}

}  // namespace

std::size_t clamp_future_times(commands::TagsFile& file, std::int64_t now) {
  Clamp clamp(now);
  for (commands::Tag& tag : file.tags) clamp_record(clamp, tag);
  clamp(file.deleted);
  return clamp.moved();
}

std::size_t clamp_future_times(commands::ContactsFile& file, std::int64_t now) {
  Clamp clamp(now);
  for (commands::Contact& contact : file.contacts) clamp_record(clamp, contact);
  clamp(file.deleted);
  return clamp.moved();
}

std::size_t clamp_future_times(VoicesFile& file, std::int64_t now) {
  Clamp clamp(now);
  for (Voice& voice : file.voices) {
    clamp_record(clamp, voice);
    for (vault::Sample& sample : voice.samples) clamp(sample.at);
  }
  for (vault::Removed& removed : file.removed) clamp(removed.at);
  clamp(file.deleted);
  return clamp.moved();
}

std::size_t clamp_future_times(recording::SessionMeta& meta, std::int64_t now) {
  Clamp clamp(now);
  if (meta.title) clamp(meta.title->updated_at_unix_seconds);
  for (auto& [id, membership] : meta.tag_ids) clamp(membership.updated_at_unix_seconds);
  for (auto& [id, membership] : meta.dismissed_suggested_tag_ids) clamp(membership.updated_at_unix_seconds);
  for (auto& [diarization_id, speakers] : meta.speaker_maps) {
    for (auto& [key, speaker] : speakers) clamp(speaker.updated_at_unix_seconds);
  }
  return clamp.moved();
}

}  // namespace tavik::sync
