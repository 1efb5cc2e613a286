/*
 * Turns the sync server's events into JSON text and hands them to the caller's emit callback. An
 * event with data is written by its payload function, through the json_record table of its type,
 * and then goes to send, where the callback is called and its failure logged. The tables are built
 * on first use and shared from then on. Separately, recorded_at_of reads a recording time out of a
 * phone's session id.
 */
#include "tavik/sync/server/sync_events.h"

#include <charconv>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"

namespace tavik::sync {

namespace {

constexpr std::string_view SESSION_PREFIX = "tavik-";
// Ids from here on are minted by the desktop; they carry no recording time.
constexpr std::uint64_t FIRST_MINTED_ID = 900'000'000'000;

template <class T>
std::string payload_text(const T& payload) {
  // Every member is a text, a number or a closed enum: writing cannot fail.
  auto text = json::write(payload);
  // Should writing fail after all, the event still goes out, with a payload that is valid JSON.
  return text ? std::move(*text) : std::string("null");
}

void send(const SyncEmit& emit, std::string_view event, std::string payload, std::string_view warn_line) {
  if (!emit) return;
  auto sent = emit(event, std::move(payload));
  // A failed emit is logged and not retried, and the caller is not told. warn_line names the event
  // within the line, as in "sync: import progress not emitted: ...".
  if (!sent) TAVIK_LOG_WARN(log_target::SERVER, "sync: {} not emitted: {}", warn_line, sent.error());
}

}  // namespace

// These texts are what the event's receiver sees. payload_text counts on writing never failing, so
// a new stage needs its entry here too.
const json::UnitEnum<ImportStage>& json_enum(json::Tag<ImportStage>) {
  static const json::UnitEnum<ImportStage> names{
      {"receiving", ImportStage::Receiving}, {"importing", ImportStage::Importing},
      {"audio", ImportStage::Audio},         {"transcript", ImportStage::Transcript},
      {"summary", ImportStage::Summary},     {"chapters", ImportStage::Chapters},
      {"done", ImportStage::Done}};
  return names;
}

// The quoted keys are the JSON names, apart from the members' own: renaming a member leaves the
// payload as it was, while changing a key changes what receivers read.
const json::Record<SyncGatedPayload>& json_record(json::Tag<SyncGatedPayload>) {
  static const json::Record<SyncGatedPayload> record(
      "SyncGatedPayload", {json::field<&SyncGatedPayload::device_id>("device_id"),
                           json::field<&SyncGatedPayload::platform>("platform"),
                           json::field<&SyncGatedPayload::out_of_date>("out_of_date")});
  return record;
}

const json::Record<SyncImportPayload>& json_record(json::Tag<SyncImportPayload>) {
  static const json::Record<SyncImportPayload> record(
      "SyncImportPayload", {json::field<&SyncImportPayload::device_id>("device_id"),
                            json::field<&SyncImportPayload::device_name>("device_name"),
                            json::field<&SyncImportPayload::session>("session"),
                            json::field<&SyncImportPayload::library_session>("library_session"),
                            json::field<&SyncImportPayload::stage>("stage"),
                            json::field<&SyncImportPayload::received>("received"),
                            json::field<&SyncImportPayload::total>("total"),
                            json::field<&SyncImportPayload::title>("title")});
  return record;
}

const json::Record<SyncWithdrawnPayload>& json_record(json::Tag<SyncWithdrawnPayload>) {
  static const json::Record<SyncWithdrawnPayload> record(
      "SyncWithdrawnPayload", {json::field<&SyncWithdrawnPayload::device_id>("device_id"),
                               json::field<&SyncWithdrawnPayload::session>("session")});
  return record;
}

const json::Record<SyncRefusedPayload>& json_record(json::Tag<SyncRefusedPayload>) {
  static const json::Record<SyncRefusedPayload> record(
      "SyncRefusedPayload",
      {json::field<&SyncRefusedPayload::device_id>("device_id"), json::field<&SyncRefusedPayload::session>("session"),
       json::field<&SyncRefusedPayload::reason>("reason"), json::field<&SyncRefusedPayload::title>("title"),
       json::field<&SyncRefusedPayload::recorded_at_unix_seconds>("recorded_at_unix_seconds")});
  return record;
}

std::string sync_gated_payload(const SyncGatedPayload& payload) { return payload_text(payload); }
std::string sync_import_payload(const SyncImportPayload& payload) {
  // A half-known progress is no progress: both counts or neither.
  if (payload.received.has_value() != payload.total.has_value()) {
    // The payload belongs to the caller and is const, so the lone count is dropped from a copy:
    // received 5 without a total goes out with neither.
    SyncImportPayload whole = payload;
    whole.received.reset();
    whole.total.reset();
    return payload_text(whole);
  }
  return payload_text(payload);
}
std::string sync_withdrawn_payload(const SyncWithdrawnPayload& payload) { return payload_text(payload); }
std::string sync_refused_payload(const SyncRefusedPayload& payload) { return payload_text(payload); }

// Gives the number in an id such as "tavik-1700000000", here 1700000000. An id with another
// prefix, no digits, other characters after the prefix or a minted number gives nullopt.
std::optional<std::uint64_t> recorded_at_of(std::string_view phone_session) {
  if (!phone_session.starts_with(SESSION_PREFIX)) return std::nullopt;
  const std::string_view digits = phone_session.substr(SESSION_PREFIX.size());
  // Twelve digits reach at most 999,999,999,999, which fits 64 bits, so the parse below cannot
  // overflow.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops at the first character that is no digit and still reports success, so
  // "tavik-12a" is refused only by comparing end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The bound itself is minted: 899999999999 is still returned as a time, 900000000000 is not.
  if (number >= FIRST_MINTED_ID) return std::nullopt;
  return number;
}

// The payload is the JSON value null: the event says that something changed, not what.
void emit_sync_changed(const SyncEmit& emit) { send(emit, "sync:changed", "null", "status change"); }

void emit_sync_gated(const SyncEmit& emit, std::string_view device_id, std::string_view platform, GateSide side) {
  send(emit, "sync:gated",
       sync_gated_payload({.device_id = std::string(device_id), .platform = std::string(platform), .out_of_date = side}),
       "version gate event");
}

void emit_sync_import(const SyncEmit& emit, const SyncImportPayload& payload) {
  send(emit, "sync:import", sync_import_payload(payload), "import progress");
}

void emit_sync_withdrawn(const SyncEmit& emit, std::string_view device_id, std::string_view session) {
  // Both views are copied into the payload's strings, so they need to stay valid only during this
  // call.
  send(emit, "sync:withdrawn",
       sync_withdrawn_payload({.device_id = std::string(device_id), .session = std::string(session)}),
       "withdrawn event");
}

void emit_sync_refused(const SyncEmit& emit, const SyncRefusedPayload& payload) {
  send(emit, "sync:refused", sync_refused_payload(payload), "refused event");
}

}  // namespace tavik::sync
