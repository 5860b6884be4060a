// The QR picture the receive screen shows: a level-M code of the text's UTF-8 bytes in the smallest
// version that holds them, with a 4-module quiet zone, drawn as one SVG string at least 220 pixels
// wide, every dark module an s × s square of one path.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace nimbo {

inline constexpr int kQrMinPixels = 220;
inline constexpr int kQrQuietModules = 4;
inline constexpr const char* kQrDark = "#0d1b2a";
inline constexpr const char* kQrLight = "#ffffff";

// "data too long" when the text does not fit a version-40 symbol at level M.
platform::Result<std::string> address_qr_svg(std::string_view text);

// The pixel size of one module for a symbol of `modules` per side: the smallest s with
// s × (modules + 8) at least 220, and at least 1.
int qr_module_pixels(int modules);

}  // namespace nimbo
