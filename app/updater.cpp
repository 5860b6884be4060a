/*
 * Finds, downloads, verifies and starts a new release of the program. A check picks the endpoints,
 * fetches a JSON manifest from the first one that gives a usable answer, compares versions and
 * leaves a newer release in the shared pending slot. An install takes its own copy from that slot,
 * streams the file into a private folder while hashing it, verifies the signature twice, locates
 * the installer inside the file and starts it. The HTTP requests share one function, which puts
 * redirect targets through the same scheme rule as the configured addresses. Mutexes guard the
 * pending, installing and last-due values.
 */
#include "app/updater.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "app/minisign.hpp"
#include "app/update_key.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/reader.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"

namespace nimbo {

using Kind = UpdateError::Kind;

// The detail text reaches the user just for Kind::other; for the remaining kinds the fixed
// sentence replaces it, so a caller that needs the cause must read it before this call.
std::string map_update_error(const UpdateError& e) {
  switch (e.kind) {
    case Kind::no_release:
    case Kind::platform_not_found: return "Aucune version pour Windows x64 dans le fichier de mise à jour.";
    case Kind::http:
    case Kind::download: return "Serveur de mises à jour injoignable.";
    case Kind::signature:
      return "Signature invalide : la mise à jour a été refusée (fichier modifié ou non signé par Zephyrium).";
    case Kind::https_required: return "Adresse de mise à jour refusée : https:// est obligatoire.";
    case Kind::other: break;
  }
  return "Mise à jour impossible : " + e.detail;
}

// ---- addresses ----------------------------------------------------------------------------

namespace {

// Owns one libcurl URL handle for the length of a parse. get() copies the part into a std::string,
// because libcurl allocates the text and it has to go back through curl_free. A part that is
// absent gives nullopt.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// Changes ASCII letters alone and ignores the locale, so schemes and hosts compare the same on
// every system.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_loopback_host(const std::string& host) {
  if (ascii_lower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  CurlUrl u;
  std::string t(text);
  // Unknown schemes are let through the parse so that check_update_url_scheme can refuse them with
  // its own message, which names the address.
  if (t.empty() || curl_url_set(u.h, CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return platform::fail("invalid URL");
  }
  Url url;
  // Keeps the text as libcurl writes it back, so later requests and messages use the form that was
  // parsed and checked.
  url.text = u.get(CURLUPART_URL).value_or(t);
  url.scheme = ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
  url.host = ascii_lower(u.get(CURLUPART_HOST).value_or(""));
  // An IPv6 host comes back in brackets, which inet_pton does not accept: "[::1]" becomes "::1"
  // before the loopback test.
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    url.host = url.host.substr(1, url.host.size() - 2);
  }
  return url;
}

// Plain http passes for loopback hosts alone. An https address without a host falls through to the
// last refusal, like a foreign scheme.
Result<void> check_update_url_scheme(const Url& url) {
  if (url.scheme == "https" && !url.host.empty()) return {};
  if (url.scheme == "http") {
    if (is_loopback_host(url.host)) return {};
    return platform::fail("Adresse refusée (" + url.text +
                          ") : http:// n'est permis que vers 127.0.0.1 ou localhost, utilisez https://.");
  }
  return platform::fail("Adresse refusée (" + url.text + ") : seules les adresses https:// sont acceptées.");
}

// Keeps the order of the text, which is the order in which run_update_check asks the endpoints.
// One bad address fails the whole list; a text of separators alone gives an empty list, not an
// error.
Result<std::vector<Url>> parse_update_urls(std::string_view text) {
  std::vector<Url> urls;
  std::string piece;
  // Turns the collected piece into a checked address. An empty piece is skipped, so "a,,b" counts
  // two pieces, and the piece is emptied once its address is accepted.
  auto flush = [&]() -> Result<void> {
    if (piece.empty()) return {};
    auto url = parse_url(piece);
    if (!url) return platform::fail("Adresse de mise à jour invalide : " + piece);
    if (auto ok = check_update_url_scheme(*url); !ok) return ok;
    urls.push_back(*url);
    piece.clear();
    return {};
  };
  // Separators: ",", ";" and Unicode white space (which includes the space).
  for (const auto& word : corvane::split_white_space(text)) {
    for (char c : word) {
      if (c == ',' || c == ';') {
        if (auto ok = flush(); !ok) return platform::unexpected(ok.error());
      } else {
        piece.push_back(c);
      }
    }
    // The end of a word is a separator too; without this call the last address of a word would run
    // into the next word.
    if (auto ok = flush(); !ok) return platform::unexpected(ok.error());
  }
  return urls;
}

// A blank value or one that is not valid UTF-8 counts as unset, so the setting and the built-in
// endpoints still get their turn.
std::optional<std::string> update_env_override() {
  const char* v = std::getenv("NIMBOWALLET_UPDATE_URL");
  if (!v || !corvane::valid_utf8(v) || corvane::trim_white_space(v).empty()) return std::nullopt;
  return std::string(v);
}

// The first source that yields an address wins: environment, then setting, then built-in list. A
// malformed address in a higher source is an error and does not fall back to a lower one, whereas
// a source holding just separators, such as ",", does. The source name goes with the list and ends
// up in UpdateInfo.
Result<ResolvedEndpoints> resolve_update_endpoints(const std::optional<std::string>& env_override,
                                                   std::string_view setting,
                                                   const std::vector<std::string>& configured) {
  if (env_override) {
    auto urls = parse_update_urls(corvane::trim_white_space(*env_override));
    if (!urls) return platform::unexpected(urls.error());
    if (!urls->empty()) return ResolvedEndpoints{*urls, "env"};
  }
  if (!corvane::trim_white_space(setting).empty()) {
    auto urls = parse_update_urls(setting);
    if (!urls) return platform::unexpected(urls.error());
    if (!urls->empty()) return ResolvedEndpoints{*urls, "settings"};
  }
  std::string joined;
  // Joined with a space, which parse_update_urls splits on again, so built-in endpoints meet the
  // same checks as typed ones.
  for (const auto& e : configured) joined += (joined.empty() ? "" : " ") + e;
  auto urls = parse_update_urls(joined);
  if (!urls) return platform::unexpected(urls.error());
  if (!urls->empty()) return ResolvedEndpoints{*urls, "config"};
  return platform::fail("Aucune source de mise à jour configurée.");
}

// ---- versions -----------------------------------------------------------------------------

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts "0" but refuses "01". The limit of 19 digits keeps stoull from throwing:
// 9999999999999999999 is below the 64-bit maximum of 18446744073709551615, while some 20-digit
// numbers are above it.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(std::string(s));
}

// Keeps empty pieces: "1..2" gives "1", "", "2", and an empty text gives one empty piece. The
// callers rely on this to refuse such versions instead of skipping the gap.
std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Answers -1, 0 or 1 for two dotted identifier lists. The first differing pair decides, and a
// numeric identifier ranks below one with letters, so "rc.2" is below "rc.10" and "1" is below
// "alpha".
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      // Numeric identifiers compare as numbers: by length first (no leading zeros), then digits.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (int c = a[i].compare(b[i])) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = a[i].compare(b[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // With equal leading identifiers the longer list ranks higher: "rc" is below "rc.1".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

// Writes the canonical form, without a leading "v": pre-release identifiers after "-", build
// identifiers after "+", as in 1.2.3-rc.1+5.
std::string Version::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

// Splits off the build part, then the pre-release part, then demands three numbers. For
// "v1.2.3-rc.1+b-5" the build is "b-5", the pre-release "rc.1" and the core "1.2.3". Leading "v"
// letters are dropped, and later error texts show the version without them.
Result<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view core = text, pre, build;
  bool has_pre = false, has_build = false;
  // The plus sign is cut first because build metadata may hold a dash: in "1.0.0+a-b" a search for
  // the dash first would take "b" for a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return platform::fail("unexpected version format: " + std::string(text));
  Version v;
  auto ma = number(parts[0]), mi = number(parts[1]), pa = number(parts[2]);
  if (!ma || !mi || !pa) return platform::fail("invalid version number: " + std::string(text));
  v.major = *ma, v.minor = *mi, v.patch = *pa;
  // The flag, not the length of the text, tells whether a dash was there, so "1.2.3-" reaches the
  // identifier check and fails on its empty identifier.
  if (has_pre) {
    v.pre = split_dots(pre);
    for (const auto& id : v.pre) {
      // A numeric pre-release identifier must also pass number(), which refuses leading zeros and
      // more than 19 digits. The build identifiers below have no such rule.
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) {
        return platform::fail("invalid pre-release identifier: " + std::string(text));
      }
    }
  }
  if (has_build) {
    v.build = split_dots(build);
    for (const auto& id : v.build) {
      if (!identifier_chars(id)) return platform::fail("invalid build metadata: " + std::string(text));
    }
  }
  return v;
}

