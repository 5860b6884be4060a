// The page files compiled into the wallet: the Brotli-compressed asset table, the script digests
// of the content security policy, and the answer to one request of the window's app scheme
// (fall-backs to the start page, typing, the completed policy on HTML answers).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo {

struct EmbeddedAsset {
  std::string_view path;                    // "/index.html", exact and case-sensitive
  std::span<const unsigned char> data;      // one Brotli stream
};

struct PolicyHash {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string source;                       // "'sha256-…'"
};

class AssetBundle {
 public:
  AssetBundle(std::vector<EmbeddedAsset> assets, std::vector<PolicyHash> global,
              std::map<std::string, std::vector<PolicyHash>, std::less<>> pages);
  // The plain bytes, decoded afresh into a buffer of their own; nothing when the path is not in
  // the table or its stream does not decode.
  std::optional<std::string> lookup(std::string_view path) const;
  // The global digests followed by the page's own.
  std::vector<PolicyHash> page_hashes(std::string_view page) const;
  const std::vector<EmbeddedAsset>& assets() const { return assets_; }

 private:
  std::vector<EmbeddedAsset> assets_;
  std::vector<PolicyHash> global_;
  std::map<std::string, std::vector<PolicyHash>, std::less<>> pages_;
};

// The table generated from app/ui at build time.
const AssetBundle& embedded_assets();

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string served_path;                  // the table path that answered
  std::optional<std::string> policy;        // the Content-Security-Policy header
};

// Brotli decoding of one whole stream; nothing when it is not a complete valid stream.
std::optional<std::string> brotli_decode(std::span<const unsigned char> data);
// The type by extension (ASCII case ignored), then by the content's leading bytes.
std::string content_type_for(std::string_view path, std::string_view content);
// The configured policy with the digests added to script-src and style-src.
std::string complete_policy(std::string_view policy, const std::vector<PolicyHash>& hashes);
// One request path of the app scheme, answered from the bundle.
AssetAnswer answer_request(const AssetBundle& bundle, std::string_view request_path, std::string_view policy);

}  // namespace nimbo
