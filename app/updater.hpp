// Signed self-update: the update sources and their address rule, the release manifest, the version
// rule, the check over every endpoint, the download with progress and its minisign verification,
// and handing the verified installer to the system. Blocking calls: the commands run them on the
// blocking pool.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace nimbo {

using platform::Result;

// A failure of the update machinery, by kind; map_update_error gives the user's text.
struct UpdateError {
  enum class Kind { no_release, platform_not_found, http, download, signature, https_required, other };
  Kind kind = Kind::other;
  std::string detail;
};
std::string map_update_error(const UpdateError& e);

// An absolute URL as the URL parser normalises it.
struct Url {
  std::string text;    // normalised
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets
};
Result<Url> parse_url(std::string_view text);
Result<void> check_update_url_scheme(const Url& url);
Result<std::vector<Url>> parse_update_urls(std::string_view text);
std::optional<std::string> update_env_override();

struct ResolvedEndpoints {
  std::vector<Url> urls;
  std::string source;  // "env", "settings" or "config"
};
Result<ResolvedEndpoints> resolve_update_endpoints(const std::optional<std::string>& env_override,
                                                   std::string_view setting,
                                                   const std::vector<std::string>& configured);

// Semantic Versioning 2.0.0, a leading "v" removed.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
  std::string text() const;
};
Result<Version> parse_version(std::string_view text);
int compare_versions(const Version& a, const Version& b);  // precedence, then build metadata
bool release_is_newer(const Version& running, const Version& release);

struct PlatformEntry {
  std::string url;
  std::string signature;
};
struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written
  std::vector<std::pair<std::string, PlatformEntry>> platforms;
  bool has_platforms = false;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
// Strict: a key given twice ("version" and "name" count as one) is refused.
Result<Manifest> parse_manifest(std::string_view json);

// The release a check found and accepted: what the install needs.
struct PendingUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
};

// Fixed at build time, except the caps which tests lower.
struct UpdaterConfig {
  std::string current_version;
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the minisign public-key file
  std::chrono::milliseconds check_timeout{10'000};
  std::chrono::milliseconds download_timeout{600'000};
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t{512} << 20;
  std::vector<std::string> installer_args{"/P"};  // the installer's passive mode
};
const UpdaterConfig& default_updater_config();

// ---- HTTP ---------------------------------------------------------------------------------

struct HttpResult {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;
};
// One GET (certificate verification on); redirects followed by hand, each target held to the
// address rule; the body cut off with an error past `max_bytes`. on_chunk gets each piece.
Result<HttpResult> http_get(const Url& url, std::string_view accept, std::chrono::milliseconds timeout,
                            std::size_t max_bytes,
                            const std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>& on_chunk = {});

// The check over the endpoints in order. nullopt: no update.
tl::expected<std::optional<PendingUpdate>, UpdateError> run_update_check(const UpdaterConfig& config,
                                                                         const std::vector<Url>& endpoints);
// "{{current_version}}" and the other variables, encoded forms first.
std::string substitute_endpoint_variables(std::string_view url, std::string_view current_version);
// The calendar date of an RFC 3339 date-time, as written.
std::optional<std::string> release_date(const std::optional<std::string>& pub_date);

// ---- shared state and the page commands' bodies -------------------------------------------

// A value behind its own mutex with the poisoned mark of a holder that failed inside.
template <class T>
struct Locked {
  std::mutex mutex;
  bool poisoned = false;
  T value{};
};

struct UpdateState {
  Locked<std::optional<PendingUpdate>> pending;
  Locked<std::chrono::steady_clock::time_point> last_due;
  Locked<bool> installing;
  UpdateState() { last_due.value = std::chrono::steady_clock::now(); }
};

// What the commands need of the application.
struct UpdateHost {
  // update_endpoint and auto_install_choice; an error when the settings lock is poisoned.
  std::function<Result<std::pair<std::string, std::optional<bool>>>()> update_settings;
  std::function<bool()> wallet_is_open;
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
  std::function<void()> exit_program;  // ends the program with exit code 0
  std::function<std::optional<std::string>()> env_override = update_env_override;
};

struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version, notes, date;
  bool auto_install = true;
  bool wallet_open = false;
  std::string source;
};
std::string serialize_update_info(const UpdateInfo& info);

Result<UpdateInfo> check_for_update(const UpdaterConfig& config, UpdateHost& host, UpdateState& state);
// On success the program has been told to end; the value is what the page gets should it not.
Result<void> update_install(const UpdaterConfig& config, UpdateHost& host, UpdateState& state);
// Emits update_due when 120 s have passed since the last one.
void update_due_tick(UpdateHost& host, UpdateState& state,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The installer to start: the verified file itself, or the one installer of a tar archive.
// Entries with ".." or absolute names are refused.
Result<std::string> extract_installer(const std::string& verified);

}  // namespace nimbo