// Orders by major, minor and patch, then by pre-release, then by build. Build metadata breaks ties
// here, although Semantic Versioning leaves it out of precedence: 1.2.0 is below 1.2.0+1. Callers
// that test for equality therefore need equal build parts too.
int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A version with a pre-release part comes before the same numbers without one: 1.2.0-rc.1 is
  // below 1.2.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

// A stable program is not offered a pre-release, whatever its number. A running 1.2.0-rc.1 is
// offered both 1.2.0-rc.2 and 1.2.0; an equal version is not newer.
bool release_is_newer(const Version& running, const Version& release) {
  if (!release.pre.empty() && running.pre.empty()) return false;
  return compare_versions(release, running) > 0;
}

// ---- manifest -----------------------------------------------------------------------------

namespace {

using corvane::json::Reader;

std::string duplicate(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// RFC 3339 date-time; the reason on failure.
std::optional<std::string> rfc3339_error(std::string_view s) {
  // Reads exactly n digits and gives nullopt when they would pass the end of the text. The widest
  // use is the four-digit year, so the int cannot overflow.
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto sep = [&](std::size_t at, std::string_view allowed) { return at < s.size() && allowed.find(s[at]) != std::string_view::npos; };
  // Twenty characters is the shortest complete form, as in 2024-01-02T03:04:05Z, so the fixed
  // positions read below lie inside the text.
  if (s.size() < 20) return "premature end of input";
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || !sep(4, "-") || !sep(7, "-") || !sep(10, "Tt ") || !sep(13, ":") ||
      !sep(16, ":")) {
    return "input contains invalid characters";
  }
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  // The month is tested before it indexes the table, and the order of the || terms keeps that
  // access in range. February holds 29 in the table, so a common year needs the extra test. Second
  // 60 passes, for leap seconds.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days[*mo - 1] || (*mo == 2 && *d == 29 && !leap) || *h > 23 ||
      *mi > 59 || *se > 60) {
    return "input is out of range";
  }
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A dot needs at least one digit after it; the number of fraction digits has no upper limit.
    if (i == start) return "input contains invalid characters";
  }
  if (i >= s.size()) return "premature end of input";
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    // An offset such as +02:00 takes six characters: the sign at i, hours at i + 1, the colon at i
    // + 3 and minutes at i + 4.
    auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    if (!oh || !om || !sep(i + 3, ":")) return i + 6 > s.size() ? "premature end of input" : "input contains invalid characters";
    if (*oh > 23 || *om > 59) return "input is out of range";
    i += 6;
  } else {
    return "input contains invalid characters";
  }
  if (i != s.size()) return "trailing input";
  return std::nullopt;
}

// The type is tested before the read so that the error names what was expected instead of a plain
// syntax fault.
bool read_text(Reader& r, std::string& out, std::string_view expected) {
  if (r.peek() != '"') return r.fail_invalid_type(expected);
  return r.read_string(out);
}

bool read_optional_text(Reader& r, std::optional<std::string>& out) {
  // A null leaves the output untouched, so the field stays absent. The first letter is eaten here
  // and the rest of the word is matched by read_ident.
  if (r.peek() == 'n') {
    r.eat();
    return r.read_ident("ull");
  }
  std::string s;
  if (!read_text(r, s, "a string")) return false;
  out = std::move(s);
  return true;
}

