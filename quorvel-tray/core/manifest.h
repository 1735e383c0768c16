#pragma once
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace qv::tray {

struct manifestAsset {
    std::string File;
    std::string Sha256;
    std::string URL;
};

struct manifest {
    std::string Version;
    std::map<std::string, manifestAsset> Assets;
};

// Decodes the first JSON value of the text; unknown keys are ignored, missing ones stay empty.
std::expected<manifest, std::string> parseManifest(std::string_view text);

}  // namespace qv::tray
