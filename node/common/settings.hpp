// The node program's settings: the environment read once at start-up into one process-wide value
// (switches, ports, bind addresses, peer lists and limits, chain reset, data directory), the switch
// and number rules behind it, the files inside the data directory and the preparation of that directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace corvane {

// A variable's value; nothing when it is unset or not valid UTF-8 (which counts as unset).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
EnvLookup process_env();

// Strict switch: on only for "1", "yes", "true" (ASCII case-insensitive, whole value, no trimming).
bool strict_switch(std::optional<std::string_view> value);
// Web switch: off only for "0", "no", "false" (same comparison); on when unset.
bool web_switch(std::optional<std::string_view> value);
// Mesh and port-mapping switches: off for "0", "no", "off", "false" once surrounding white space is
// trimmed, on for anything else (an empty or blank value included); `fallback` when unset.
bool parse_env_flag(std::optional<std::string_view> value, bool fallback);
// A mesh switch: `name` read from `env` through parse_env_flag; `fallback` when unset.
bool env_bool_or(const EnvLookup& env, const char* name, bool fallback);
// An optional single "+", then ASCII digits worth at most `max`; anything else gives nothing.
std::optional<std::uint64_t> parse_plus_digits(std::string_view text, std::uint64_t max);
// An optional single "+", then ASCII digits worth at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The IPv4 or IPv6 literal once surrounding white space is trimmed, in its canonical text.
std::optional<std::string> parse_ip_literal(std::string_view text);
// Split on ",", items trimmed, empty items dropped, order kept.
std::vector<std::string> split_peer_list(std::string_view text);
// An optional single "+", then ASCII digits that fit in 64 bits; unset, anything else or 0 gives `fallback`.
std::size_t parse_count_or(std::optional<std::string_view> value, std::size_t fallback);

struct NodeSettings {
  std::filesystem::path data_dir = "./data";
  bool server_mode = false;
  bool no_node = false;
  bool debug = false;
  bool web_enabled = true;
  bool reset_chain = false;
  bool upnp = false;
  std::optional<std::string> external_addr;  // ZEPHYRIUM_EXTERNAL_ADDR, as given
  std::string bind = "0.0.0.0";              // ZEPHYRIUM_BIND, as given; the embedded node's listener
  std::uint16_t p2p_port = 8001;
  std::optional<std::uint16_t> port_env;      // PORT
  std::optional<std::uint16_t> web_port_env;  // ZEPHYRIUM_WEB_PORT
  std::string web_bind = "127.0.0.1";
  // ZEPHYRIUM_WEB_TRUSTED_PROXIES: the reverse proxies (IP literals, canonical text) whose
  // forwarding headers the faucet believes; empty, every client is known by its own address.
  std::vector<std::string> web_trusted_proxies;
  std::vector<std::string> bootstrap_peers;
  std::vector<std::string> seeds;  // ZEPHYRIUM_SEEDS as a list
  bool seeds_given = false;        // ZEPHYRIUM_SEEDS set and not blank
  std::size_t max_peers = 50;
  std::size_t target_outbound = 8;
  // The mesh relay: ZEPHYRIUM_MESH (on by default), the network identifier's override
  // ZEPHYRIUM_GENESIS as given, and ZEPHYRIUM_MESH_ANNOUNCE_LOCAL (off by default).
  bool mesh = true;
  std::optional<std::string> genesis;
  bool mesh_announce_local = false;
  // Peer discovery over the DHT: ZEPHYRIUM_DHT (on by default), ZEPHYRIUM_DHT_PORT (the DHT node's
  // own choice when unset or invalid), ZEPHYRIUM_DHT_ANNOUNCE and ZEPHYRIUM_DHT_FORCE_ANNOUNCE (off
  // by default), ZEPHYRIUM_DHT_LOOKUP_SECS as given (its rule belongs to the DHT task).
  bool dht = true;
  std::optional<std::uint16_t> dht_port;
  bool dht_announce = false;
  bool dht_force_announce = false;
  std::optional<std::string> dht_lookup_secs;
  // Test-only: ZEPHYRIUM_TEST_DHT_BOOTSTRAP, "host:port" DHT nodes that replace the DHT's own
  // bootstrap routers, so that test nodes find each other on 127.0.0.1 and nowhere else.
  std::vector<std::string> test_dht_bootstrap;
  // ZEPHYRIUM_FAUCET_SEED: a secret, never printed.
  std::optional<std::string> faucet_seed;
  // Test-only overrides of the peer side's limits, so that tests of them stay short:
  // ZEPHYRIUM_TEST_INBOUND_PER_ADDR (inbound connections one address may hold; also lifts the
  // group limit to at least that), ZEPHYRIUM_TEST_FRAME_READ_MS and ZEPHYRIUM_TEST_ANSWER_WRITE_MS
  // (the inbound read and answer-write deadlines).
  std::optional<std::size_t> test_inbound_per_addr;
  std::optional<std::uint64_t> test_frame_read_ms;
  std::optional<std::uint64_t> test_answer_write_ms;
};

// `args` are the process arguments, program name first ("--no-node" anywhere sets no_node).
NodeSettings read_node_settings(const EnvLookup& env, const std::vector<std::string>& args);

// The settings in force. The program installs them once, before its first thread starts, so that
// nothing reads or writes the environment while threads run. A process that installed none (a
// unit test, a library user) gets the environment read afresh at every call.
std::shared_ptr<const NodeSettings> node_settings();
// Installs process-wide settings (nullptr goes back to reading the environment); returns the
// value it replaces.
std::shared_ptr<const NodeSettings> install_node_settings(std::shared_ptr<const NodeSettings> settings);

// PORT, else ZEPHYRIUM_WEB_PORT, each only when it differs from the peer port; else 8080.
// Equal to the peer port only when that is 8080 and neither variable gave another port.
std::uint16_t choose_web_port(const NodeSettings& settings);
std::string web_port_conflict_text(std::uint16_t web_port, std::uint16_t p2p_port);

std::filesystem::path chain_state_path(const NodeSettings& s);
std::filesystem::path blocks_file_path(const NodeSettings& s);

// The same, from the settings in force, for the chain and network code that has no settings value
// in hand. data_dir() creates nothing.
std::filesystem::path data_dir();
std::filesystem::path chain_state_path();
std::filesystem::path blocks_file_path();
// ZEPHYRIUM_DEBUG is on by the strict switch rule.
bool debug_enabled();
std::filesystem::path instance_lock_path(const NodeSettings& s);
// "wallet_" + the first 20 characters of the address + ".zphr" in the data directory.
std::string wallet_file_path(const NodeSettings& s, std::string_view address);

// Creates the data directory with its parents when its metadata cannot be read, and says so
// ("[config] created data dir: {}"); an existing one is left as it is.
Result<void> prepare_data_dir(const std::filesystem::path& dir);
// Whether a file can be written in the data folder; the system's text when not.
Result<void> check_data_dir_writable(const std::filesystem::path& dir);

// With RESET_CHAIN on, removes the block store and then the chain-state file, one line each;
// a failure is reported and start-up goes on. Returns the printed lines.
std::vector<std::string> reset_chain_files(const NodeSettings& s);

// The activity log's process-wide settings, fixed by the first call.
struct ActivityLogSettings {
  std::string file_name;
  bool echo_all = false;
};
void activity_log_init(bool echo_all);
std::optional<ActivityLogSettings> activity_log_settings();

}  // namespace corvane