// Reads one platform object. Unknown keys are skipped, which lets a manifest carry extra fields,
// but a repeated or missing url or signature fails the read.
bool read_entry(Reader& r, PlatformEntry& entry) {
  if (r.peek() != '{') return r.fail_invalid_type("struct PlatformEntry");
  if (!r.enter()) return false;
  bool first = true, more = false, has_url = false, has_sig = false;
  std::string scratch;
  while (r.next_key(first, more) && more) {
    std::string_view key;
    if (!r.read_key(key, scratch) || !r.colon()) return false;
    std::string k(key);
    if (k == "url" || k == "signature") {
      bool& seen = k == "url" ? has_url : has_sig;
      if (seen) return r.fail_here(duplicate(k));
      seen = true;
      if (!read_text(r, k == "url" ? entry.url : entry.signature, "a string")) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  // The key loop stops both at the closing brace and on a reader error; this test separates the
  // two before the brace is eaten.
  if (r.failed()) return false;
  r.eat();
  r.leave();
  if (!has_url) return r.fail_here("missing field `url`");
  if (!has_sig) return r.fail_here("missing field `signature`");
  return true;
}

}  // namespace

// Accepts two shapes: a "platforms" map, or one url and signature at the top level. Unknown fields
// are skipped and repeated known ones are refused. The whole date and version syntax is checked
// here, so later steps can use those fields without testing them again.
Result<Manifest> parse_manifest(std::string_view json) {
  Reader r(json);
  Manifest m;
  bool has_version = false, has_notes = false, has_date = false, has_url = false, has_sig = false;
  auto body = [&]() -> bool {
    if (r.peek() != '{') return r.fail_invalid_type("struct RemoteRelease");
    if (!r.enter()) return false;
    bool first = true, more = false;
    std::string scratch;
    while (r.next_key(first, more) && more) {
      std::string_view key;
      if (!r.read_key(key, scratch) || !r.colon()) return false;
      std::string k(key);
      // Both names fill the same field and share one flag, so a manifest that holds both fails as
      // a duplicate of `version`.
      if (k == "version" || k == "name") {
        if (has_version) return r.fail_here(duplicate("version"));
        has_version = true;
        std::string text;
        if (!read_text(r, text, "a version text")) return false;
        auto v = parse_version(text);
        if (!v) return r.fail_here(v.error());
        m.version = *v;
      } else if (k == "notes") {
        if (has_notes) return r.fail_here(duplicate(k));
        has_notes = true;
        if (!read_optional_text(r, m.notes)) return false;
      } else if (k == "pub_date") {
        if (has_date) return r.fail_here(duplicate(k));
        has_date = true;
        if (!read_optional_text(r, m.pub_date)) return false;
        // A null date leaves the field absent and skips the syntax check.
        if (m.pub_date) {
          if (auto why = rfc3339_error(*m.pub_date)) return r.fail_here("invalid value for `pub_date`: " + *why);
        }
      } else if (k == "platforms") {
        if (m.has_platforms) return r.fail_here(duplicate(k));
        // Set by the presence of the key, even for an empty map; such a manifest later ends as
        // platform_not_found and does not fall back to the top-level url.
        m.has_platforms = true;
        if (r.peek() != '{') return r.fail_invalid_type("a map");
        if (!r.enter()) return false;
        bool pfirst = true, pmore = false;
        std::string pscratch;
        while (r.next_key(pfirst, pmore) && pmore) {
          std::string_view pkey;
          if (!r.read_key(pkey, pscratch) || !r.colon()) return false;
          std::string name(pkey);
          // Repeated platform names are refused, so the later lookup by name cannot depend on
          // which of two entries comes first.
          for (const auto& [n, e] : m.platforms) {
            if (n == name) return r.fail_here(duplicate(name));
          }
          PlatformEntry entry;
          if (!read_entry(r, entry)) return false;
          m.platforms.emplace_back(name, std::move(entry));
        }
        if (r.failed()) return false;
        r.eat();
        r.leave();
      } else if (k == "url" || k == "signature") {
        bool& seen = k == "url" ? has_url : has_sig;
        if (seen) return r.fail_here(duplicate(k));
        seen = true;
        std::string text;
        if (!read_text(r, text, "a string")) return false;
        (k == "url" ? m.url : m.signature) = std::move(text);
      } else if (!r.skip_value()) {
        return false;
      }
    }
    if (r.failed()) return false;
    r.eat();
    r.leave();
    if (!has_version) return r.fail_here("missing field `version`");
    return r.finish();
  };
  // A step may answer false without an error text; the fixed text keeps the failure from reaching
  // the caller empty.
  if (!body()) return platform::fail(r.error().empty() ? std::string("invalid manifest") : r.error());
  // Without a platforms map both top-level fields must be there. run_update_check dereferences the
  // two optionals on the strength of this test.
  if (!m.has_platforms) {
    if (!m.url) return platform::fail("the `url` field was not set on the updater response");
    if (!m.signature) return platform::fail("the `signature` field was not set on the updater response");
  }
  return m;
}

// Takes the ten bytes of YYYY-MM-DD from a date that parse_manifest has already checked:
// 2024-01-02T03:04:05Z gives 2024-01-02. The length test covers other callers.
std::optional<std::string> release_date(const std::optional<std::string>& pub_date) {
  if (!pub_date || pub_date->size() < 10) return std::nullopt;
  return pub_date->substr(0, 10);
}

// ---- HTTP ---------------------------------------------------------------------------------

namespace {

// Where the body goes: into the answer's text, or piece by piece to `sink` (an error text from it
// ends the transfer).
using BodySink = std::function<std::optional<std::string>(const char* data, std::size_t len)>;

// State of one request, handed to on_data as its user pointer. It points at objects of
// http_get_checked, which outlive the transfer, and a new one is made for each hop, so the byte
// count and the cached status and length start afresh.
struct Transfer {
  CURL* curl = nullptr;
  std::string* body = nullptr;
  std::size_t max_bytes = 0;
  bool too_big = false;
  const std::function<void(std::size_t, std::optional<std::uint64_t>)>* on_chunk = nullptr;
  std::optional<std::uint64_t> total;
  bool total_known = false;
  const BodySink* sink = nullptr;
  std::size_t received = 0;
  std::optional<std::string> sink_error;
  bool status_known = false;
  bool to_sink = false;
};

// libcurl reports -1 when the server gave no length; that becomes nullopt, and the progress event
// then carries null as its total.
std::optional<std::uint64_t> content_length(CURL* curl) {
  curl_off_t len = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK || len < 0) return std::nullopt;
  return static_cast<std::uint64_t>(len);
}

// libcurl's write callback. A return value other than the length offered stops the transfer with a
// write error, so the real reason is left in too_big or sink_error for http_get_checked to read.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Read on the first piece of the body, when the headers are in, and kept for the later pieces.
  if (!t->total_known) {
    t->total = content_length(t->curl);
    t->total_known = true;
  }
  // Compared by subtraction, which cannot wrap because received stays at or below max_bytes. With
  // a limit of 100 and 90 received, a piece of 11 is refused since 10 remain, and none of it is
  // stored.
  if (len > t->max_bytes - t->received) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  if (!t->status_known) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->to_sink = t->sink && *t->sink && status >= 200 && status <= 299;  // a redirect's or error's page stays out
    t->status_known = true;
  }
  if (t->to_sink) {
    t->sink_error = (*t->sink)(data, len);
    if (t->sink_error) return 0;
  } else {
    t->body->append(data, len);
  }
  t->received += len;
  // Reports the length of this piece, not the running sum; the receiver adds the pieces up.
  if (t->on_chunk && *t->on_chunk) (*t->on_chunk)(len, t->total);
  return len;
}

