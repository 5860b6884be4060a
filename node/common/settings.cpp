/*
 * Turns environment variables and the process arguments into one NodeSettings value, and derives
 * ports, file paths and start-up actions from it. read_node_settings() takes its variables through
 * an EnvLookup, so the same rules run on the real environment or on a substitute, and a value that
 * fails its rule falls back to a default or to nothing instead of stopping the program.
 * install_node_settings() puts a value in force under a mutex; node_settings() and the path
 * functions without arguments then read that one. The activity log's settings are a separate
 * value, fixed once.
 */
#include "node/common/settings.hpp"

#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "node/common/unicode_text.hpp"
#include "platform/private_file.hpp"

namespace corvane {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool any_of(std::string_view v, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (ascii_iequals(v, w)) return true;
  return false;
}

std::optional<std::uint16_t> port_of(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return parse_port(*v);
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line so that start-up messages show at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (!valid_utf8(s)) return std::nullopt;
    return s;
  };
}

bool strict_switch(std::optional<std::string_view> value) {
  return value && any_of(*value, {"1", "yes", "true"});
}

bool web_switch(std::optional<std::string_view> value) {
  return !value || !any_of(*value, {"0", "no", "false"});
}

bool parse_env_flag(std::optional<std::string_view> value, bool fallback) {
  if (!value) return fallback;
  return !any_of(trim_white_space(*value), {"0", "no", "off", "false"});
}

bool env_bool_or(const EnvLookup& env, const char* name, bool fallback) {
  // The temporary string behind the view lives until the call returns, so the rule functions may
  // look at it but must not keep it.
  return parse_env_flag(env(name), fallback);
}

std::optional<std::uint64_t> parse_plus_digits(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so that value * 10 + digit can neither pass max nor wrap.
    // With max 65535 and value 6553, digit 5 gives (65535 - 5) / 10 = 6553 and is taken, while
    // digit 6 gives 6552 and is refused. The subtraction needs a max of at least 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  auto v = parse_plus_digits(text, 65535);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::string> parse_ip_literal(std::string_view text) {
  std::string s(trim_white_space(text));
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  // The round trip through the binary form gives each address one spelling, so 0:0:0:0:0:0:0:1
  // becomes ::1. Sixteen bytes hold either family.
  if (inet_pton(AF_INET, s.c_str(), buf) == 1 && inet_ntop(AF_INET, buf, out, sizeof out)) return std::string(out);
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1 && inet_ntop(AF_INET6, buf, out, sizeof out)) return std::string(out);
  return std::nullopt;
}

