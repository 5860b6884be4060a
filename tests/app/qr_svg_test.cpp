// The QR picture: its exact frame, the module geometry, and a round trip through a real decoder
// (zbar) of the picture drawn back from the path, so a misplaced or missing module is caught.
#include "app/qr_svg.hpp"

#include <gtest/gtest.h>
#include <zbar.h>

#include <regex>
#include <string>
#include <vector>

namespace nimbo {
namespace {

// Checks address_qr_svg by turning its SVG text back into a picture. squares_of parses the path
// into dark squares, size_of reads the side from the header, and decode paints those squares into
// a grey buffer for zbar. The tests compare the decoded text with the input, and the geometry with
// qr_module_pixels. The helpers return values, so they can only use EXPECT: a malformed picture is
// recorded as a failure and the helper carries on.
struct Square {
  int x, y, s;
};

// The dark squares of the path, each checked to be the closed square form.
std::vector<Square> squares_of(const std::string& svg) {
  auto d_at = svg.find(" d=\"");
  EXPECT_NE(d_at, std::string::npos);
  // The 4 skips the space, d, = and opening quote. The leading space keeps the search from
  // stopping at an attribute whose name merely ends in d.
  std::string d = svg.substr(d_at + 4, svg.find('"', d_at + 4) - d_at - 4);
  std::vector<Square> out;
  std::regex one("M(\\d+) (\\d+)h(\\d+)v(\\d+)H(\\d+)V(\\d+)");
  std::size_t covered = 0;
  for (std::sregex_iterator it(d.begin(), d.end(), one), end; it != end; ++it) {
    const auto& m = *it;
    // The iterator silently skips text that doesn't match, so each match must start where the last
    // one ended. "M32 32h8v8H32V32" has 16 characters, so the next sub-path must begin at 16.
    EXPECT_EQ(static_cast<std::size_t>(m.position(0)), covered) << "no separators between sub-paths";
    covered += m.length(0);
    int x = std::stoi(m[1]), y = std::stoi(m[2]), s = std::stoi(m[3]);
    EXPECT_EQ(std::stoi(m[4]), s);
    EXPECT_EQ(std::stoi(m[5]), x);
    EXPECT_EQ(std::stoi(m[6]), y);
    out.push_back({x, y, s});
  }
  // Catches what the loop can't see: stray text after the last square, or a path with no match at
  // all.
  EXPECT_EQ(covered, d.size());
  return out;
}

int size_of(const std::string& svg) {
  std::smatch m;
  std::regex w("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\"");
  EXPECT_TRUE(std::regex_search(svg, m, w));
  int size = std::stoi(m[1]);
  EXPECT_EQ(std::stoi(m[2]), size);
  EXPECT_EQ(std::stoi(m[3]), size);
  EXPECT_EQ(std::stoi(m[4]), size);
  return size;
}

// Draws the picture back as grey pixels and asks zbar what it reads.
std::vector<std::string> decode(const std::string& svg) {
  const int size = size_of(svg);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size, 0xff);
  for (const auto& q : squares_of(svg))
    for (int y = q.y; y < q.y + q.s; ++y)
      for (int x = q.x; x < q.x + q.s; ++x) pixels[static_cast<std::size_t>(y) * size + x] = 0;
  zbar::ImageScanner scanner;
  // Every symbology goes off before QR goes on, so no other barcode type can add a symbol to the
  // result.
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // Binary mode hands back the stored bytes without a character set conversion, which the accented
  // UTF-8 case needs to compare equal.
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  // The image refers to the pixels without copying them, so the vector must outlive the scan.
  zbar::Image image(size, size, "Y800", pixels.data(), pixels.size());
  scanner.scan(image);
  std::vector<std::string> texts;
  for (auto s = image.symbol_begin(); s != image.symbol_end(); ++s) texts.push_back(s->get_data());
  return texts;
}

TEST(QrSvg, EmptyTextIsVersionOneOf232PixelsWithItsExactFrame) {
  auto svg = address_qr_svg("");
  ASSERT_TRUE(svg) << svg.error();
  const std::string head =
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" )"
      R"(width="232" height="232" viewBox="0 0 232 232" shape-rendering="crispEdges">)"
      R"(<rect x="0" y="0" width="232" height="232" fill="#ffffff"/><path fill="#0d1b2a" d="M32 32h8v8H32V32M40 32h8)";
  EXPECT_EQ(svg->substr(0, head.size()), head);
  EXPECT_TRUE(svg->ends_with(R"("/></svg>)"));
  auto squares = squares_of(*svg);
  ASSERT_FALSE(squares.empty());
  for (const auto& q : squares) {
    EXPECT_EQ(q.s, 8);
    EXPECT_EQ((q.x - 32) % 8, 0);
    EXPECT_EQ((q.y - 32) % 8, 0);
    EXPECT_GE(q.x, 32);  // the quiet zone stays light
    EXPECT_GE(q.y, 32);
    // Column 20 is the last of 21. It starts at 192 and ends at 200, which leaves 32 light pixels
    // before 232.
    EXPECT_LE(q.x, 32 + 20 * 8);
    EXPECT_LE(q.y, 32 + 20 * 8);
  }
  auto read = decode(*svg);
  // An empty text still yields one symbol, so the count tells "read as empty" from "not read".
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], "");
}

