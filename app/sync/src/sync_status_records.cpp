#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

const json::Record<PairedDeviceRow>& json_record(json::Tag<PairedDeviceRow>) {
  static const json::Record<PairedDeviceRow> record(
      "PairedDeviceRow", {
                             json::field<&PairedDeviceRow::device_id>("device_id"),
                             json::field<&PairedDeviceRow::name>("name"),
                             json::field<&PairedDeviceRow::phone_name>("phone_name"),
                             json::field<&PairedDeviceRow::platform>("platform"),
                             json::field<&PairedDeviceRow::paired_at_unix>("paired_at_unix"),
                             json::field<&PairedDeviceRow::last_hello_unix>("last_hello_unix"),
                             json::field<&PairedDeviceRow::out_of_date>("out_of_date"),
                             json::field<&PairedDeviceRow::pair_again>("pair_again"),
                         });
  return record;
}

const json::Record<RefusalNotice>& json_record(json::Tag<RefusalNotice>) {
  static const json::Record<RefusalNotice> record("RefusalNotice", {
                                                                       json::field<&RefusalNotice::session>("session"),
                                                                       json::field<&RefusalNotice::device_id>(
                                                                           "device_id"),
                                                                       json::field<&RefusalNotice::reason>("reason"),
                                                                   });
  return record;
}

const json::Record<PairingTurnedAway>& json_record(json::Tag<PairingTurnedAway>) {
  static const json::Record<PairingTurnedAway> record(
      "PairingTurnedAway", {
                               json::field<&PairingTurnedAway::connections>("connections"),
                               json::field<&PairingTurnedAway::addresses>("addresses"),
                           });
  return record;
}

const json::Record<SyncStatus>& json_record(json::Tag<SyncStatus>) {
  static const json::Record<SyncStatus> record("SyncStatus", {
                                                                 json::field<&SyncStatus::device_id>("device_id"),
                                                                 json::field<&SyncStatus::machine_name>("machine_name"),
                                                                 json::field<&SyncStatus::paired>("paired"),
                                                                 json::field<&SyncStatus::window>("window"),
                                                                 json::field<&SyncStatus::host>("host"),
                                                                 json::field<&SyncStatus::port>("port"),
                                                                 json::field<&SyncStatus::listening>("listening"),
                                                                 json::field<&SyncStatus::bluetooth>("bluetooth"),
                                                                 json::field<&SyncStatus::refused>("refused"),
                                                                 json::field<&SyncStatus::platform>("platform"),
                                                                 json::field<&SyncStatus::turned_away>("turned_away"),
                                                             });
  return record;
}

json::Result<std::string> serialize_sync_status(const SyncStatus& status) {
  return json::write(status, json::Style::Compact);
}

}  // namespace tavik::sync
