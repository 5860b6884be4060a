#include "app/qr_svg.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "node/json/writer.hpp"

namespace nimbo {

namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
  void operator()(QRinput* in) const { QRinput_free(in); }
};

// The library refuses an empty string as a whole; an input with no data still gives the smallest
// symbol (terminator and padding only), which is what the picture of an empty text is.
std::unique_ptr<QRcode, QrFree> encode(std::string_view text) {
  if (text.empty()) {
    std::unique_ptr<QRinput, QrFree> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (!input) return nullptr;
    return std::unique_ptr<QRcode, QrFree>(QRcode_encodeInput(input.get()));
  }
  // The library reads a C string: a NUL inside the text goes in as 8-bit data instead.
  if (text.find('\0') != std::string_view::npos)
    return std::unique_ptr<QRcode, QrFree>(QRcode_encodeData(static_cast<int>(text.size()),
                                                             reinterpret_cast<const unsigned char*>(text.data()),
                                                             0, QR_ECLEVEL_M));
  std::string owned(text);
  return std::unique_ptr<QRcode, QrFree>(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

void append_int(std::string& out, int v) { corvane::json::append_u64(out, static_cast<std::uint64_t>(v)); }

}  // namespace

int qr_module_pixels(int modules) {
  const int side = modules + 2 * kQrQuietModules;
  int s = (kQrMinPixels + side - 1) / side;
  return s < 1 ? 1 : s;
}

platform::Result<std::string> address_qr_svg(std::string_view text) {
  // Longer than any version-40 capacity: refused before the library is asked.
  if (text.size() > 7089) return platform::fail("data too long");
  errno = 0;
  auto code = encode(text);
  if (!code) {
    if (errno == ERANGE || errno == EINVAL || errno == 0) return platform::fail("data too long");
    return platform::fail(std::strerror(errno));
  }
  const int n = code->width;
  const int s = qr_module_pixels(n);
  const int size = (n + 2 * kQrQuietModules) * s;

  std::string out;
  out.reserve(256 + static_cast<std::size_t>(n) * n * 12);
  out += R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")";
  append_int(out, size);
  out += R"(" height=")";
  append_int(out, size);
  out += R"(" viewBox="0 0 )";
  append_int(out, size);
  out += ' ';
  append_int(out, size);
  out += R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")";
  append_int(out, size);
  out += R"(" height=")";
  append_int(out, size);
  out += R"(" fill=")";
  out += kQrLight;
  out += R"("/><path fill=")";
  out += kQrDark;
  out += R"(" d=")";
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      if ((code->data[row * n + col] & 1) == 0) continue;  // bit 0: dark module
      const int x = (col + kQrQuietModules) * s, y = (row + kQrQuietModules) * s;
      out += 'M';
      append_int(out, x);
      out += ' ';
      append_int(out, y);
      out += 'h';
      append_int(out, s);
      out += 'v';
      append_int(out, s);
      out += 'H';
      append_int(out, x);
      out += 'V';
      append_int(out, y);
    }
  }
  out += R"("/></svg>)";
  return out;
}

}  // namespace nimbo
