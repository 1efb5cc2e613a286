#pragma once
// The kind of one entry of the model download queue: the built-in language
// model, a speech-recognition model, or the assets of the system speech
// engine. Written as its name; read as a unit enum, names matched exactly
// ("SA-Assets" names none).
//
// All functions are pure and may be called from any thread.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::providers_http {

enum class DownloadKind : std::uint8_t { Llm, Asr, SaAssets };
inline constexpr std::array<std::string_view, 3> DOWNLOAD_KIND_NAMES = {"llm", "asr", "sa-assets"};

std::string_view download_kind_name(DownloadKind kind);

const json::UnitEnum<DownloadKind>& json_enum(json::Tag<DownloadKind>);

// One kind at the reader's position: "unknown variant `x`, expected one of
// `llm`, `asr`, `sa-assets`" for another name, "expected value" for a value
// that is neither a string nor a one-member object.
json::Result<DownloadKind> deserialize_download_kind(json::Reader& reader);

// The member "kind" of a queue item in the download events.
void serialize_download_kind(json::Writer& writer, DownloadKind kind);

}  // namespace tavik::providers_http
