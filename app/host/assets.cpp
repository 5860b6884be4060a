/*
 * Answers a page request from a table of compressed files. The request path is cleaned and a few
 * file names are tried in turn; lookup finds the entry and decompresses it, and the content type
 * follows from the name that answered. When that type is HTML, the page's digests are gathered and
 * merged into the configured policy text. A file that fails to decompress is treated like a
 * missing one, so the next name is tried.
 */
#include "app/host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace nimbo {

AssetBundle::AssetBundle(std::vector<EmbeddedAsset> assets, std::vector<PolicyHash> global,
                         std::map<std::string, std::vector<PolicyHash>, std::less<>> pages)
    : assets_(std::move(assets)), global_(std::move(global)), pages_(std::move(pages)) {}

std::optional<std::string> AssetBundle::lookup(std::string_view path) const {
  for (const auto& a : assets_)
    if (a.path == path) return brotli_decode(a.data);
  return std::nullopt;
}

std::vector<PolicyHash> AssetBundle::page_hashes(std::string_view page) const {
  std::vector<PolicyHash> out = global_;
  // A page without an entry gets the global digests alone.
  if (auto it = pages_.find(page); it != pages_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  uint8_t buf[16384];
  for (;;) {
    // The same 16384-byte buffer is refilled from its start each round; what avail_out no longer
    // counts was written, and next_in and avail_in carry the input position into the next round.
    uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    const auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    // Bytes left over after the end of the stream make the whole input invalid.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the stream ends before its last block
  }
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The extension of the last path segment, or nothing.
std::optional<std::string> extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot is part of the name: /.hidden has no extension, while /a.b/main.JS gives js.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return lower(name.substr(dot + 1));
}

bool starts(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8 check (no overlongs, no surrogates).
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a stray continuation byte or a lead beyond the
    // four-byte form. E2 80 94 gives n 3, and cp goes 0x2, 0x80, 0x2014.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Each length has a smallest value, so C0 AF, which would give 0x2F in two bytes, is refused.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Percent-decoding; a text whose decoded bytes are not UTF-8 is kept as sent.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present, or the percent sign is copied as it is. The output is not
    // decoded again: %2541 becomes %41.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex_digit(s[i + 1]), l = hex_digit(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return valid_utf8(out) ? out : std::string(s);
}

}  // namespace

std::string content_type_for(std::string_view path, std::string_view content) {
  const auto ext = extension(path);
  if (ext) {
    if (*ext == "js") return "text/javascript";
    if (*ext == "css") return "text/css";
    if (*ext == "html") return "text/html";
    if (*ext == "svg") return "image/svg+xml";
  }
  if (starts(content, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(content, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(content, "GIF87a") || starts(content, "GIF89a")) return "image/gif";
  // With neither a listed extension nor a known signature, a name with some extension counts as
  // HTML and so gets the policy too; a name without one is plain bytes.
  return ext ? "text/html" : "application/octet-stream";
}

std::string complete_policy(std::string_view policy, const std::vector<PolicyHash>& hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  // After the last part start becomes size + 1, which ends the loop. Empty parts, as after a
  // trailing semicolon, have no name and are dropped.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    Directive d;
    std::string_view part = policy.substr(start, end - start);
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) {
        if (d.name.empty()) d.name = std::string(part.substr(i, j - i));
        else d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    if (!d.name.empty()) directives.push_back(std::move(d));
    start = end + 1;
  }
  const auto add = [&](std::string_view name, PolicyHash::Kind kind) {
    std::vector<std::string> received;
    for (const auto& h : hashes)
      if (h.kind == kind) received.push_back(h.source);
    // Without digests of this kind the directive stays as configured, and a missing one is not
    // created.
    if (received.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      // Once present, the directive no longer falls back to default-src in the browser, hence the
      // 'self' put in below. The push may move the vector's storage, so the iterator is taken
      // anew.
      directives.push_back({std::string(name), {}});
      it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
      it->sources.insert(it->sources.begin(), "'self'");
    it->sources.insert(it->sources.end(), received.begin(), received.end());
  };
  add("script-src", PolicyHash::Kind::script);
  // Browsers ignore 'unsafe-inline' in a directive that lists a digest, so a single style digest
  // changes which inline styles the page may use.
  add("style-src", PolicyHash::Kind::style);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

AssetAnswer answer_request(const AssetBundle& bundle, std::string_view request_path, std::string_view policy) {
  std::string_view raw = request_path;
  // Cut before decoding, so an encoded %3F stays part of the file name.
  if (const auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  AssetAnswer answer;
  // For /send the order is /send, /send.html, /send/index.html, /index.html; an unknown path thus
  // ends at the start page with status 200.
  for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                       std::string("/index.html")}) {
    if (auto bytes = bundle.lookup(candidate)) {
      answer.served_path = candidate;
      answer.body = std::move(*bytes);
      break;
    }
  }
  // Reached only when the start page itself cannot be found or decoded.
  if (answer.served_path.empty()) {
    answer.status = 500;
    answer.content_type = "text/plain";
    answer.body = "asset not found: " + path;
    return answer;
  }
  // Typed by the file actually served: a fall-back to the start page is HTML, whatever was asked.
  answer.content_type = content_type_for(answer.served_path, answer.body);
  // Every HTML answer carries the policy, not only those of .html paths.
  if (answer.content_type == "text/html") answer.policy = complete_policy(policy, bundle.page_hashes(answer.served_path));
  return answer;
}

}  // namespace nimbo
