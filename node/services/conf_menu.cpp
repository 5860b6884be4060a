/*
 * Runs one pass of the confidential menu: it loads the chain state, shows six choices, carries out
 * the one picked and returns. Sending and migrating share a path: check the activation height,
 * gather and check the input, build a body, then let `hand_over` broadcast it and report the
 * outcome. Balance and audit only read the chain state, the first with the wallet's own keys and
 * the second with a typed view secret. Failures are printed to the console and end the entry; the
 * caller gets no result.
 */
#include "node/services/conf_menu.hpp"

#include <fmt/format.h>

#include <limits>
#include <ostream>

#include "node/chain/chain_state.hpp"
#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/keys/stealth_address.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/tx_build.hpp"
#include "node/privacy/txid.hpp"
#include "node/wallet/activity_log.hpp"
#include "node/wallet/conf_broadcast.hpp"

namespace corvane {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Case is ignored, and any other network name counts as not testnet. The flag goes into the
// addresses, view secrets and transfers made here.
bool is_testnet(const Wallet& wallet) {
  return unicode_lowercase(wallet.network) == "testnet";
}

StealthAddress own_stealth_address(const Wallet& wallet) {
  return StealthAddress{wallet.keys.scan_public, wallet.keys.spend_public, is_testnet(wallet)};
}

// Adds without wrapping. `kMax - b` cannot underflow, so the test is exact: kMax - 1 plus 1 gives
// kMax, and kMax plus 1 stays at kMax.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

// The key images waiting in the pool go only to `confidential_balance`, not to the scan behind the
// list, so the pending line and the "(dépensée)" marks come from separate calls.
void show_balance(std::ostream& out, const Wallet& wallet, const ChainState& state) {
  std::vector<SpendCandidate> found = scan_owned_outputs(state, wallet.keys);
  const std::set<std::string> pending = pooled_key_images();
  ConfidentialBalance balance = confidential_balance(state, wallet.keys, pending);
  out << fmt::format("💰 Confidentiel : {} ZPHR dépensables, {} ZPHR en maturation\n", balance.spendable,
                     balance.locked);
  if (balance.pending > 0) {
    out << fmt::format("   {} ZPHR en attente de confirmation du bloc précédent\n", balance.pending);
  }
  for (const SpendCandidate& c : found) {
    out << "   #" << pad_right(std::to_string(c.position), 6) << " " << fmt::format("{:>10}", c.amount)
        << " ZPHR  bloc " << pad_right(std::to_string(c.height), 6) << " " << (c.coinbase ? "coinbase " : "")
        << (c.spent ? "(dépensée)" : "") << "\n";
  }
  // Public account money, counted apart from the confidential totals above; `migrate` works from
  // this same figure.
  out << fmt::format("   Solde de compte (ancien modèle, à migrer) : {} ZPHR\n",
                     balance_with_aliases(state, wallet.address));
}

// Builder failure or pool refusal printed; the identifier of a transaction that went out.
template <class Body>
std::optional<std::string> hand_over(MenuConsole& io, const Result<Body>& built,
                                     const std::optional<boost::asio::any_io_executor>& runtime) {
  if (!built) {
    io.out() << "❌ " << built.error() << "\n";
    return std::nullopt;
  }
  // Wraps either kind of body, transfer or migration, so both go through the same broadcast and
  // identifier code.
  ConfTx conf{*built};
  // A value here is the reason for refusal; an empty result means the transaction was accepted.
  if (auto refused = broadcast_conf_transaction(conf, runtime)) {
    io.out() << "❌ Refusée : " << *refused << "\n";
    return std::nullopt;
  }
  return conf_txid(conf);
}

// Each check returns before the next prompt, so nothing is built or broadcast until the height,
// recipient and amount have all passed.
void send_transfer(MenuConsole& io, const Wallet& wallet, const ChainState& state, std::uint64_t next_height,
                   const std::optional<boost::asio::any_io_executor>& runtime) {
  // Compares the block to come, not the last one: with the chain at CONF_ACTIVATION_HEIGHT - 1,
  // transfers are already open.
  if (next_height < CONF_ACTIVATION_HEIGHT) {
    io.out() << fmt::format("⏳ Pas encore actif (bloc {} requis)\n", CONF_ACTIVATION_HEIGHT);
    return;
  }
  auto recipient = parse_stealth_address(io.ask("Adresse furtive destinataire (ZS1-...) : "));
  if (!recipient) {
    io.out() << "❌ " << recipient.error() << "\n";
    return;
  }
  auto amount = parse_plus_digits(io.ask("Montant (ZPHR) : "), kMax);
  if (!amount || *amount == 0) {
    io.out() << "❌ Montant invalide\n";
    return;
  }
  // An answer that does not parse falls back to the default fee instead of cancelling, unlike the
  // amount above.
  std::uint64_t fee =
      parse_plus_digits(io.ask(fmt::format("Frais (min {}) [{}] : ", CONF_DEFAULT_FEE, CONF_DEFAULT_FEE)),
                        kMax)
          .value_or(CONF_DEFAULT_FEE);
  // The pool's key images are passed along so the builder knows which spends are already waiting.
  auto id = hand_over(
      io, build_conf_transfer(wallet.keys, state, *recipient, *amount, fee, is_testnet(wallet), pooled_key_images()),
      runtime);
  // `hand_over` has already printed the reason, and only a transfer that went out is logged.
  if (!id) return;
  io.out() << fmt::format("✅ TX confidentielle {} diffusée\n", *id);
  log_activity("TX", "Conf TX " + *id);
}

void migrate(MenuConsole& io, const Wallet& wallet, const ChainState& state, std::uint64_t next_height,
             const std::optional<boost::asio::any_io_executor>& runtime) {
  if (next_height < CONF_ACTIVATION_HEIGHT) {
    io.out() << fmt::format("⏳ Migration possible à partir du bloc {}\n", CONF_ACTIVATION_HEIGHT);
    return;
  }
  const std::uint64_t public_balance = balance_with_aliases(state, wallet.address);
  // Leaves at least 1 ZPHR to move after the fee. This bound relies on MIGRATION_FEE being 1; with
  // a larger fee the unsigned subtraction below could wrap.
  if (public_balance <= 1) {
    io.out() << fmt::format("❌ Solde de compte insuffisant ({} ZPHR)\n", public_balance);
    return;
  }
  // Moves the whole account balance: from 50 ZPHR, 49 are migrated and 1 pays the fee.
  const std::uint64_t amount = public_balance - MIGRATION_FEE;
  std::string answer = io.ask(
      fmt::format("Migrer {} ZPHR (+{} frais) vers votre adresse furtive ? (o/n) : ", amount, MIGRATION_FEE));
  // Only "o" or "O" goes ahead; any other answer, an empty one included, cancels silently.
  if (unicode_lowercase(answer) != "o") return;
  auto id = hand_over(
      io, build_migration_tx(wallet.keys, wallet.address, amount, MIGRATION_FEE, own_stealth_address(wallet)),
      runtime);
  if (id) io.out() << fmt::format("✅ Migration {} diffusée (confirmée au prochain bloc)\n", *id);
}

void show_view_secret(MenuConsole& io, const Wallet& wallet) {
  io.out()
      << "⚠️  La clé de vue permet de VOIR vos paiements reçus et leurs montants (pas de dépenser).\n";
  if (unicode_lowercase(io.ask("Afficher la clé de vue ? (o/n) : ")) != "o") return;
  // Pairs the private scan key with the public spend key; the private spend key is never put in,
  // which is why the holder can see payments but not spend them.
  ViewSecret secret{wallet.keys.scan_private, wallet.keys.spend_public, is_testnet(wallet)};
  io.out() << "   " << encode_view_secret(secret) << "\n";
}

// Needs no wallet: the typed secret alone decides which outputs match.
void audit(MenuConsole& io, const ChainState& state) {
  auto secret = parse_view_secret(io.ask("Clé de vue (ZVK1-...) : "));
  if (!secret) {
    io.out() << "❌ " << secret.error() << "\n";
    return;
  }
  std::vector<OwnedOutput> received;
  std::uint64_t total = 0;
  // Tests every output on the chain, so the time grows with the chain's length. `pos` is the index
  // in `state.outputs` and is handed to the check along with the output.
  for (std::size_t pos = 0; pos < state.outputs.size(); ++pos) {
    auto owned = stealth_check_output(secret->scan_private, secret->spend_public, pos, state.outputs[pos]);
    if (!owned) continue;
    // Counts everything received, including outputs spent since; a sum too large for 64 bits stops
    // at the maximum instead of wrapping.
    total = add_capped(total, owned->amount);
    received.push_back(*owned);
  }
  // The secret carries no public scan key, so it is recomputed from the private one to show whose
  // address is being audited.
  StealthAddress audited{crypto::Point::base_mul(secret->scan_private), secret->spend_public,
                         secret->testnet};
  std::string text = encode_stealth_address(audited);
  io.out() << fmt::format("🔍 Adresse {} : {} sortie(s) reçue(s), total reçu {} ZPHR\n",
                          text.substr(0, std::min<std::size_t>(24, text.size())), received.size(), total);
  for (const OwnedOutput& o : received) {
    io.out() << "   #" << pad_right(std::to_string(o.position), 6) << " " << fmt::format("{:>10}", o.amount)
             << " ZPHR  bloc " << o.height << "\n";
  }
  io.out() << "   (une clé de vue ne révèle pas les dépenses)\n";
}

}  // namespace

