// The queue file's records and the rows the page is sent.

#include <cmath>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/providers_http/download_queue.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_http {

namespace {

// Writes the phase as one object whose members depend on `state`; the caller has written the key
// before it.
void write_phase(json::Writer& writer, const DownloadPhase& phase) {
  writer.begin_object();
  writer.key("state");
  switch (phase.state) {
    case DownloadPhase::State::Queued: writer.string("queued"); break;
    case DownloadPhase::State::Downloading:
      writer.string("downloading");
      writer.key("pct");
      // JSON has no number for NaN or infinity, so such a share is written as null.
      if (std::isfinite(phase.pct)) {
        writer.f32(phase.pct);
      } else {
        writer.null();
      }
      writer.key("received_bytes");
      writer.u64(phase.received_bytes);
      writer.key("total_bytes");
      // Null tells the page that the size is not known, which differs from a size of 0.
      if (phase.total_bytes) {
        writer.u64(*phase.total_bytes);
      } else {
        writer.null();
      }
      writer.key("waiting_for_network");
      writer.boolean(phase.waiting_for_network);
      writer.key("fetching_again");
      writer.boolean(phase.fetching_again);
      break;
    case DownloadPhase::State::Retrying:
      writer.string("retrying");
      writer.key("attempt");
      // Already the number of the attempt to come, as phase_of() counts it, so it is not raised
      // here.
      writer.u64(phase.attempt);
      writer.key("of");
      writer.u64(MAX_DOWNLOAD_ATTEMPTS);
      writer.key("error");
      writer.string(phase.error);
      break;
    case DownloadPhase::State::Failed:
      writer.string("failed");
      writer.key("error");
      writer.string(phase.error);
      break;
  }
  writer.end_object();
}

}  // namespace

// An entry needs only its kind and id; the defaulted members may be absent from the file.
const json::Record<QueueEntry>& json_record(json::Tag<QueueEntry>) {
  static const json::Record<QueueEntry> record = json::Record<QueueEntry>(
      "QueueEntry", {
                        json::field<&QueueEntry::kind>("kind"),
                        json::field<&QueueEntry::id>("id"),
                        json::field<&QueueEntry::attempts>("attempts").defaulted(),
                        json::field<&QueueEntry::last_error>("last_error").defaulted(),
                        // Written only when set, so other entries read as
                        // they always did.
                        json::field<&QueueEntry::unreachable>("unreachable").defaulted().omit_false(),
                    })
                                                     .array_form_too();
  return record;
}

// emit_changed() compares this text with the last one sent and stays silent when they match, so
// equal rows must always give equal text.
std::string serialize_download_rows(const std::vector<DownloadStatus>& rows) {
  json::Writer writer;
  writer.begin_array();
  for (const DownloadStatus& row : rows) {
    writer.begin_object();
    serialize_download_kind(writer, row.kind);
    writer.key("id");
    writer.string(row.id);
    writer.key("indeterminate");
    writer.boolean(row.indeterminate);
    writer.key("phase");
    write_phase(writer, row.phase);
    writer.end_object();
  }
  writer.end_array();
  return writer.take_text();
}

void DownloadQueue::load() {
  auto text = syncsafe::syncsafe_read_to_string(m_file);
  // No file, as on a first start, means an empty queue and no warning.
  if (!text) return;
  auto read = json::read<std::vector<QueueEntry>>(*text);
  const std::string path = base::utf8_lossy(m_file.native());
  // The list is read as a whole, so one bad entry loses all of them. The file itself stays as it
  // is until the next save.
  if (!read) {
    TAVIK_LOG_WARN(log_target::DOWNLOADS, "{} is unreadable ({}); starting with an empty download queue", path,
                   read.error().to_string());
    return;
  }
  const auto catalogue = this->catalogue();
  std::vector<QueueEntry> kept;
  bool dropped = false;
  for (QueueEntry& entry : *read) {
    if (!names_a_model(*catalogue, entry.id)) {
      TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue: dropping {}, which matches no model row", entry.id);
      dropped = true;
      continue;
    }
    // A fresh start gives every unfinished download its attempts back, and
    // one that failed for want of a network another go.
    if (entry.attempts < MAX_DOWNLOAD_ATTEMPTS || entry.unreachable) entry.attempts = 0;
    entry.unreachable = false;
    kept.push_back(std::move(entry));
  }
  // Uses save() directly: m_entries is not filled yet, so save_entries() would write the list
  // without these entries. Attempts reset above reach the file with a later save.
  if (dropped) {
    if (auto saved = save(kept); !saved)
      TAVIK_LOG_WARN(log_target::DOWNLOADS, "download queue not saved: {}", saved.error().message);
  }
  std::lock_guard lock(m_mutex);
  m_entries = std::move(kept);
}

// Takes no lock, so callers must keep saves apart: save_entries() holds m_save_mutex, and load()
// runs before the worker starts. Both errors carry false, where the unknown model in enqueue()
// carries true.
std::expected<void, QueueError> DownloadQueue::save(const std::vector<QueueEntry>& entries) const {
  auto text = json::write(entries, json::Style::Pretty);
  if (!text) return std::unexpected(QueueError{false, "serialize download queue: " + text.error().to_string()});
  if (auto written = syncsafe::syncsafe_write_atomic(m_file, *text); !written) {
    return std::unexpected(QueueError{false, "save download queue: " + written.error().to_string()});
  }
  return {};
}

}  // namespace tavik::providers_http