std::vector<std::string> split_peer_list(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    auto comma = text.find(',');
    // At the last item comma is npos and substr takes the whole rest; "a,, b" gives a, then an
    // empty item that is dropped, then b.
    auto item = trim_white_space(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

std::size_t parse_count_or(std::optional<std::string_view> value, std::size_t fallback) {
  if (!value) return fallback;
  auto n = parse_plus_digits(*value, UINT64_MAX);
  return !n || *n == 0 ? fallback : static_cast<std::size_t>(*n);
}

NodeSettings read_node_settings(const EnvLookup& env, const std::vector<std::string>& args) {
  NodeSettings s;
  if (auto v = env("ZEPHYRIUM_DATA_DIR")) s.data_dir = *v;
  s.server_mode = strict_switch(env("ZEPHYRIUM_SERVER"));
  s.no_node = strict_switch(env("ZEPHYRIUM_NO_NODE"));
  for (const auto& a : args)
    if (a == "--no-node") s.no_node = true;
  s.debug = strict_switch(env("ZEPHYRIUM_DEBUG"));
  s.web_enabled = web_switch(env("ZEPHYRIUM_WEB"));
  s.reset_chain = strict_switch(env("RESET_CHAIN"));
  // A prohibition wins over a request; port mapping is off unless asked for.
  s.upnp = !parse_env_flag(env("ZEPHYRIUM_NO_UPNP"), false) && parse_env_flag(env("ZEPHYRIUM_UPNP"), false);
  s.external_addr = env("ZEPHYRIUM_EXTERNAL_ADDR");
  if (auto v = env("ZEPHYRIUM_BIND")) s.bind = *v;
  s.p2p_port = port_of(env("ZEPHYRIUM_P2P_PORT")).value_or(8001);
  s.port_env = port_of(env("PORT"));
  s.web_port_env = port_of(env("ZEPHYRIUM_WEB_PORT"));
  // A value that is no IP literal leaves the loopback default in place.
  if (auto v = env("ZEPHYRIUM_WEB_BIND"))
    if (auto ip = parse_ip_literal(*v)) s.web_bind = *ip;
  if (auto v = env("ZEPHYRIUM_WEB_TRUSTED_PROXIES"))
    for (const auto& item : split_peer_list(*v))
      if (auto ip = parse_ip_literal(item)) s.web_trusted_proxies.push_back(*ip);
  if (auto v = env("ZEPHYRIUM_BOOTSTRAP_PEERS")) s.bootstrap_peers = split_peer_list(*v);
  if (auto v = env("ZEPHYRIUM_SEEDS")) {
    s.seeds = split_peer_list(*v);
    // Judged from the text and not from the list: a value of "," leaves seeds empty yet counts as
    // given.
    s.seeds_given = !trim_white_space(*v).empty();
  }
  s.max_peers = parse_count_or(env("ZEPHYRIUM_MAX_PEERS"), 50);
  s.target_outbound = parse_count_or(env("ZEPHYRIUM_TARGET_OUTBOUND"), 8);
  s.mesh = env_bool_or(env, "ZEPHYRIUM_MESH", true);
  s.genesis = env("ZEPHYRIUM_GENESIS");
  s.mesh_announce_local = env_bool_or(env, "ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", false);
  s.dht = env_bool_or(env, "ZEPHYRIUM_DHT", true);
  s.dht_port = port_of(env("ZEPHYRIUM_DHT_PORT"));
  s.dht_announce = env_bool_or(env, "ZEPHYRIUM_DHT_ANNOUNCE", false);
  s.dht_force_announce = env_bool_or(env, "ZEPHYRIUM_DHT_FORCE_ANNOUNCE", false);
  s.dht_lookup_secs = env("ZEPHYRIUM_DHT_LOOKUP_SECS");
  if (auto v = env("ZEPHYRIUM_TEST_DHT_BOOTSTRAP")) s.test_dht_bootstrap = split_peer_list(*v);
  s.faucet_seed = env("ZEPHYRIUM_FAUCET_SEED");
  // Zero and unreadable values give nothing, so an override cannot set a limit of 0; the
  // UINT32_MAX bound keeps the values within 32 bits.
  auto positive = [&](const char* name) -> std::optional<std::uint64_t> {
    auto v = env(name);
    if (!v) return std::nullopt;
    auto n = parse_plus_digits(*v, UINT32_MAX);
    if (!n || *n == 0) return std::nullopt;
    return n;
  };
  if (auto n = positive("ZEPHYRIUM_TEST_INBOUND_PER_ADDR")) s.test_inbound_per_addr = static_cast<std::size_t>(*n);
  s.test_frame_read_ms = positive("ZEPHYRIUM_TEST_FRAME_READ_MS");
  s.test_answer_write_ms = positive("ZEPHYRIUM_TEST_ANSWER_WRITE_MS");
  return s;
}

namespace {
std::mutex installed_mutex;
std::shared_ptr<const NodeSettings> installed;
}  // namespace

std::shared_ptr<const NodeSettings> node_settings() {
  {
    // The lock covers only the look at the shared pointer; the environment is read outside it. The
    // returned shared_ptr keeps its value alive even after a later install replaces it.
    std::lock_guard lock(installed_mutex);
    if (installed) return installed;
  }
  return std::make_shared<const NodeSettings>(read_node_settings(process_env(), {}));
}

std::shared_ptr<const NodeSettings> install_node_settings(std::shared_ptr<const NodeSettings> settings) {
  std::lock_guard lock(installed_mutex);
  // After the swap the parameter holds the former value, which the caller can install again to
  // restore it.
  std::swap(installed, settings);
  return settings;
}

std::uint16_t choose_web_port(const NodeSettings& s) {
  // With p2p_port 8001, PORT=8001 and ZEPHYRIUM_WEB_PORT=9000, the first test fails and 9000 is
  // chosen. The final 8080 is not compared with the peer port, so a clash there is left for the
  // caller to detect.
  if (s.port_env && *s.port_env != s.p2p_port) return *s.port_env;
  if (s.web_port_env && *s.web_port_env != s.p2p_port) return *s.web_port_env;
  return 8080;
}

std::string web_port_conflict_text(std::uint16_t web_port, std::uint16_t p2p_port) {
  return "FATAL: web port " + std::to_string(web_port) + " conflicts with P2P port " + std::to_string(p2p_port) +
         ". Set PORT or ZEPHYRIUM_WEB_PORT to a different value.";
}

std::filesystem::path chain_state_path(const NodeSettings& s) { return s.data_dir / "zephyrium_chain.json"; }
std::filesystem::path blocks_file_path(const NodeSettings& s) { return s.data_dir / "zephyrium_blocks.json"; }
std::filesystem::path instance_lock_path(const NodeSettings& s) { return s.data_dir / "zephyrium.instance.lock"; }

std::string wallet_file_path(const NodeSettings& s, std::string_view address) {
  // Twenty characters, not bytes, should an address ever hold more than ASCII.
  std::size_t end = 0, chars = 0;
  // Each turn takes one lead byte and its continuation bytes (10xxxxxx), so the cut never falls
  // inside a character: 20 two-byte letters give end = 40. A shorter address is used whole.
  while (end < address.size() && chars < 20) {
    ++end;
    while (end < address.size() && (static_cast<unsigned char>(address[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  auto name = "wallet_" + std::string(address.substr(0, end)) + ".zphr";
  return (s.data_dir / name).string();
}

Result<void> prepare_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  auto st = std::filesystem::status(dir, ec);
  // A path whose status cannot be read is treated like a missing one, so the creation attempt gets
  // to report the reason.
  if (!ec && st.type() != std::filesystem::file_type::not_found) return {};
  if (auto made = platform::create_folders(dir, platform::FileAccess::standard); !made) return made;
  print_line("[config] created data dir: " + dir.string());
  return {};
}

Result<void> check_data_dir_writable(const std::filesystem::path& dir) {
  // A file made and removed again: the folder's rights, a read-only mount and a full disk all show.
  const std::filesystem::path probe = dir / (".write-check-" + std::to_string(::getpid()));
  auto file = platform::create_new_file(probe, platform::FileAccess::owner_only);
  if (!file) return fail(file.error());
  auto written = file->write_all(std::string_view("ok"));
  auto closed = file->close();
  // Removed before the results are looked at, so that a failed write does not return past the
  // removal. The close result counts too, because some write errors only show there.
  platform::remove_file(probe);
  if (!written) return written;
  return closed;
}

std::vector<std::string> reset_chain_files(const NodeSettings& s) {
  std::vector<std::string> lines;
  if (!s.reset_chain) return lines;
  lines.push_back("RESET_CHAIN=true detected: resetting chain files...");
  for (const auto& path : {blocks_file_path(s), chain_state_path(s)}) {
    std::error_code ec;
    // status() follows links, so a link whose target is gone is listed as missing and stays.
    auto st = std::filesystem::status(path, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) {
      lines.push_back("  - missing " + path.string());
      continue;
    }
    // Only a plain file goes: a directory in its place is reported, never emptied.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
      lines.push_back("  - failed to remove " + path.string() + ": " + std::make_error_code(std::errc::is_a_directory).message());
      continue;
    }
    // For a symbolic link, remove() takes the link itself and not what it points to.
    if (std::filesystem::remove(path, ec) && !ec)
      lines.push_back("  - removed " + path.string());
    else
      lines.push_back("  - failed to remove " + path.string() + ": " + ec.message());
  }
  for (const auto& l : lines) print_line(l);
  return lines;
}

namespace {
std::once_flag log_once;
std::optional<ActivityLogSettings> log_settings;
}  // namespace

void activity_log_init(bool echo_all) {
  std::call_once(log_once, [&] { log_settings = ActivityLogSettings{"zephyrium.log", echo_all}; });
}

std::optional<ActivityLogSettings> activity_log_settings() { return log_settings; }

// The path is copied out before the temporary shared_ptr is dropped; a returned reference could
// dangle when nothing is installed.
std::filesystem::path data_dir() { return node_settings()->data_dir; }
std::filesystem::path chain_state_path() { return chain_state_path(*node_settings()); }
std::filesystem::path blocks_file_path() { return blocks_file_path(*node_settings()); }
bool debug_enabled() { return node_settings()->debug; }

}  // namespace corvane