void run_confidential_entry(MenuConsole& io, const Wallet& wallet,
                            std::optional<boost::asio::any_io_executor> runtime) {
  // Loaded once, before the prompts: the heights and balances used below stay those of this
  // moment, even if a block arrives while the user is typing.
  const ChainState state = load_chain_state();
  const std::uint64_t next_height = add_capped(state.block_height, 1);
  io.out() << "\n"
           << fmt::format("🕶️  CONFIDENTIEL — activation au bloc {} (prochain bloc : {})",
                          CONF_ACTIVATION_HEIGHT, next_height)
           << "\n";
  io.out() << "  1. Mon adresse furtive   2. Solde confidentiel (scan)   3. Envoyer (confidentiel)\n";
  io.out() << "  4. Migrer mon solde de compte -> sorties furtives\n";
  io.out() << "  5. Exporter ma cle de vue (audit)   6. Auditer avec une cle de vue\n";
  std::string choice = io.ask("Choix : ");
  if (choice == "1") {
    io.out() << "📬 Adresse furtive (à partager pour recevoir) :\n";
    io.out() << "   " << encode_stealth_address(own_stealth_address(wallet)) << "\n";
    io.out()
        << "   (chaque paiement crée une clé à usage unique : rien ne relie vos paiements sur la chaîne)\n";
  } else if (choice == "2") {
    show_balance(io.out(), wallet, state);
  } else if (choice == "3") {
    send_transfer(io, wallet, state, next_height, runtime);
  } else if (choice == "4") {
    migrate(io, wallet, state, next_height, runtime);
  } else if (choice == "5") {
    show_view_secret(io, wallet);
  } else if (choice == "6") {
    audit(io, state);
  } else {
    io.out() << "❌ Invalide\n";
  }
}

}  // namespace corvane