// Its one instance is a static local of http_get_checked, so libcurl is set up once, before the
// first handle, even when two threads arrive together.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Performs a GET and follows redirects by hand, so that the target of a redirect passes
// check_update_url_scheme before it is contacted. A final answer comes back whatever its status;
// the callers judge that. The kind of an error matters: run_update_check moves to the next
// endpoint on Kind::http and stops on the others.
tl::expected<HttpResult, UpdateError> http_get_checked(
    const Url& start, std::string_view accept, std::chrono::milliseconds timeout, std::size_t max_bytes,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk, const BodySink& sink = {}) {
  static CurlGlobal global;
  // One deadline covers the whole chain of redirects; a slow first hop leaves less time for the
  // next.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Url url = start;
  // Hops 0 to 10 make eleven requests at most, so ten redirects are followed and an eleventh ends
  // as "too many redirects".
  for (int hop = 0; hop <= 10; ++hop) {
    CURL* curl = curl_easy_init();
    if (!curl) return tl::unexpected(UpdateError{Kind::http, "cannot set up the HTTP client"});
    HttpResult result;
    Transfer t{curl, &result.body, max_bytes, false, &on_chunk, std::nullopt, false, &sink, 0, std::nullopt};
    curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + std::string(accept)).c_str());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(curl, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Left off so that the loop, not libcurl, handles the redirect.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which a program with several threads
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // At least 1 ms, because 0 means no time limit to libcurl: a spent deadline has to fail
    // quickly, not wait without end.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "nimbo-wallet-updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // An empty body never calls on_data, so the length is then asked for here, while the handle
    // still exists.
    result.content_length = t.total_known ? t.total : content_length(curl);
    char* location = nullptr;
    std::string next;
    // The text belongs to the handle and is copied before the cleanup below. libcurl gives the
    // full target address here, so a relative Location header needs no joining.
    if (rc == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      next = location;
    }
    char error_text[CURL_ERROR_SIZE] = {};
    std::string curl_text = curl_easy_strerror(rc);
    (void)error_text;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Both causes set by on_data come before rc, since a transfer stopped by the callback also
    // leaves a libcurl error, which would hide the reason.
    if (t.too_big) {
      return tl::unexpected(UpdateError{Kind::other, "the answer is larger than " + std::to_string(max_bytes) + " bytes"});
    }
    if (t.sink_error) return tl::unexpected(UpdateError{Kind::other, *t.sink_error});
    if (rc != CURLE_OK) return tl::unexpected(UpdateError{Kind::http, curl_text});
    // A 3xx answer without a target, such as 304, is returned to the caller like a normal answer.
    if (result.status >= 300 && result.status < 400 && !next.empty()) {
      auto target = parse_url(next);
      if (!target) return tl::unexpected(UpdateError{Kind::other, "invalid redirect target"});
      if (auto ok = check_update_url_scheme(*target); !ok) return tl::unexpected(UpdateError{Kind::other, ok.error()});
      url = *target;
      continue;
    }
    return result;
  }
  return tl::unexpected(UpdateError{Kind::http, "too many redirects"});
}

}  // namespace

// The form without a sink: the body stays in memory, bounded by max_bytes. The error kind is
// dropped and its detail text kept.
Result<HttpResult> http_get(const Url& url, std::string_view accept, std::chrono::milliseconds timeout,
                            std::size_t max_bytes,
                            const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk) {
  auto r = http_get_checked(url, accept, timeout, max_bytes, on_chunk);
  if (!r) return platform::fail(r.error().detail);
  return *r;
}

// ---- the check ----------------------------------------------------------------------------

