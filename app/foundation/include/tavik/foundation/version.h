#pragma once

namespace tavik::foundation {

// The application's version, as the update check and the about text show it.
inline constexpr const char* APP_VERSION = TAVIK_VERSION;

}  // namespace tavik::foundation
