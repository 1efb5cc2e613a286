/*
 * Maps download kinds to their written names and back. Writing uses DOWNLOAD_KIND_NAMES and
 * reading the unit enum, so both must spell a kind alike.
 */
#include "tavik/providers_http/download_kind.h"

namespace tavik::providers_http {

// Indexed by enumerator value, so the names must stand in declaration order.
std::string_view download_kind_name(DownloadKind kind) { return DOWNLOAD_KIND_NAMES[static_cast<std::size_t>(kind)]; }

const json::UnitEnum<DownloadKind>& json_enum(json::Tag<DownloadKind>) {
  static const json::UnitEnum<DownloadKind> names{
      {"llm", DownloadKind::Llm}, {"asr", DownloadKind::Asr}, {"sa-assets", DownloadKind::SaAssets}};
  return names;
}

json::Result<DownloadKind> deserialize_download_kind(json::Reader& reader) {
  return json::read_from<DownloadKind>(reader);
}

void serialize_download_kind(json::Writer& writer, DownloadKind kind) {
  writer.key("kind");
  writer.string(download_kind_name(kind));
}

}  // namespace tavik::providers_http
