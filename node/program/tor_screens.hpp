// The wallet menu's "Tor" screens: a simulation of an onion-routing circuit (a fixed relay list,
// three hops drawn from it, a status box). Nothing is connected or routed through it.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct TorRelay {
  std::string name;
  std::string address;  // host:port
  bool is_exit = false;
};

struct TorCircuit {
  std::vector<TorRelay> hops;
  std::string id;  // "circuit_" and 16 lowercase hex digits
};

struct TorNetwork {
  std::vector<TorRelay> relays;
  std::optional<TorCircuit> circuit;
  bool connected = false;
};

TorNetwork tor_default_relays();

// Random numbers for the draw; the system's random source unless a test gives its own.
using TorRandom = std::function<std::uint64_t()>;
TorRandom tor_system_random();

// Three distinct relays in random order, the last one the exit; nothing with fewer than three.
// `printed` receives the lines it prints.
std::optional<TorCircuit> tor_build_circuit(const std::vector<TorRelay>& relays, std::string& printed,
                                            const TorRandom& random = tor_system_random());
std::string tor_status_text(const TorNetwork& network);

// The same on standard output.
std::optional<TorCircuit> tor_build_circuit(const std::vector<TorRelay>& relays);
void tor_status(const TorNetwork& network);

}  // namespace corvane
