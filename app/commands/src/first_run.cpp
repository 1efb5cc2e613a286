#include "tavik/commands/first_run.h"

#include <sys/stat.h>

#include <chrono>

#include "tavik/foundation/profile.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

constexpr const char* EULA_FILE = "eula.json";
constexpr const char* CONSENT_FILE = "consent.json";
constexpr const char* ONBOARDING_MARKER = "onboarding_complete";

std::int64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 records 0.
  return seconds < 0 ? 0 : seconds;
}

template <class Record>
std::optional<Record> read_record(const std::filesystem::path& path) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::nullopt;
  auto record = json::read<Record>(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

template <class Record>
base::IoResult<void> write_record(const std::filesystem::path& path, const Record& record) {
  auto text = json::write(record, json::Style::Pretty);
  if (!text) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, text.error().to_string()));
  return syncsafe::syncsafe_write_atomic(path, *text);
}

base::IoResult<std::filesystem::path> config_dir() { return foundation::app_config_dir(); }

Answer boolean(bool value) { return std::string(value ? "true" : "false"); }

Answer null_or_io(const base::IoResult<void>& written) {
  if (!written) return std::unexpected(AppError::io(written.error().to_string()));
  return std::string("null");
}

}  // namespace

const json::Record<Eula>& json_record(json::Tag<Eula>) {
  static const json::Record<Eula> record("Eula",
                                         {
                                             json::field<&Eula::tos_version>("tos_version"),
                                             json::field<&Eula::privacy_version>("privacy_version"),
                                             json::field<&Eula::accepted_at_unix_seconds>("accepted_at_unix_seconds"),
                                         });
  return record;
}

const json::Record<Consent>& json_record(json::Tag<Consent>) {
  static const json::Record<Consent> record(
      "Consent", {
                     json::field<&Consent::version>("version"),
                     json::field<&Consent::accepted_at_unix_seconds>("accepted_at_unix_seconds"),
                 });
  return record;
}

bool read_eula_in(const std::filesystem::path& config_dir) {
  const auto eula = read_record<Eula>(config_dir / EULA_FILE);
  return eula && eula->tos_version >= CURRENT_TOS_VERSION && eula->privacy_version >= CURRENT_PRIVACY_VERSION;
}

bool read_consent_in(const std::filesystem::path& config_dir) {
  const auto consent = read_record<Consent>(config_dir / CONSENT_FILE);
  return consent && consent->version >= CURRENT_CONSENT_VERSION;
}

bool onboarding_complete_in(const std::filesystem::path& config_dir) {
  // Any entry of that name counts, a folder or a link included.
  struct stat info {};
  return ::lstat((config_dir / ONBOARDING_MARKER).c_str(), &info) == 0;
}

base::IoResult<void> write_eula_in(const std::filesystem::path& config_dir) {
  return write_record(config_dir / EULA_FILE, Eula{CURRENT_TOS_VERSION, CURRENT_PRIVACY_VERSION, now_unix_seconds()});
}

base::IoResult<void> write_consent_in(const std::filesystem::path& config_dir) {
  return write_record(config_dir / CONSENT_FILE, Consent{CURRENT_CONSENT_VERSION, now_unix_seconds()});
}

base::IoResult<void> write_onboarding_complete_in(const std::filesystem::path& config_dir) {
  if (onboarding_complete_in(config_dir)) return {};
  return syncsafe::syncsafe_write_atomic(config_dir / ONBOARDING_MARKER, "1");
}

bool read_eula() {
  const auto dir = foundation::app_config_path();
  return dir && read_eula_in(*dir);
}

bool read_consent() {
  const auto dir = foundation::app_config_path();
  return dir && read_consent_in(*dir);
}

bool onboarding_complete() {
  const auto dir = foundation::app_config_path();
  return dir && onboarding_complete_in(*dir);
}

base::IoResult<void> write_eula() { return write_eula_in(TRY(config_dir())); }
base::IoResult<void> write_consent() { return write_consent_in(TRY(config_dir())); }
base::IoResult<void> write_onboarding_complete() { return write_onboarding_complete_in(TRY(config_dir())); }

Answer eula_status_command() { return boolean(read_eula()); }
Answer consent_status_command() { return boolean(read_consent()); }
Answer accept_eula_command() { return null_or_io(write_eula()); }
Answer accept_consent_command() { return null_or_io(write_consent()); }
Answer onboarding_finish_command() { return null_or_io(write_onboarding_complete()); }

}  // namespace tavik::commands
