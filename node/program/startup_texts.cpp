/*
 * Builds the French and English texts shown at start as UTF-8 strings. The box and the banner are
 * put together from literals, while the status line is worked out from a NodeStatus passed in.
 * Building is kept apart from output: only print_tokenomics writes to the console, and the other
 * public functions return text for their callers to print.
 */
#include "node/program/startup_texts.hpp"

#include <cstdio>

#include "node/common/unicode_text.hpp"

namespace corvane {

namespace {

// Appends whole strings because "═" takes several bytes in UTF-8, so the std::string(n, char)
// constructor cannot repeat it. A count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// The widths add up to the border: 2 blanks, 13 for the label, 2 for ": ", 28 for the value and 1
// blank make 46, the number of "═" in the box lines. Changing one width means changing another or
// the borders.
std::string value_row(std::string_view label, std::string_view value) {
  return "║  " + pad_right(label, 13) + ": " + pad_right(value, 28) + " ║\n";
}

}  // namespace

std::string format_node_status(const NodeStatus& s) {
  // Returns before any other field is read, so they may hold anything when the node is disabled.
  if (!s.enabled) return "🌐 Noeud P2P : desactive (ZEPHYRIUM_NO_NODE)";
  const std::uint64_t outbound = s.outbound.value;
  const std::uint64_t inbound = s.inbound.value;
  std::string state;
  // The order of these tests decides the text. A running sync wins even without peers; having no
  // peers wins over being behind, since the best peer height then has no live peer behind it. With
  // 2 outbound peers, local height 90 and best 100, the result is "en retard (90/100)"; at 100 or
  // above it is "synchronise".
  if (s.syncing)
    state = "⏳ synchronisation " + std::to_string(s.local_height) + "/" + std::to_string(s.best_peer_height);
  else if (outbound == 0 && inbound == 0)
    state = "🔎 recherche de pairs...";
  else if (s.local_height < s.best_peer_height)
    state = "⏳ en retard (" + std::to_string(s.local_height) + "/" + std::to_string(s.best_peer_height) + ")";
  else
    state = "✅ synchronise";
  // Two figures are raised so that the line does not contradict itself. A total of 1 with 3
  // outbound peers is shown as 3, and a local height of 120 against a best peer height of 100
  // gives a network height of 120.
  return "🌐 Noeud P2P : port " + std::to_string(s.listen_port) + " | " + terminal_safe(s.mode) + " | pairs " +
         std::to_string(std::max(s.peers_total.value, outbound)) + " (sortants " + std::to_string(outbound) +
         ", entrants " + std::to_string(inbound) + ") | hauteur #" + std::to_string(s.local_height) + " (reseau #" +
         std::to_string(std::max(s.local_height, s.best_peer_height)) + ") | " + state;
}

// The figures are plain text, not read from the chain rules or the coin constants in the header,
// so a change there must be repeated here by hand.
std::string tokenomics_text() {
  const std::string top = "╔" + repeat("═", 46) + "╗\n";
  const std::string sep = "╠" + repeat("═", 46) + "╣\n";
  const std::string bottom = "╚" + repeat("═", 46) + "╝\n";
  std::string t = top;
  t += "║         💎 ZEPHYRIUM TOKENOMICS             ║\n";
  t += sep;
  t += value_row("Nom", "Zephyrium");
  t += value_row("Symbole", "ZPHR");
  t += value_row("Supply max", "50,000,000 ZPHR");
  t += value_row("Récompense", "65 ZPHR / bloc");
  t += value_row("Halving", "tous les 210,000 blocs");
  t += value_row("Temps/bloc", "~2 minutes");
  t += value_row("Difficulté", "Ajustable");
  t += value_row("Algorithme", "SHA256 + zk-SNARKs");
  t += value_row("Privacy", "Ring Sig + Stealth + CT");
  t += value_row("Réseau", "P2P + Dandelion++");
  t += sep;
  t += "║  📊 DISTRIBUTION                            ║\n";
  t += sep;
  t += value_row("Mineurs", "100% (aucune premine)");
  t += value_row("Fondateurs", "0% (équitable)");
  t += value_row("ICO/Vente", "0% (minable seulement)");
  t += sep;
  t += "║  🔒 PRIVACY FEATURES                        ║\n";
  t += sep;
  t += "║  • Stealth Addresses  (destinataire caché)  ║\n";
  t += "║  • Ring Signatures    (expéditeur caché)    ║\n";
  t += "║  • Confidential TX    (montants cachés)     ║\n";
  t += "║  • zk-SNARKs          (preuve sans révéler) ║\n";
  t += "║  • Dandelion++        (IP cachée)           ║\n";
  t += bottom;
  return t;
}

void print_tokenomics() {
  const std::string t = tokenomics_text();
  // Written as raw bytes, not as a printf format, because the text contains "%" signs.
  std::fwrite(t.data(), 1, t.size(), stdout);
  std::fflush(stdout);
}

// Each drawn line is one slice through all the letters of its half, so altering a letter means
// editing all six lines. The version and ticker are literals too, separate from kCoinVersion and
// kCoinTicker.
std::string start_banner_text() {
  std::string t = "\n";
  // "ZEPHY" and "RIUM" in block letters.
  t += "  ███████╗███████╗██████╗ ██╗  ██╗██╗   ██╗\n";
  t += "  ╚══███╔╝██╔════╝██╔══██╗██║  ██║╚██╗ ██╔╝\n";
  t += "    ███╔╝ █████╗  ██████╔╝███████║ ╚████╔╝ \n";
  t += "   ███╔╝  ██╔══╝  ██╔═══╝ ██╔══██║  ╚██╔╝  \n";
  t += "  ███████╗███████╗██║     ██║  ██║   ██║   \n";
  t += "  ╚══════╝╚══════╝╚═╝     ╚═╝  ╚═╝   ╚═╝   \n";
  t += "\n";
  t += "  ██████╗ ██╗██╗   ██╗███╗   ███╗\n";
  t += "  ██╔══██╗██║██║   ██║████╗ ████║\n";
  t += "  ██████╔╝██║██║   ██║██╔████╔██║\n";
  t += "  ██╔══██╗██║██║   ██║██║╚██╔╝██║\n";
  t += "  ██║  ██║██║╚██████╔╝██║ ╚═╝ ██║\n";
  t += "  ╚═╝  ╚═╝╚═╝ ╚═════╝ ╚═╝     ╚═╝\n";
  t += "\n";
  t += "  Privacy • Speed • Freedom\n";
  t += "  Symbol : ZPHR  |  Supply : 50,000,000\n";
  t += "  Version: 0.1.0 |  Network: Testnet (experimental)\n";
  t += "  Explorer: dans votre terminal / in your terminal -> `chain`, `blocks`, `block`, `tx`\n";
  t += "\n";
  return t;
}

}  // namespace corvane
