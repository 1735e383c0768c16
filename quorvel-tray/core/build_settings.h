#pragma once
// Values fixed at build time; CMake may override them.
#ifndef QV_TRAY_VERSION
#define QV_TRAY_VERSION "1.0.0"
#endif
#ifndef QV_RELAY_HOST
#define QV_RELAY_HOST "relay.quorvel.app"
#endif
#ifndef QV_WEBSITE_HOST
#define QV_WEBSITE_HOST "quorvel.app"
#endif

namespace qv::tray {
inline constexpr const char* kVersion = QV_TRAY_VERSION;
inline constexpr const char* kRelayHost = QV_RELAY_HOST;
inline constexpr const char* kWebsiteHost = QV_WEBSITE_HOST;
inline constexpr const char* kWebsiteURL = "https://" QV_WEBSITE_HOST "/";
}  // namespace qv::tray
