/*
 * Draws a pretend three-hop circuit from a list of relays and formats it for the terminal. The
 * core functions return or append text and take their random source as a parameter, so a draw can
 * be repeated exactly; thin wrappers add the system's random source and standard output. The
 * status box reads whatever the TorNetwork holds and changes nothing in it.
 */
#include "node/program/tor_screens.hpp"

#include <cstdio>

#include "node/common/unicode_text.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Uniform in [0, n) without modulo bias.
std::size_t uniform_below(std::size_t n, const TorRandom& random) {
  // The largest multiple of n that fits, so each remainder is equally frequent below it. For n = 4
  // it is 2^64 - 4, and the top four values are drawn again. n must not be 0, and a scripted
  // source must eventually return a value below the limit.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    const std::uint64_t r = random();
    if (r < limit) return static_cast<std::size_t>(r % n);
  }
}

// Labels must come already padded to 9 characters: 2 + 9 + 2 + 44 + 1 then gives the 58 of the
// borders.
std::string boxed(std::string_view label, std::string_view value) {
  return "║  " + std::string(label) + ": " + pad_right(value, 44) + " ║\n";
}

}  // namespace

// No relay is marked as exit, since that role is given during the draw. The circuit stays empty
// and `connected` false, so the status box shows "Inactif" for this value.
TorNetwork tor_default_relays() {
  TorNetwork n;
  n.relays = {{"node_a", "relay-a.zephyrium.onion:9050", false},
              {"node_b", "relay-b.zephyrium.onion:9050", false},
              {"node_c", "relay-c.zephyrium.onion:9050", false},
              {"node_d", "relay-d.zephyrium.onion:9050", false}};
  return n;
}

TorRandom tor_system_random() {
  return [] { return platform::random_u64(); };
}

std::optional<TorCircuit> tor_build_circuit(const std::vector<TorRelay>& relays, std::string& printed,
                                            const TorRandom& random) {
  if (relays.size() < 3) {
    printed += "⚠️  Pas assez de noeuds Tor disponibles\n";
    return std::nullopt;
  }
  // Holds the indices not yet drawn; erasing each one used keeps the hops distinct. With four
  // relays, drawing k = 1 takes relay 1 and leaves {0, 2, 3}, so k = 1 again takes relay 2. At
  // least one index remains for the third hop.
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < relays.size(); ++i) left.push_back(i);
  TorCircuit c;
  for (int hop = 0; hop < 3; ++hop) {
    const std::size_t k = uniform_below(left.size(), random);
    const TorRelay& r = relays[left[k]];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
    // The exit flag comes from the position in the circuit; the flag in the relay list is ignored.
    c.hops.push_back(TorRelay{r.name, r.address, hop == 2});
  }
  char hex[17];
  // This is a further draw after those for the hops, so a scripted source needs at least four
  // values. The 16 digits and the terminating zero fill the 17-byte buffer.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
  c.id = std::string("circuit_") + hex;
  // The id has 24 characters; the first 20 show the prefix and 12 of its hex digits.
  printed += "🧅 Circuit Tor créé : " + c.id.substr(0, 20) + "\n";
  for (std::size_t i = 0; i < c.hops.size(); ++i)
    printed += "   Saut " + std::to_string(i + 1) + " (" + (c.hops[i].is_exit ? "Exit" : "Relay") +
               ") : " + c.hops[i].address + "\n";
  return c;
}

std::optional<TorCircuit> tor_build_circuit(const std::vector<TorRelay>& relays) {
  std::string printed;
  auto c = tor_build_circuit(relays, printed);
  // Printed even when no circuit was built, because the text then holds the warning about too few
  // relays.
  print(printed);
  return c;
}

std::string tor_status_text(const TorNetwork& n) {
  std::string t = "\n";
  t += "╔" + repeat("═", 58) + "╗\n";
  t += "║              🧅 ZEPHYRIUM TOR STATUS                    ║\n";
  t += "╠" + repeat("═", 58) + "╣\n";
  t += boxed("Status   ", n.connected ? "✅ Actif" : "❌ Inactif");
  t += boxed("Noeuds   ", std::to_string(n.relays.size()) + " disponibles");
  // The two circuit rows appear only when a circuit is stored, independently of the `connected`
  // flag shown above.
  if (n.circuit) {
    t += boxed("Circuit  ", n.circuit->id.substr(0, 20));
    t += boxed("Sauts    ", std::to_string(n.circuit->hops.size()) + " noeuds");
  }
  t += "╠" + repeat("═", 58) + "╣\n";
  t += "║  Protection : IP, timing, métadonnées                  ║\n";
  t += "╚" + repeat("═", 58) + "╝\n";
  return t;
}

void tor_status(const TorNetwork& network) { print(tor_status_text(network)); }

}  // namespace corvane
