// The embedded page: what the app scheme answers, the policy it puts on HTML, and the digests.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app/host/assets.hpp"
#include "app/host/context.hpp"

namespace nimbo {
namespace {

// Binary mode keeps line endings as they are on disk, since the result is compared byte for byte
// with the embedded copy. A file that cannot be opened gives an empty string.
std::string read_ui(const std::string& rel) {
  std::ifstream in(std::string(ZPHR_UI_DIR) + "/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops the CR of each CRLF before hashing, so a checkout with either line ending gives the same
// digest: "a\r\nb" is hashed as "a\nb". The result has the quoted form of a policy source.
std::string lf_digest(std::string text) {
  for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // 32 bytes take 44 base64 characters plus the terminator, so 64 is enough.
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Counts matches that do not overlap. The searched text must not be empty, or the position would
// never advance.
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// Returns a directive's value without its name, or an empty string if it is absent. Group 1 is the
// start or "; ", which keeps a name from matching inside another, so the value is group 2. From
// "default-src 'self'; script-src 'self' x", script-src gives "'self' x".
std::string directive(const std::string& policy, const std::string& name) {
  std::smatch m;
  if (std::regex_search(policy, m, std::regex("(^|; )" + name + " ([^;]*)"))) return m[2];
  return {};
}

// Must match the bundle exactly: the test below compares the count as well as each file's bytes,
// so a file added to the page needs an entry here.
const std::vector<std::string> kFiles = {
    "index.html", "app.js", "lockfx.js", "nodeconsent.js", "updater.js", "whitepaper.js", "styles.css",
    "updater.css", "whitepaper.css", "nodeconsent.css", "assets/nimbo.png", "assets/zphr-coin.svg",
    "assets/WHITEPAPER.md"};

TEST(EmbeddedAssets, ThirteenFilesRoundTripThroughBrotli) {
  const auto& bundle = embedded_assets();
  ASSERT_EQ(bundle.assets().size(), kFiles.size());
  for (const auto& f : kFiles) {
    const auto bytes = bundle.lookup("/" + f);
    ASSERT_TRUE(bytes) << f;
    EXPECT_EQ(*bytes, read_ui(f)) << f;
  }
  // Exact, case-sensitive paths.
  EXPECT_FALSE(bundle.lookup("/INDEX.html"));
  // Paths in the bundle start with a slash, and lookup does not add one.
  EXPECT_FALSE(bundle.lookup("index.html"));
}

// A path that matches nothing is answered with index.html and status 200, not an error. Before
// that, a trailing slash is dropped and percent escapes are decoded, so "/%61pp.js" finds /app.js;
// case is not evened out, so "/APP.JS" falls back.
TEST(EmbeddedAssets, AnswerTable) {
  const auto& bundle = embedded_assets();
  const std::string policy(context::content_security_policy);
  const std::string index = read_ui("index.html");
  struct Case {
    const char* request;
    const char* served;
    const char* type;
    bool has_policy;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/nope", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},
      {"/assets/", "/index.html", "text/html", true},
      {"/app.js", "/app.js", "text/javascript", false},
      {"/app.js/", "/app.js", "text/javascript", false},
      {"/%61pp.js", "/app.js", "text/javascript", false},
      {"/APP.JS", "/index.html", "text/html", true},
      {"/styles.css", "/styles.css", "text/css", false},
      {"/assets/zphr-coin.svg", "/assets/zphr-coin.svg", "image/svg+xml", false},
      {"/assets/nimbo.png", "/assets/nimbo.png", "image/png", false},
      // Typed text/html for want of a signature; it carries the policy like every HTML answer.
      {"/assets/WHITEPAPER.md", "/assets/WHITEPAPER.md", "text/html", true},
  };
  for (const auto& c : cases) {
    const auto a = answer_request(bundle, c.request, policy);
    EXPECT_EQ(a.status, 200) << c.request;
    EXPECT_EQ(a.served_path, c.served) << c.request;
    EXPECT_EQ(a.content_type, c.type) << c.request;
    EXPECT_EQ(a.policy.has_value(), c.has_policy) << c.request;
    EXPECT_EQ(a.body, *bundle.lookup(c.served)) << c.request;
  }
  // Compared with the file on disk, so this does not depend on the bundle's own lookup.
  EXPECT_EQ(answer_request(bundle, "/nope", policy).body, index);
}

// A known extension decides first, whatever its case. Otherwise the leading bytes are tried, as
// with the PNG signature in /logo.bin. With neither, .md gives text/html and a path without
// extension gives application/octet-stream.
TEST(EmbeddedAssets, TypingByExtensionThenSignature) {
  EXPECT_EQ(content_type_for("/a.JS", "x"), "text/javascript");
  EXPECT_EQ(content_type_for("/a.Css", "x"), "text/css");
  EXPECT_EQ(content_type_for("/logo.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(content_type_for("/logo", "\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(content_type_for("/doc.md", "# title"), "text/html");
  EXPECT_EQ(content_type_for("/blob", "# title"), "application/octet-stream");
}

TEST(EmbeddedAssets, PolicyCarriesTheFiveLfScriptDigests) {
  const auto a = answer_request(embedded_assets(), "/", context::content_security_policy);
  ASSERT_TRUE(a.policy);
  const std::string& p = *a.policy;
  // Counted over the whole policy: with the five scripts found in script-src below, no digest is
  // left for another directive.
  EXPECT_EQ(count(p, "'sha256-"), 5);
  const std::string script_src = directive(p, "script-src");
  EXPECT_EQ(script_src.rfind("'self' ", 0), 0u) << script_src;
  for (const char* js : {"app.js", "lockfx.js", "nodeconsent.js", "updater.js", "whitepaper.js"})
    EXPECT_NE(script_src.find(lf_digest(read_ui(js))), std::string::npos) << js;
  // Compared whole because browsers ignore 'unsafe-inline' in a directive that also holds a hash;
  // a style digest here would block inline styles.
  EXPECT_EQ(directive(p, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(p, "object-src"), "'none'");
  EXPECT_EQ(directive(p, "frame-ancestors"), "'none'");
  EXPECT_EQ(p.find("  "), std::string::npos);
}

// Hashes go at the end of the directive of their kind. A missing directive is added with 'self' in
// front, and without hashes the policy stays as it was.
TEST(EmbeddedAssets, PolicyCompletion) {
  const std::vector<PolicyHash> hashes = {{PolicyHash::Kind::script, "'sha256-A'"},
                                          {PolicyHash::Kind::style, "'sha256-B'"}};
  EXPECT_EQ(complete_policy("default-src 'self'; script-src 'self' x", hashes),
            "default-src 'self'; script-src 'self' x 'sha256-A'; style-src 'self' 'sha256-B'");
  // Uneven spacing is tidied, and 'self' is put in front where the directive lacks it; the case
  // above shows it is not doubled.
  EXPECT_EQ(complete_policy("script-src  x ;img-src data:", hashes),
            "script-src 'self' x 'sha256-A'; img-src data:; style-src 'self' 'sha256-B'");
  EXPECT_EQ(complete_policy("default-src 'self'", {}), "default-src 'self'");
}

TEST(EmbeddedAssets, BrokenStreamCountsAsMissing) {
  static const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
  const auto& good = embedded_assets();
  // Any intact stream will do under /index.html, since it only has to be there for the fallback.
  std::vector<EmbeddedAsset> assets = {{"/index.html", good.assets()[0].data}, {"/app.js", junk}};
  // A stream cut short is no asset either.
  const auto data = good.assets()[0].data;
  assets.push_back({"/cut.js", data.subspan(0, data.size() / 2)});
  AssetBundle bundle(assets, {}, {});
  EXPECT_FALSE(bundle.lookup("/app.js"));
  EXPECT_FALSE(bundle.lookup("/cut.js"));
  EXPECT_EQ(answer_request(bundle, "/app.js", "default-src 'self'").served_path, "/index.html");
  // Without an index.html there is nothing to fall back on, hence the plain-text 500.
  AssetBundle empty({}, {}, {});
  const auto a = answer_request(empty, "/", "default-src 'self'");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.content_type, "text/plain");
}

}  // namespace
}  // namespace nimbo
