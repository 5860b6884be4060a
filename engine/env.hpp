// The engine's process set-up: the node library's settings for a wallet that runs it in-process
// (data folder, the one node as its only seed, no node, port mapping or web site of its own), node
// addresses typed by the user, the desktop program's single-instance lock, private files and the
// byte clip that never splits a character.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"
#include "platform/result.hpp"

namespace nimbo {

using platform::Result;

// Installs the node library's settings for the engine: the settings the node program would read
// with ZEPHYRIUM_DATA_DIR = `data_dir`, ZEPHYRIUM_SEEDS = `node_addr`, ZEPHYRIUM_NO_NODE=1,
// ZEPHYRIUM_NO_UPNP=1, ZEPHYRIUM_DHT_ANNOUNCE=0 and ZEPHYRIUM_WEB=0 over the rest of the process
// environment. The environment itself is never written, so threads already running are safe.
// Then creates the data folder when missing (a failure there is ignored: later file work fails on
// its own). A folder or address text holding a NUL byte is refused and nothing is installed.
Result<void> configure_node_env(const std::filesystem::path& data_dir, std::string_view node_addr);
// Re-installs the settings in force with another node address as the only seed (the settings
// change of the backend). Same NUL rule.
Result<void> set_seeds_env(std::string_view node_addr);

// The engine's data folder: the data folder of the settings in force (ZEPHYRIUM_DATA_DIR when it
// is set and valid UTF-8, else "./data"). Creates nothing.
std::filesystem::path engine_data_dir();

// The port of "HOST:PORT": trimmed, split at the last ':', host and port non-empty, port an
// optional '+' and decimal digits worth 1 to 65535.
std::optional<std::uint16_t> parse_node_port(std::string_view text);
// True for a valid "HOST:PORT" whose host is this PC: "localhost" in any ASCII case, an IPv4
// address in 127.0.0.0/8 or the IPv6 address ::1 (brackets allowed).
bool check_node_address(std::string_view text);

// The single-instance lock: `path` (its folder created when missing) opened for reading and
// writing, never truncated, and locked exclusively; held while the handle lives. Another holder,
// in this process or another, gives "Nimbo Wallet est deja ouvert."; any other failure
// "verrou d'instance {path} : {system text}".
Result<platform::FileLock> acquire_instance_lock(const std::filesystem::path& path);

// Writes a file readable by its owner only: hidden temporary file, narrowed first, then renamed
// over `path`. The system's error on failure.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The first `n` bytes when n is 0, the length, or smaller than the length with byte n starting a
// character; otherwise the whole text.
std::string clip_to_char_boundary(std::string_view text, std::size_t n);

}  // namespace nimbo
