#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::providers_local::log_target {

constexpr std::string_view DIARIZER = "providers_local::nemotron::diarizer";
constexpr std::string_view MODEL = "providers_local::nemotron::model";
constexpr std::string_view PROVIDERS_LOCAL = "providers_local";
constexpr std::string_view REALTIME = "providers_local::nemotron::realtime";
constexpr std::string_view WHISPER_CPP = "providers_local::whisper_cpp";

}  // namespace tavik::providers_local::log_target
