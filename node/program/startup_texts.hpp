// The fixed texts of the node program's start: the interactive start banner, the tokenomics box,
// and the one-line node status that the start, the `node` and `peers` commands and the wallet
// menu show.
#pragma once
#include <string>

#include "node/records/network.hpp"

namespace corvane {

inline constexpr const char* kCoinName = "Zephyrium";
inline constexpr const char* kCoinTicker = "ZPHR";
inline constexpr const char* kCoinVersion = "0.1.0";

// "🌐 Noeud P2P : port {} | {} | pairs {} (sortants {}, entrants {}) | hauteur #{} (reseau #{}) | {}".
// Peer-given texts (the mode) are shown terminal-safe.
std::string format_node_status(const NodeStatus& status);
// The box, every line ending with a line break.
std::string tokenomics_text();
void print_tokenomics();
std::string start_banner_text();

}  // namespace corvane
