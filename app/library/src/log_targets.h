#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::library::log_target {

constexpr const char* IMPORT = "library::import";
constexpr const char* LIBRARY_EVENTS = "library_events";
constexpr const char* MEDIA_SERVER = "media_server";
constexpr const char* RECORDINGS = "library::recordings";

}  // namespace tavik::library::log_target
