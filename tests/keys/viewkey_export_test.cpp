/*
 * Checks the export, import and display of view keys. A sample key is exported as a prefix plus
 * base64 of a compact JSON record, and the expected text is built with libsodium's encoder,
 * independently of the one under test. Import is tried on altered padding, other record shapes and
 * refused texts. The screens take the current time as an argument, so their output can be compared
 * with a stored text.
 */
#include "node/keys/viewkey_export.hpp"
#include "tests/support/golden.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

namespace corvane {
namespace {

std::string sodium_b64(std::string_view s) {
  // The length reported by libsodium includes the closing zero byte, which it writes too; the
  // resize below drops it so that the result can be joined and compared as a string.
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The owner holds quotes and the label a newline, so the export has to escape both. The public key
// is the base point and not the one derived from the secret, which export and import accept
// without comparing them.
ViewKey sample(std::optional<std::uint64_t> expires) {
  std::array<std::uint8_t, 32> secret{};
  secret[0] = 0x0b;
  return viewkey_new(secret, crypto::Point::base(), "CV1-owner \"quoted\"", "audit\n2026", expires);
}

TEST(ViewKeyExport, ExportIsPrefixedBase64OfTheCompactRecord) {
  const std::string b = "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76";
  const std::string a = "0b" + std::string(62, '0');
  // In a raw string the backslashes stay as written, so these are the JSON escapes themselves. The
  // comparison is on the whole text: it fixes the field order, the absence of spaces and the null
  // written for a key without expiry.
  std::string json = R"({"scan_public":")" + b + R"(","scan_private":")" + a +
                     R"(","owner":"CV1-owner \"quoted\"","expires":null,"label":"audit\n2026"})";
  EXPECT_EQ(viewkey_export(sample(std::nullopt)), "ZPHR-VK-" + sodium_b64(json));
  std::string with = R"({"scan_public":")" + b + R"(","scan_private":")" + a +
                     R"(","owner":"CV1-owner \"quoted\"","expires":1700000000,"label":"audit\n2026"})";
  EXPECT_EQ(viewkey_export(sample(1700000000)), "ZPHR-VK-" + sodium_b64(with));
}

TEST(ViewKeyExport, ImportIsLenientAboutPadding) {
  for (auto expires : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(42)}) {
    ViewKey k = sample(expires);
    std::string text = viewkey_export(k);
    EXPECT_EQ(viewkey_import(text), k);
    std::string bare = text;
    while (bare.back() == '=') bare.pop_back();
    EXPECT_EQ(viewkey_import(bare), k);
    // Signs of padding are put in the middle of the data, past the eight-letter prefix, and must
    // be skipped wherever they stand.
    std::string spread = text.substr(0, 12) + "==" + text.substr(12, 9) + "=" + text.substr(21);
    EXPECT_EQ(viewkey_import(spread), k);
  }
  // Missing expires, array form, unknown keys.
  std::string json = R"({"label":"l","scan_public":"p","scan_private":"s","owner":"o","extra":[1]})";
  auto k = viewkey_import("ZPHR-VK-" + sodium_b64(json));
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->expires);
  EXPECT_EQ(k->label, "l");
  // In array form the position alone gives the meaning: the fourth value is the expiry, here 7.
  auto arr = viewkey_import("ZPHR-VK-" + sodium_b64(R"(["p","s","o",7,"l"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->expires, 7u);
}

TEST(ViewKeyExport, ImportRefusals) {
  std::string good = viewkey_export(sample(std::nullopt));
  // A wrong prefix, including one in lower case or after a space, prints a message. Once the
  // prefix is right, bad base64, bad UTF-8, missing fields and an empty record are refused in
  // silence, hence the empty printed text.
  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      {"zphr-vk-" + good.substr(8), "❌ Format invalide\n"},
      {"ZPHR-VK", "❌ Format invalide\n"},
      {" " + good, "❌ Format invalide\n"},
      {good + "\n", ""},
      {good.substr(0, 20) + "*" + good.substr(20), ""},
      {"ZPHR-VK-" + sodium_b64("\xff\xfe{}"), ""},
      {"ZPHR-VK-" + sodium_b64(R"({"scan_public":"p"})"), ""},
      {"ZPHR-VK-", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    auto k = viewkey_import(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
    EXPECT_FALSE(k) << c.text;
  }
}

// Three characters give two bytes and two give one. A single character left over, as in TWFuT,
// carries only 6 bits, less than a byte, and is dropped without an error.
TEST(ViewKeyExport, LenientBase64Groups) {
  EXPECT_EQ(base64_decode_lenient("TWFu"), "Man");
  EXPECT_EQ(base64_decode_lenient("TWE"), "Ma");
  EXPECT_EQ(base64_decode_lenient("TQ"), "M");
  EXPECT_EQ(base64_decode_lenient("TWFuT"), "Man");
  EXPECT_EQ(base64_decode_lenient("T=W=F=u"), "Man");
  EXPECT_FALSE(base64_decode_lenient("TW-u"));
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'M', 'a'}), "TWE=");
}

TEST(ViewKeyExport, ScreensShowValidityAndCutTheOwner) {
  ViewKey k = sample(1000);
  k.owner = "CV1-0123456789abcdefghijklmnopqrstuvwxyz";
  k.label = "Audit";
  // The expiry is 1000, so each screen is shown at 999, still valid, and at 1000, already expired.
  // All screens are joined into one string, so the stored text depends on this order.
  std::string out = format_viewkey(k, 999) + format_viewkey(k, 1000) + format_viewkey_audit(k, 3, 250, 999) +
                    format_viewkey_audit(k, 3, 250, 1000);
  ViewKey never = sample(std::nullopt);
  never.owner = "short";
  never.label = "Étiquette";
  // The largest possible time shows that a key without expiry stays valid.
  out += format_viewkey(never, ~0ull);
  const std::string golden = golden_texts::read("viewkey_screens.txt");
  EXPECT_EQ(out, golden);
  EXPECT_TRUE(viewkey_is_valid(k, 999));
  EXPECT_FALSE(viewkey_is_valid(k, 1000));
}

}  // namespace
}  // namespace corvane
