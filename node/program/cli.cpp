#include "node/program/cli.hpp"

#include <cstdio>

#include "node/common/settings.hpp"
#include "node/web/server.hpp"

namespace corvane {
namespace {

constexpr std::string_view kDefaultNode = "127.0.0.1:8001";

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  for (auto x : words)
    if (w == x) return true;
  return false;
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string usage_text(std::string_view program) {
  const std::string p(program);
  const std::string d(kDefaultNode);
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\n"; };
  line("Usage:");
  line("  " + p + "                        # Lance le mode wallet interactif / interactive wallet");
  line("");
  line("Explorer la chaine depuis le terminal / Explore the chain from your terminal :");
  line("  " + p + " explore [SRC]          # Resume + 10 derniers blocs / summary + last 10 blocks");
  line("  " + p + " chain [SRC]            # Resume : hauteur, offre, difficulte, dernier hash/bloc");
  line("  " + p + " blocks [N] [SRC]       # N derniers blocs (defaut 10) / last N blocks");
  line("  " + p + " block <HAUTEUR|HASH> [SRC]  # Un bloc / one block (hash : prefixe accepte)");
  line("  " + p + " tx <TX_ID> [SRC]       # Une transaction (infos publiques uniquement)");
  line("  " + p + " status [ADDR]          # Statut d'un noeud (port, pairs, mempool, blocs)");
  line("  " + p + " peers [ADDR]           # Pairs du noeud local (data/peers.json + statut)");
  line("  " + p + " connect [ADDR]         # Teste la connectivite d'un noeud (Ping/Pong)");
  line("  SRC = HOST:PORT (un noeud, .onion accepte) | --offline (dossier de donnees local)");
  line("        defaut : noeud " + d + " puis repli hors ligne / default: local node, then offline");
  line("");
  line("Noeud :");
  line("  " + p + " node [PORT]            # Noeud P2P seul, sans wallet (headless)");
  line("  " + p + " web [PORT]             # Interface web LOCALE (127.0.0.1) — aucun site public");
  line("");
  line("Options du noeud embarque (variables d'environnement) :");
  line("  ZEPHYRIUM_NO_NODE=1        desactive le noeud embarque du wallet (ou --no-node)");
  line("  ZEPHYRIUM_P2P_PORT=8001    port prefere (sinon le suivant libre, puis ephemere)");
  line("  ZEPHYRIUM_SEEDS=h:p,h:p    liste de seeds (defaut : 127.0.0.1:8001 ; sinon NimboMesh)");
  line("  ZEPHYRIUM_BIND=0.0.0.0     interface d'ecoute P2P (127.0.0.1 = local uniquement)");
  line("  ZEPHYRIUM_UPNP=1           ouvrir le port via UPnP (desactive par defaut)");
  line("  ZEPHYRIUM_NO_UPNP=1        interdit l'UPnP (prioritaire sur ZEPHYRIUM_UPNP)");
  line("  ZEPHYRIUM_DHT_ANNOUNCE=1   publier son IP (DHT, balises) : noeuds publics seulement");
  line("  ZEPHYRIUM_EXTERNAL_ADDR    adresse publique si le port est redirige a la main");
  line("  ZEPHYRIUM_TARGET_OUTBOUND / ZEPHYRIUM_MAX_PEERS  (defaut 8 / 50)");
  line("  ZEPHYRIUM_WEB=0            mode serveur : pas d'interface web du tout");
  line("  ZEPHYRIUM_WEB_BIND=127.0.0.1  interface web (defaut : locale uniquement)");
  line("  " + p + " help                   # Affiche cette aide");
  line("");
  line("Par defaut:");
  line("  connect -> " + d);
  line("  status  -> " + d);
  return t;
}

std::string command_unavailable_text(std::string_view word) {
  return "La commande « " + std::string(word) + " » n'est pas disponible dans cette version.";
}

CommandOutcome run_command(const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  const std::string& word = args[1];
  if (word == "--no-node") return {};
  if (one_of(word, {"help", "-h", "--help"})) {
    out(usage_text(args[0]));
    return {true, 0};
  }
  if (word == "web") {
    const std::uint16_t port = args.size() > 2 ? parse_port(args[2]).value_or(8080) : 8080;
    const auto settings = node_settings();
    if (auto dir = prepare_data_dir(settings->data_dir); !dir) {
      auto text = "failed to create data directory: " + dir.error() + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      return {true, 0};
    }
    out("Interface web locale sur http://" + settings->web_bind + ":" + std::to_string(port) +
        " (Ctrl+C pour arreter)\n");
    run_web_site(port);
    return {true, 0};
  }
  // Each of these joins here as its command is built.
  if (one_of(word, {"explore", "explorer", "chain", "info", "blocks", "block", "tx", "status", "peers", "connect",
                    "node"})) {
    auto text = command_unavailable_text(word) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return {true, 1};
  }
  out("Commande inconnue: " + word + "\n");
  out(usage_text(args[0]));
  return {true, 0};
}

}  // namespace corvane
