#pragma once
// The sync side's events for the page: "sync:changed", "sync:gated",
// "sync:import", "sync:withdrawn" and "sync:refused". Payloads are compact
// JSON with every member present (an absent value is null). Sending is best
// effort: a failure is a WARN line and never reaches the caller, so no sync
// work stops because the page cannot be told.
//
// Thread contract: any thread; each call sends on its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/sync/refusal.h"
#include "tavik/sync/sync_records.h"

namespace tavik::sync {

// The shell's event emission: the event's name and its JSON payload text.
using SyncEmit = std::function<std::expected<void, std::string>(std::string_view event, std::string payload)>;

enum class ImportStage : std::uint8_t { Receiving, Importing, Audio, Transcript, Summary, Chapters, Done };

struct SyncGatedPayload {
  std::string device_id;
  std::string platform;
  GateSide out_of_date = GateSide::Phone;
};

struct SyncImportPayload {
  std::string device_id;
  std::string device_name;
  std::string session;
  std::optional<std::string> library_session;
  ImportStage stage = ImportStage::Receiving;
  std::optional<std::uint64_t> received;  // present exactly when total is
  std::optional<std::uint64_t> total;
  std::optional<std::string> title;
};

struct SyncWithdrawnPayload {
  std::string device_id;
  std::string session;
};

struct SyncRefusedPayload {
  std::string device_id;
  std::string session;
  RefusalReason reason = RefusalReason::Unsupported;
  std::optional<std::string> title;
  std::optional<std::uint64_t> recorded_at_unix_seconds;
};

// The payload texts, as sent.
std::string sync_gated_payload(const SyncGatedPayload& payload);
std::string sync_import_payload(const SyncImportPayload& payload);
std::string sync_withdrawn_payload(const SyncWithdrawnPayload& payload);
std::string sync_refused_payload(const SyncRefusedPayload& payload);

// The number in a phone session id ("tavik-" and 1 to 12 digits) when it
// is below the ids the desktop mints; none otherwise.
std::optional<std::uint64_t> recorded_at_of(std::string_view phone_session);

void emit_sync_changed(const SyncEmit& emit);
void emit_sync_gated(const SyncEmit& emit, std::string_view device_id, std::string_view platform, GateSide side);
void emit_sync_import(const SyncEmit& emit, const SyncImportPayload& payload);
void emit_sync_withdrawn(const SyncEmit& emit, std::string_view device_id, std::string_view session);
void emit_sync_refused(const SyncEmit& emit, const SyncRefusedPayload& payload);

}  // namespace tavik::sync