TEST(QrSvg, TextsOfEveryModeDecodeBackAndTheSizeFollowsTheVersion) {
  struct Case {
    std::string text;
    int size;
  };
  const std::vector<Case> cases = {
      {"ZS1-4f1c2d9e8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b",
       0},
      {"0123456789012345678901234567890123456789", 0},
      {"Envoi à Zoé — 12 ZPHR", 0},
      {std::string(2331, 'x'), 0},  // the largest 8-bit text at level M: version 40
  };
  for (const auto& c : cases) {
    auto svg = address_qr_svg(c.text);
    ASSERT_TRUE(svg) << c.text.size() << ": " << svg.error();
    const int size = size_of(*svg);
    EXPECT_GE(size, 220);
    auto squares = squares_of(*svg);
    ASSERT_FALSE(squares.empty());
    const int s = squares.front().s;
    EXPECT_EQ(size % s, 0);
    // The quiet zone takes 4 modules on each side. For the longest text 370 / 2 - 8 = 177, and 177
    // = 17 + 4 × 40.
    const int n = size / s - 8;
    EXPECT_EQ((n - 17) % 4, 0) << "a QR side is 17 + 4 × version";
    EXPECT_EQ(s, qr_module_pixels(n));
    EXPECT_EQ(squares.front().x, 4 * s);  // finder pattern corner after the quiet zone
    EXPECT_EQ(squares.front().y, 4 * s);
    if (c.text.size() == 2331) {
      EXPECT_EQ(n, 177);
      EXPECT_EQ(size, 370);
    }
    auto read = decode(*svg);
    ASSERT_EQ(read.size(), 1u) << c.text.substr(0, 20);
    EXPECT_EQ(read[0], c.text);
  }
}

TEST(QrSvg, TooLongForVersion40) {
  // 2332 is one byte past the longest text accepted above.
  for (std::size_t len : {std::size_t{2332}, std::size_t{3000}, std::size_t{20000}}) {
    auto svg = address_qr_svg(std::string(len, 'a'));
    ASSERT_FALSE(svg) << len;
    EXPECT_EQ(svg.error(), "data too long");
  }
}

// The expected values are the smallest whole module size that makes the picture at least 220
// pixels wide, quiet zone included. For 21 modules, 29 × 7 = 203 falls short, so 8 is used.
TEST(QrSvg, ModulePixels) {
  EXPECT_EQ(qr_module_pixels(21), 8);    // 29 × 8 = 232
  EXPECT_EQ(qr_module_pixels(25), 7);    // 33 × 7 = 231
  EXPECT_EQ(qr_module_pixels(102), 2);   // 110 × 2 = 220 exactly
  EXPECT_EQ(qr_module_pixels(177), 2);
  EXPECT_EQ(qr_module_pixels(300), 1);
}

}  // namespace
}  // namespace nimbo
