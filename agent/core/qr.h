#pragma once
#include <string>

namespace qv {
// Shows the link as a QR code and saves it as "quorvel-qr.png" in the temporary folder;
// returns the image path, or empty when no image was saved.
std::string printQR(const std::string& link);
}  // namespace qv