std::string substitute_endpoint_variables(std::string_view url, std::string_view current_version) {
  std::string version;
  for (unsigned char c : current_version) {
    // A plus sign in a query is commonly read as a space, so it is encoded along with the control
    // characters. 1.0.0+5 becomes 1.0.0%2B5: 0x2B gives 2 from its high half and B from its low
    // half.
    if (c < 0x20 || c == 0x7F || c == '+') {
      static constexpr char hex[] = "0123456789ABCDEF";
      version += '%';
      version += hex[c >> 4];
      version += hex[c & 15];
    } else {
      version.push_back(static_cast<char>(c));
    }
  }
  const std::pair<std::string_view, std::string> vars[] = {
      {"current_version", version}, {"target", "windows"}, {"arch", "x86_64"}, {"bundle_type", "nsis"}};
  std::string s(url);
  auto replace_all = [&](const std::string& from, const std::string& to) {
    // The search resumes after the inserted value, so a value that held the variable's own text
    // could not make the loop run forever.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  };
  // The braces may already be percent-encoded in the address, so both spellings are replaced.
  for (const auto& [name, value] : vars) replace_all("%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : vars) replace_all("{{" + std::string(name) + "}}", value);
  return s;
}

namespace {
// Separates a body that is not JSON, which ends the check, from JSON that is not a valid manifest,
// after which the next endpoint is tried.
bool is_json(std::string_view body) {
  Reader r(body);
  return r.skip_value() && r.finish();
}
}  // namespace

// Asks the endpoints in order and stops at the first valid manifest, even when its version is not
// newer. An empty optional means there is nothing to install. Of several failures the last
// recorded one is reported.
tl::expected<std::optional<PendingUpdate>, UpdateError> run_update_check(const UpdaterConfig& config,
                                                                         const std::vector<Url>& endpoints) {
  auto running = parse_version(config.current_version);
  if (!running) return tl::unexpected(UpdateError{Kind::other, running.error()});
  std::optional<UpdateError> last_failure;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : endpoints) {
    auto url = parse_url(substitute_endpoint_variables(endpoint.text, config.current_version));
    if (!url) return tl::unexpected(UpdateError{Kind::other, "the endpoint is no longer a valid URL"});
    auto answer = http_get_checked(*url, "application/json", config.check_timeout, config.max_manifest_bytes, {});
    if (!answer) {
      // A transport failure may be particular to this server, so the next one is tried. Other
      // kinds, such as a refused redirect or an oversized answer, end the check at once.
      if (answer.error().kind != Kind::http) return tl::unexpected(answer.error());
      last_failure = answer.error();
      continue;
    }
    // Status 204 is the server's word that no update exists, so the remaining endpoints are not
    // asked.
    if (answer->status == 204) return std::optional<PendingUpdate>{};
    // Records no failure: when every endpoint answers 404, the result is no_release, while an
    // earlier connection failure remains the one reported.
    if (answer->status < 200 || answer->status > 299) continue;
    if (!is_json(answer->body)) return tl::unexpected(UpdateError{Kind::http, "the answer is not JSON"});
    auto parsed = parse_manifest(answer->body);
    if (!parsed) {
      last_failure = UpdateError{Kind::other, parsed.error()};
      continue;
    }
    manifest = std::move(*parsed);
    // A valid manifest cancels the failures of the endpoints before it; otherwise the test after
    // the loop would still report them.
    last_failure.reset();
    break;
  }
  if (last_failure) return tl::unexpected(*last_failure);
  if (!manifest) return tl::unexpected(UpdateError{Kind::no_release, "no release"});
  if (!release_is_newer(*running, manifest->version)) return std::optional<PendingUpdate>{};
  PendingUpdate update;
  update.version = manifest->version.text();
  update.notes = manifest->notes;
  update.pub_date = manifest->pub_date;
  if (manifest->has_platforms) {
    const PlatformEntry* found = nullptr;
    // The outer loop runs over the keys, so the more specific name wins wherever it stands in the
    // manifest. The pointer stays valid because the manifest is not changed while it is in use.
    for (std::string_view key : {"windows-x86_64-nsis", "windows-x86_64"}) {
      for (const auto& [name, entry] : manifest->platforms) {
        if (!found && name == key) found = &entry;
      }
    }
    if (!found) return tl::unexpected(UpdateError{Kind::platform_not_found, "platform not found"});
    update.download_url = found->url;
    update.signature = found->signature;
  } else {
    update.download_url = *manifest->url;
    update.signature = *manifest->signature;
  }
  return std::optional<PendingUpdate>{std::move(update)};
}

// Built on the first call and shared from then on. Its version is the one compared with releases,
// while app_info shows kAppVersion from app/status_commands.hpp, so the two texts must change
// together.
const UpdaterConfig& default_updater_config() {
  static const UpdaterConfig config = [] {
    UpdaterConfig c;
    c.current_version = "0.1.5";
    c.endpoints = {std::string(UPDATE_ENDPOINT)};
    c.public_key = std::string(UPDATE_PUBLIC_KEY);
    return c;
  }();
  return config;
}

// ---- the commands' bodies -----------------------------------------------------------------

namespace {

void json_text(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void json_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json_text(out, *s);
  } else {
    out += "null";
  }
}

// The first n Unicode scalar values.
std::string first_chars(const std::string& s, std::size_t n) {
  // Steps over one lead byte, then over its continuation bytes, which have the form 10xxxxxx, so
  // the cut falls between characters. The two bytes C3 A9 count as one.
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

constexpr std::string_view poisoned = "poisoned lock: another task failed inside";
constexpr std::string_view wallet_open_text =
    "Un wallet est ouvert : verrouillez-le d'abord (vos fichiers sont déjà enregistrés), puis relancez la mise à jour.";

}  // namespace

// Writes the object by hand in a fixed key order. Absent values appear as null, so the reader
// finds the same keys whether or not an update is available.
std::string serialize_update_info(const UpdateInfo& i) {
  std::string o = "{\"available\":";
  o += i.available ? "true" : "false";
  o += ",\"current_version\":";
  json_text(o, i.current_version);
  o += ",\"version\":";
  json_optional(o, i.version);
  o += ",\"notes\":";
  json_optional(o, i.notes);
  o += ",\"date\":";
  json_optional(o, i.date);
  o += ",\"auto_install\":";
  o += i.auto_install ? "true" : "false";
  o += ",\"wallet_open\":";
  o += i.wallet_open ? "true" : "false";
  o += ",\"source\":";
  json_text(o, i.source);
  o += "}";
  return o;
}

// The requests run before a lock on the pending slot is taken, so a slow server does not hold up
// an install that reads it. A failed check returns early and leaves an earlier pending update in
// place.
Result<UpdateInfo> check_for_update(const UpdaterConfig& config, UpdateHost& host, UpdateState& state) {
  std::string endpoint_setting;
  bool auto_install = true;
  if (auto s = host.update_settings()) {
    endpoint_setting = s->first;
    // When the settings cannot be read, or hold no choice, automatic installation counts as on.
    auto_install = s->second.value_or(true);
  }
  auto endpoints = resolve_update_endpoints(host.env_override(), endpoint_setting, config.endpoints);
  if (!endpoints) return platform::fail(endpoints.error());
  auto outcome = run_update_check(config, endpoints->urls);
  if (!outcome) return platform::fail(map_update_error(outcome.error()));

  UpdateInfo info;
  info.current_version = config.current_version;
  info.auto_install = auto_install;
  info.wallet_open = host.wallet_is_open();
  info.source = endpoints->source;
  if (!*outcome) {
    std::lock_guard lock(state.pending.mutex);
    // A check that finds nothing newer empties the slot, so a later install cannot use an older
    // find.
    if (!state.pending.poisoned) state.pending.value.reset();
    return info;
  }
  const PendingUpdate& update = **outcome;
  // The download address is checked before the update becomes pending, so one with a refused
  // scheme is neither shown as available nor stored.
  auto download = parse_url(update.download_url);
  if (!download) return platform::fail(map_update_error({Kind::other, "invalid download URL"}));
  if (auto ok = check_update_url_scheme(*download); !ok) return platform::fail("Mise à jour ignorée. " + ok.error());
  info.available = true;
  info.version = update.version;
  // The limit applies to the notes shown; the pending update keeps the full text.
  if (update.notes) info.notes = first_chars(*update.notes, 2000);
  info.date = release_date(update.pub_date);
  {
    std::lock_guard lock(state.pending.mutex);
    if (!state.pending.poisoned) state.pending.value = update;
  }
  return info;
}

namespace {

std::string progress_payload(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // Keys in alphabetical order, as the page's other free-form payloads.
  std::string o = "{\"downloaded\":" + std::to_string(downloaded) + ",\"phase\":\"" + std::string(phase) + "\",\"total\":";
  o += total ? std::to_string(*total) : "null";
  return o + "}";
}

// The update file in a private folder of its own (0700), written as it arrives and hashed on the
// way, so that a large file never sits whole in memory. The folder goes with the object unless the
// installer was started from it.
class UpdateDownload {
 public:
  UpdateDownload() = default;
  // Not copyable: the destructor removes the folder, and a copy would remove it under the other
  // object.
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;
  ~UpdateDownload() {
    // The file is let go before its folder is removed. The removal uses an error code, so the
    // destructor does not throw.
    out_ = platform::WriteFile();
    if (!folder_.empty() && !keep_) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }

  std::optional<std::string> open() {
    // Only an absolute folder: the installer is started by its path, never one found from the current folder.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/nimbowallet-update-XXXXXX";
    // mkdtemp writes the unique name over the X letters in place, hence the mutable string. The
    // folder is recorded after success, so a failed call leaves the destructor nothing to remove.
    if (::mkdtemp(pattern.data()) == nullptr) return platform::system_error_text(errno);
    folder_ = pattern;
    file_ = folder_ / "nimbowallet-update.download";
    auto out = platform::create_new_file(file_, platform::FileAccess::owner_only);
    if (!out) return out.error();
    out_ = std::move(*out);
    return std::nullopt;
  }
  // Writes a piece, then hashes and counts the same bytes, so the digest and the size describe
  // what went to the file. An error text returned here ends the transfer through BodySink.
  std::optional<std::string> append(const char* data, std::size_t len) {
    auto piece = std::span(reinterpret_cast<const std::uint8_t*>(data), len);
    if (auto ok = out_.write_all(piece); !ok) return ok.error();
    hash_.update(piece);
    size_ += len;
    return std::nullopt;
  }
  std::optional<std::string> finish() {
    // The list runs sync and then close before the loop looks at either result, so the file is
    // closed even when the sync fails.
    for (auto step : {out_.sync(), out_.close()}) {
      if (!step) return step.error();
    }
    // digest() holds the hash of the file from this point on, so finish() must succeed before a
    // prehashed signature is checked.
    digest_ = hash_.finish();
    return std::nullopt;
  }

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }
  std::uint64_t size() const { return size_; }
  const std::array<std::uint8_t, 64>& digest() const { return digest_; }
  // Called once the installer is running; from then on the destructor leaves the folder alone.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path folder_, file_;
  platform::WriteFile out_;
  MinisignPrehash hash_;
  std::uint64_t size_ = 0;
  std::array<std::uint8_t, 64> digest_{};
  bool keep_ = false;
};

using SignatureCheck = std::function<Result<void>(const MinisignPublicKey&, const MinisignSignature&)>;

// Takes the way of checking as a parameter, so the same rules serve the check by digest and the
// one by file. After the signature passes, the version in its trusted comment must match the
// manifest: a file signed for 1.0.0 but listed as 1.2.0 is refused.
tl::expected<void, UpdateError> verify_update(const UpdaterConfig& config, const PendingUpdate& update,
                                              const SignatureCheck& check) {
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return tl::unexpected(UpdateError{Kind::signature, key.error()});
  auto sig = parse_minisign_signature(update.signature);
  if (!sig) return tl::unexpected(UpdateError{Kind::signature, sig.error()});
  if (auto ok = check(*key, *sig); !ok) return tl::unexpected(UpdateError{Kind::signature, ok.error()});
  auto signed_v = signed_version(sig->trusted_comment);
  if (!signed_v) return tl::unexpected(UpdateError{Kind::other, "the signature does not name a version"});
  auto a = parse_version(*signed_v), b = parse_version(update.version);
  // Compares as versions when both parse, so "v1.2.0" equals "1.2.0"; otherwise the texts must be
  // identical.
  bool same = a && b ? compare_versions(*a, *b) == 0 : *signed_v == update.version;
  if (!same) {
    return tl::unexpected(UpdateError{Kind::other, "the signature is for version " + *signed_v + ", not " + update.version});
  }
  return {};
}

struct InstallerRange {
  std::uint64_t offset = 0, size = 0;
};
// Reads exactly `n` bytes at `offset`.
using ReadAt = std::function<bool(std::uint64_t offset, char* out, std::size_t n)>;

// Where the installer lies in the verified file: the whole file, or the one installer of a tar archive.
Result<InstallerRange> locate_installer(const ReadAt& read, std::uint64_t total) {
  // Looks at no more than four bytes, and fewer when the range is shorter, so an empty or tiny
  // entry is not recognised instead of being read past its end.
  auto recognised = [&](std::uint64_t offset, std::uint64_t size) {
    char head[4] = {};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    if (!read(offset, head, n)) return false;
    std::string_view b(head, n);
    // The ELF mark is written as two literals because E is a hexadecimal digit and would otherwise
    // join the \x7f escape.
    return b.rfind("#!", 0) == 0 || b.rfind("\x7f" "ELF", 0) == 0 || b.rfind("MZ", 0) == 0;
  };
  std::string first(512, '\0');
  // A tar archive of this kind carries "ustar" at byte 257 of its first 512-byte header; a file
  // without it is taken as the installer itself.
  if (total >= 512 && read(0, first.data(), 512) && first.compare(257, 5, "ustar") == 0) {
    std::optional<InstallerRange> found;
    std::uint64_t at = 0;
    std::string header(512, '\0');
    while (at + 512 <= total) {
      if (!read(at, header.data(), 512)) return platform::fail("the archive cannot be read");
      std::string_view h(header);
      // A header block of NUL bytes ends the archive.
      if (h.find_first_not_of('\0') == std::string_view::npos) break;
      auto field = [&](std::size_t off, std::size_t len) {
        auto f = h.substr(off, len);
        // Header fields have fixed widths and are cut at their first NUL; a full field has none
        // and is used whole.
        return std::string(f.substr(0, f.find('\0')));
      };
      std::string name = field(0, 100);
      std::string prefix = field(345, 155);
      // Long paths are split in the header, so the prefix is put back before the name is judged.
      if (!prefix.empty()) name = prefix + "/" + name;
      std::uint64_t size = 0;
      // The size is octal text: "00000001750" gives 1000. Other characters are skipped, and twelve
      // digits make 36 bits at most, which fits.
      for (char c : field(124, 12)) {
        if (c >= '0' && c <= '7') size = size * 8 + static_cast<std::uint64_t>(c - '0');
      }
      bool bad = name.empty() || name[0] == '/' || name.find('\\') != std::string::npos;
      // Goes through the parts between slashes, so "a/../b" is refused while "a..b" passes. One
      // bad name fails the archive, even on an entry that is not the installer.
      for (std::size_t s = 0; !bad;) {
        auto slash = name.find('/', s);
        if (name.substr(s, slash == std::string::npos ? std::string::npos : slash - s) == "..") bad = true;
        if (slash == std::string::npos) break;
        s = slash + 1;
      }
      if (bad) return platform::fail("the archive holds an entry outside its folder: " + name);
      const char type = h[156];
      // The loop condition guarantees at + 512 <= total, so the subtraction cannot wrap. The test
      // also keeps the advance below within reach of the file's real length.
      if (size > total - at - 512) return platform::fail("the archive is truncated");
      // Type '0' or NUL marks a regular file; folders, links and other entries are passed over.
      if ((type == '0' || type == '\0') && recognised(at + 512, size)) {
        // With two candidates there is no rule to choose between them, so the archive is refused
        // and the scan has to go on to its end.
        if (found) return platform::fail("the archive holds more than one installer");
        found = InstallerRange{at + 512, size};
      }
      // Skips the header and the data, rounded up to whole blocks: a size of 1000 takes two
      // blocks, so the step is 512 + 1024 = 1536.
      at += 512 + (size + 511) / 512 * 512;
    }
    if (!found) return platform::fail("the archive holds no installer");
    return *found;
  }
  if (!recognised(0, total)) return platform::fail("the downloaded file is not an installer");
  return InstallerRange{0, total};
}

// Puts the installer beside the download (the file itself, or its entry copied out of the archive)
// and starts it.
tl::expected<void, UpdateError> launch_installer(const UpdaterConfig& config, UpdateDownload& download) {
  auto failure = [](std::string text) { return tl::unexpected(UpdateError{Kind::other, std::move(text)}); };
  // O_NOFOLLOW refuses a symbolic link in place of the download. The descriptor keeps reading the
  // same file even after the rename or removal below.
  const int fd = ::open(download.file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failure(platform::system_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // pread may return fewer bytes than asked, so it is repeated until n bytes are in. An
  // interrupted call is retried; the end of the file before that counts as a failure.
  ReadAt read = [fd](std::uint64_t offset, char* out, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got, n -= static_cast<std::size_t>(got), offset += static_cast<std::uint64_t>(got);
    }
    return true;
  };
  auto range = locate_installer(read, download.size());
  if (!range) return failure(range.error());
  const std::filesystem::path path = download.folder() / "nimbowallet-setup";
  // When the whole download is the installer, a rename within the folder replaces the copy.
  if (range->offset == 0 && range->size == download.size()) {
    if (::rename(download.file().c_str(), path.c_str()) != 0) return failure(platform::system_error_text(errno));
  } else {
    auto file = platform::create_new_file(path, platform::FileAccess::owner_only);
    if (!file) return failure(file.error());
    // Copies through a buffer of 1 MiB, so memory use does not grow with the installer.
    std::string piece(std::size_t{1} << 20, '\0');
    for (std::uint64_t at = 0; at < range->size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), range->size - at));
      if (!read(range->offset + at, piece.data(), n)) return failure("the archive cannot be read");
      if (auto ok = file->write_all(std::string_view(piece.data(), n)); !ok) return failure(ok.error());
      at += n;
    }
    // Both steps run before either result is tested. The file must be closed for writing before it
    // is started, since Linux refuses to execute a file still open for writing.
    for (auto step : {file->sync(), file->close()}) {
      if (!step) return failure(step.error());
    }
    platform::remove_file(download.file());
  }
  // The owner needs the execute permission for the start below; group and others get none.
  if (::chmod(path.c_str(), 0700) != 0) return failure(platform::system_error_text(errno));
  auto pid = platform::spawn_detached(path, config.installer_args);
  if (!pid) return failure("the installer cannot be started: " + pid.error());
  download.keep();  // the installer runs from this folder
  return {};
}

}  // namespace

// Applies the search of locate_installer to bytes in memory and returns a copy of the range found.
Result<std::string> extract_installer(const std::string& verified) {
  ReadAt read = [&](std::uint64_t offset, char* out, std::size_t n) {
    // The offset is tested first, so the subtraction after it cannot wrap.
    if (offset > verified.size() || n > verified.size() - offset) return false;
    std::memcpy(out, verified.data() + offset, n);
    return true;
  };
  auto range = locate_installer(read, verified.size());
  if (!range) return platform::fail(range.error());
  return verified.substr(range->offset, range->size);
}

// Runs the whole install and returns after asking the host to exit, or with a message for the
// user. Closing the wallet first is the caller's task: it is tested at the start and again after
// the download.
Result<void> update_install(const UpdaterConfig& config, UpdateHost& host, UpdateState& state) {
  if (host.wallet_is_open()) return platform::fail(std::string(wallet_open_text));
  PendingUpdate update;
  {
    std::lock_guard lock(state.pending.mutex);
    if (state.pending.poisoned) return platform::fail(std::string(poisoned));
    if (!state.pending.value) return platform::fail("Aucune mise à jour en attente : relancez la vérification.");
    // Works on a copy, so a check that replaces or empties the slot during the download does not
    // change what is verified.
    update = *state.pending.value;
  }
  // Tested before the installing flag is set, as these returns do not go through failed() and
  // would leave the flag on.
  auto url = parse_url(update.download_url);
  if (!url) return platform::fail(map_update_error({Kind::other, "invalid download URL"}));
  if (auto ok = check_update_url_scheme(*url); !ok) return ok;
  {
    // The flag is tested and set under one lock, so of two simultaneous calls one goes on and the
    // other is refused.
    std::lock_guard lock(state.installing.mutex);
    if (state.installing.poisoned) return platform::fail(std::string(poisoned));
    if (state.installing.value) return platform::fail("Mise à jour déjà en cours.");
    state.installing.value = true;
  }
  // Clears the installing flag and builds the error. Failures after the flag is set must return
  // through here, or later installs would be refused as already running.
  auto failed = [&](std::string message) -> Result<void> {
    std::lock_guard lock(state.installing.mutex);
    if (!state.installing.poisoned) state.installing.value = false;
    return platform::fail(std::move(message));
  };

  UpdateDownload download;  // removed with its folder on every failure below
  if (auto error = download.open()) return failed(map_update_error({Kind::other, *error}));
  std::uint64_t downloaded = 0;
  // Set one second back so that the first piece passes the 150 ms test and the page sees progress
  // at once.
  auto last_event = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto on_chunk = [&](std::size_t len, std::optional<std::uint64_t> total) {
    downloaded += len;
    auto now = std::chrono::steady_clock::now();
    if (now - last_event >= std::chrono::milliseconds(150)) {
      last_event = now;
      host.emit("update_progress", progress_payload("download", downloaded, total));
    }
  };
  BodySink sink = [&](const char* data, std::size_t len) { return download.append(data, len); };
  auto answer = http_get_checked(*url, "application/octet-stream", config.download_timeout,
                                 config.max_download_bytes, on_chunk, sink);
  if (!answer) return failed(map_update_error(answer.error()));
  // The body of such an answer went to memory and not to the download file, because on_data gives
  // the sink 2xx bodies alone.
  if (answer->status < 200 || answer->status > 299) {
    return failed(map_update_error({Kind::download, "status " + std::to_string(answer->status)}));
  }
  if (auto error = download.finish()) return failed(map_update_error({Kind::other, *error}));
  // A prehashed signature is checked against the digest computed during the download, which saves
  // reading the file again; the other kind needs the file itself.
  auto first_check = [&](const MinisignPublicKey& key, const MinisignSignature& sig) {
    return sig.prehashed ? verify_minisign_prehashed(key, sig, download.digest())
                         : verify_minisign_file(key, sig, download.file());
  };
  if (auto ok = verify_update(config, update, first_check); !ok) return failed(map_update_error(ok.error()));
  host.emit("update_progress", progress_payload("verified", download.size(), download.size()));
  // Tested again because the user may have opened a wallet during the download, and the exit below
  // would cut it off.
  if (host.wallet_is_open()) return failed(std::string(wallet_open_text));
  host.emit("update_progress", "{\"phase\":\"install\"}");
  // The install step checks the signature once more, on the file it is about to start from.
  auto from_disk = [&](const MinisignPublicKey& key, const MinisignSignature& sig) {
    return verify_minisign_file(key, sig, download.file());
  };
  if (auto ok = verify_update(config, update, from_disk); !ok) return failed(map_update_error(ok.error()));
  if (auto ok = launch_installer(config, download); !ok) return failed(map_update_error(ok.error()));
  // Reached with the installer already running. The installing flag stays set, so no second
  // install can begin while the program ends.
  host.exit_program();
  return {};
}

// Emits the event at most once in 120 seconds, however often it is called. The time is recorded
// under the lock and the event is sent after its release, so the host's handler does not run while
// the mutex is held.
void update_due_tick(UpdateHost& host, UpdateState& state, std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(state.last_due.mutex);
    if (state.last_due.poisoned) return;
    if (now - state.last_due.value < std::chrono::seconds(120)) return;
    state.last_due.value = now;
  }
  host.emit("update_due", "null");
}

}  // namespace nimbo
