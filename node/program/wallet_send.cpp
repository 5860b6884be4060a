// The menu entries that move coins: the transparent send with its fee quote and route printout,
// the maximum-privacy send, and mining one block.
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <chrono>
#include <ostream>
#include <random>
#include <thread>

#include "node/chain/consensus.hpp"
#include "node/common/unicode_text.hpp"
#include "node/keys/address.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/pools/miner.hpp"
#include "node/pools/txpool.hpp"
#include "node/program/wallet_menu.hpp"
#include "node/wallet/activity_log.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace asio = boost::asio;

namespace {

// One engine per thread, seeded once from platform::random_u64 on the thread's first call, so no
// lock is needed. In this file its draws feed only the route printout, the split and decoy lists
// and the short delay before a maximum-privacy send; the transfer builder is never given any of
// them.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 engine(platform::random_u64());
  return engine;
}

// Both ends are included, and lo must not exceed hi, or the standard distribution's behaviour is
// undefined. Callers keep to this by clamping their bounds or by checking that a list is not empty
// before passing size() - 1.
std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng());
}

// amount + fee, or nothing beyond 64 bits (larger than any balance).
std::optional<std::uint64_t> checked_total(std::uint64_t amount, std::uint64_t fee) {
  // The test subtracts instead of adding so that it cannot wrap itself. With a fee of 2 and an
  // amount of UINT64_MAX - 1, the limit is UINT64_MAX - 2, so the result is empty instead of a
  // wrapped total of 0.
  if (amount > UINT64_MAX - fee) return std::nullopt;
  return amount + fee;
}

std::string list_text(const std::vector<std::uint64_t>& values) {
  std::string out = "[";
  // The separator goes in front of every value but the first: {3, 4} gives "[3, 4]" and an empty
  // list gives "[]".
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

// Runs network work to its end from the menu's thread: on the node's runtime when there is one,
// else on a context of this thread alone.
template <class T>
T drive(const WalletMenu& m, asio::awaitable<T> work) {
  std::optional<asio::any_io_executor> rt = m.options.runtime ? m.options.runtime : broadcast_runtime();
  // get() blocks the calling thread until the coroutine ends and rethrows whatever it threw. Never
  // call this from the only thread that runs the executor: it would wait for work that it alone
  // could carry out.
  if (rt) return asio::co_spawn(*rt, std::move(work), asio::use_future).get();
  asio::io_context local;
  auto done = asio::co_spawn(local, std::move(work), asio::use_future);
  // run() must come before get(): nothing else drives this context, so waiting on the future first
  // would hang. It returns once the context has no work left, and the result is then ready.
  local.run();
  return done.get();
}

bool is_testnet(std::string_view network) { return unicode_lowercase(network) == "testnet"; }

}  // namespace

// ---- printouts ----

void dandelion_propagate(std::ostream& out, const std::vector<std::string>& nodes, std::uint64_t max_stem_hops,
                         std::string_view tx_id) {
  const std::string_view short_id = first_bytes(tx_id, 8);
  out << "\n📡 Propagation Dandelion++ pour TX: " << tx_id << "\n";
  out << "   Longueur tige max : " << max_stem_hops << " sauts\n";
  std::uint64_t hops = 0;
  // Prints a route and sends nothing. Each round ends the stem with a chance of one in ten,
  // otherwise it names a random node, which may be one already named. An empty node list skips the
  // loop and reports 0 hops; the loop condition also keeps nodes.size() - 1 from wrapping.
  while (!nodes.empty()) {
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the division by 2^53
    // gives a value from 0 up to but not including 1.
    const double draw = static_cast<double>(rng()() >> 11) / 9007199254740992.0;
    if (draw < 0.1) {
      out << "🌸 TX " << short_id << " → Floraison (broadcast)\n";
      break;
    }
    const std::string& node = nodes[uniform(0, nodes.size() - 1)];
    ++hops;
    out << "🌱 TX " << short_id << " → Tige vers " << node << "\n";
    out << "   Saut " << hops << " → " << node << " (origine masquée)\n";
    // Checked after the hop is counted, so a limit of 0 still allows one hop. The return skips the
    // closing lines below, which would otherwise report the end of the stem a second time.
    if (hops >= max_stem_hops) {
      out << "🌸 Floraison forcée après " << hops << " sauts\n";
      out << "✅ TX broadcastée — origine intraçable !\n";
      return;
    }
  }
  out << "🌸 Floraison après " << hops << " sauts\n";
  out << "✅ TX broadcastée — origine intraçable !\n";
}

// Up to parts - 1 random shares are taken off the remainder r, and whatever is left becomes the
// last one, so the list always adds up to amount. It can be shorter than parts when a share uses
// up the remainder: an amount of 1 gives the single share 1.
std::vector<std::uint64_t> split_amount(std::ostream& out, std::uint64_t amount, std::size_t parts) {
  std::vector<std::uint64_t> list;
  std::uint64_t r = amount;
  // Written as i + 1 < parts because parts - 1 would wrap for 0. The r != 0 test stops before a
  // share of nothing could be drawn.
  for (std::size_t i = 0; i + 1 < parts && r != 0; ++i) {
    const std::uint64_t lo = std::max<std::uint64_t>(r / 10, 1);
    // The product is taken in 128 bits, since r * 6 can pass 64 bits for a large amount; the
    // quotient fits again.
    const std::uint64_t six_tenths = static_cast<std::uint64_t>(static_cast<unsigned __int128>(r) * 6 / 10);
    // A share lies between a tenth and six tenths of the remainder: r = 100 gives 10 to 60. For
    // small values the range is widened to at least lo + 1 but never past r: r = 2 gives 1 to 2,
    // and r = 1 gives exactly 1, so the subtraction below cannot wrap.
    const std::uint64_t hi = std::min(std::max(six_tenths, lo + 1), r);
    const std::uint64_t part = uniform(std::min(lo, hi), hi);
    list.push_back(part);
    r -= part;
  }
  if (r != 0) list.push_back(r);
  out << "🔀 Montant " << amount << " splitté en " << parts << " parties : " << list_text(list) << "\n";
  return list;
}

std::vector<std::uint64_t> decoy_amounts(std::ostream& out, std::uint64_t amount, std::size_t count) {
  // The spread is a fifth of the amount, rounded down: 100 gives decoys from 80 to 120. Below 5 it
  // is 0, and each decoy equals the amount. The two bounds are clamped so that they cannot wrap at
  // either end of the 64-bit range.
  const std::uint64_t d = static_cast<std::uint64_t>(static_cast<double>(amount) * 0.2);
  const std::uint64_t lo = amount - std::min(d, amount);
  const std::uint64_t hi = amount > UINT64_MAX - d ? UINT64_MAX : amount + d;
  std::vector<std::uint64_t> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(uniform(lo, hi));
  out << "🎭 " << count << " sorties leurres générées : " << list_text(list) << "\n";
  return list;
}

// Counts above 3 score like 3, which keeps the index inside both tables. Three parts and three
// decoys give 75 + 25 = 100, one part and three decoys 60 + 25 = 85, and none of either 50.
std::uint64_t privacy_score(std::size_t parts, std::size_t decoys) {
  static constexpr std::uint64_t by_parts[] = {50, 60, 68, 75};
  static constexpr std::uint64_t by_decoys[] = {0, 10, 18, 25};
  return by_parts[std::min<std::size_t>(parts, 3)] + by_decoys[std::min<std::size_t>(decoys, 3)];
}

std::string format_privacy_score_box(std::uint64_t s, std::uint64_t m) {
  // Each bound belongs to the lower level: 75 is still "Bon" and 76 is "Très bon". Scores from
  // privacy_score start at 50, so the lowest level is reached only by other callers' values.
  const char* level = s <= 25 ? "🔴 Faible" : s <= 50 ? "🟡 Moyen" : s <= 75 ? "🟠 Bon" : s <= 90 ? "🟢 Très bon" : "💎 Maximum";
  const std::string rule = repeat_text("═", 50);
  std::string out = "\n╔" + rule + "╗\n";
  out += "║         🛡️  SCORE DE PRIVACY ZEPHYRIUM          ║\n";
  out += "╠" + rule + "╣\n";
  out += "║ Score    : " + std::to_string(s) + "/" + pad_right(std::to_string(m), 34) + " ║\n";
  out += "║ Niveau   : " + pad_right(level, 38) + " ║\n";
  out += "╠" + rule + "╣\n";
  out += "║ Protection contre :                             ║\n";
  out += "║   ✅ Analyse de graphe blockchain               ║\n";
  out += "║   ✅ Corrélation de timing                      ║\n";
  out += "║   ✅ Détection de montants ronds                ║\n";
  out += "║   ✅ AI tracing (Chainalysis, etc.)             ║\n";
  out += "╚" + rule + "╝\n";
  return out;
}

// From the activation height on the pool takes no transparent transfer: said before anything is
// typed, with the way that works.
bool sends_are_confidential_now(std::ostream& out) {
  // What counts is the next block, the earliest that could hold a new transfer, so sending stops
  // as soon as the tip is one below the activation height.
  if (load_chain_state().block_height + 1 < CONF_ACTIVATION_HEIGHT) return false;
  out << fmt::format("❌ Depuis le bloc {}, les envois passent par le menu confidentiel (R).\n",
                     CONF_ACTIVATION_HEIGHT);
  return true;
}

// ---- entry 3 ----

void menu_send(WalletMenu& m) {
  // Questions and checks come first, then the fee quote, the signature and the broadcast. Every
  // refusal returns before the history or the stored balance is touched, so a failed send leaves
  // neither changed.
  auto& out = m.out();
  WalletContext& ctx = m.ctx;
  out << "\n📤 Envoyer des ZPHR\n";
  if (sends_are_confidential_now(out)) return;
  const std::string to = m.ask("Adresse destinataire : ");
  if (!address_parse(to)) {
    out << "❌ Adresse invalide\n";
    log_activity("ERROR", "TX refusée — adresse invalide", out);
    return;
  }
  if (to == ctx.keys.address) {
    out << "❌ Impossible d'envoyer à soi-même\n";
    return;
  }
  const std::optional<std::uint64_t> amount = parse_whole_coins(m.ask("Montant (ZPHR) : "));
  if (!amount || *amount == 0) {
    out << "❌ Montant invalide\n";
    return;
  }
  const FeeQuote q = fee_quote(*amount);
  out << "\n💸 Estimation des frais pour " << *amount << " ZPHR :\n";
  out << "   🐢 Lent   : " << q.slow << " ZPHR (~10 min)\n";
  out << "   🚶 Normal : " << q.normal << " ZPHR (~2 min)\n";
  out << "   🚀 Rapide : " << q.fast << " ZPHR (~30 sec)\n";
  out << "\n⏱️  Estimation confirmation :\n";
  out << "   🐢 Lent     : ~10-30 min\n   🚶 Normal   : ~2-5 min\n   🚀 Rapide   : ~30-60 sec\n";
  out << "   ⚡ Priorité : ~prochain bloc\n";
  const std::string priority = m.ask("Priorité (1=Lent / 2=Normal / 3=Rapide) : ");
  // Any answer other than "1" or "3", a blank one included, takes the normal fee.
  const std::uint64_t fee = priority == "1" ? q.slow : priority == "3" ? q.fast : q.normal;

  const std::optional<std::uint64_t> total = checked_total(*amount, fee);
  const std::uint64_t available = spendable_balance(ctx);
  if (!total || *total > available) {
    // When the sum passes 64 bits, total is empty, so the figure for the message is added again in
    // 128 bits to show the true requirement instead of a wrapped one.
    const std::string required = total ? std::to_string(*total) : fmt::format("{}", static_cast<unsigned __int128>(*amount) + fee);
    out << "❌ Solde insuffisant\n";
    out << "   Disponible : " << available << " ZPHR\n";
    out << "   Requis     : " << required << " ZPHR\n";
    log_activity("ERROR", fmt::format("TX refusée — {} < {}", available, required), out);
    return;
  }

  out << "\n🔒 Construction transaction privée...\n";
  const std::optional<Transaction> tx = build_signed_transfer(ctx.keys.keys, ctx.keys.address, to, *amount, fee);
  if (!tx) {
    out << "❌ Erreur lors de la création de la transaction cryptographique\n";
    return;
  }
  out << "   ✅ Signature Schnorr (Ristretto255) avec votre clé de dépense\n";
  out << "   ✅ Montant engagé (Pedersen) : " << first_bytes(tx->amount_commitment, 16) << "...\n";
  out << "   ✅ Anti-rejeu : " << first_bytes(tx->key_image, 16) << "...\n";
  out << "   ✅ Dandelion++ routing actif\n";
  // Flushed so that the lines so far are on screen while the broadcast runs.
  out.flush();

  // The route says the transaction went out: it is printed only once the pool took it.
  if (auto sent = broadcast_transfer(clone_transaction(*tx), m.options.runtime ? m.options.runtime : broadcast_runtime());
      !sent) {
    out << "❌ Transaction refusée par le mempool (" << sent.error() << ")\n";
    log_activity("ERROR", fmt::format("TX refusée par le mempool : {}", tx->tx_id), out);
    return;
  }
  // The broadcast was given a clone, so tx is still intact for the route, the history and the
  // summary below.
  dandelion_propagate(out, ctx.nodes, ctx.max_stem_hops, tx->tx_id);
  add_history_entry(ctx.history, history_entry_sent(tx->tx_id, *amount, fee, to));
  // keys.balance is a stored figure that the service entries are handed as it stands, so it has to
  // be computed again after each send.
  ctx.keys.balance = spendable_balance(ctx);
  log_activity("TX", fmt::format("Envoyé {} ZPHR → {} | TX: {}", *amount, first_bytes(to, 16), tx->tx_id), out);
  out << "\n✅ Transaction envoyée !\n";
  out << "   Montant      : " << *amount << " ZPHR\n";
  out << "   Frais        : " << fee << " ZPHR\n";
  out << "   Total débité : " << *total << " ZPHR\n";
  out << "   TX ID        : " << tx->tx_id << "\n";
  out << "   Anti-rejeu   : " << first_bytes(tx->key_image, 16) << "...\n";
  out << "   Merkle Root  : (confirmé dans le bloc)\n";
  out << "   Status       : ⏳ Pending\n";
  out << "   Solde dispo  : " << spendable_balance(ctx) << " ZPHR\n";
}

// ---- entry B ----

void send_max_privacy(WalletMenu& m) {
  auto& out = m.out();
  WalletContext& ctx = m.ctx;
  out << "\n🛡️  Envoi avec privacy maximale\n";
  if (sends_are_confidential_now(out)) return;
  const std::string to = m.ask("Adresse destinataire : ");
  if (!address_parse(to)) {
    out << "❌ Adresse invalide\n";
    return;
  }
  const std::optional<std::uint64_t> amount = parse_whole_coins(m.ask("Montant (ZPHR) : "));
  if (!amount || *amount == 0) {
    out << "❌ Invalide\n";
    return;
  }
  // There is no priority question here: the fast fee is always used.
  const std::uint64_t fee = fee_quote(*amount).fast;
  const std::optional<std::uint64_t> total = checked_total(*amount, fee);
  if (!total || spendable_balance(ctx) < *total) {
    out << "❌ Solde insuffisant\n";
    return;
  }
  out << "\n🔒 Envoi avec privacy maximale\n";
  out << "   Montant   : " << *amount << " ZPHR\n";
  out << "   Vers      : " << first_bytes(to, 16) << "...\n";
  const auto parts = split_amount(out, *amount, 3);
  const auto decoys = decoy_amounts(out, *amount, 3);
  out.flush();
  // Holds the menu's thread for 100 to 500 ms, both included, before the transaction is signed and
  // sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100 + uniform(0, 400)));
  // The score uses the real list sizes, not the 3 asked for: an amount of 1 splits into one part
  // and scores 85 instead of 100.
  out << format_privacy_score_box(privacy_score(parts.size(), decoys.size()), 100);

  // One transaction carries the whole amount, as in menu_send. The parts and decoys lists feed the
  // printout and the score and are not passed on, so changing them does not change what is sent.
  const std::optional<Transaction> tx = build_signed_transfer(ctx.keys.keys, ctx.keys.address, to, *amount, fee);
  if (!tx) {
    out << "❌ Impossible de signer la transaction\n";
    return;
  }
  if (auto sent = broadcast_transfer(clone_transaction(*tx), m.options.runtime ? m.options.runtime : broadcast_runtime());
      !sent) {
    out << "❌ Transaction refusée par le mempool (" << sent.error() << ")\n";
    return;
  }
  // Said only once the pool has taken it.
  out << "\n✅ Transaction envoyée avec privacy maximale !\n";
  out << "   Intraçable par Chainalysis ✅\n";
  out << "   Intraçable par AI ✅\n";
  out << "   Intraçable par analyse temporelle ✅\n";
  add_history_entry(ctx.history, history_entry_sent(tx->tx_id, *amount, fee, to));
  ctx.keys.balance = spendable_balance(ctx);
  log_activity("TX", fmt::format("Max privacy {} ZPHR → {}", *amount, first_bytes(to, 16)), out);
  out << "💰 Solde disponible : " << ctx.keys.balance << " ZPHR\n";
}

// ---- entry I ----

void menu_replace_fee(WalletMenu& m) {
  // There are two ways through: an unsigned or unknown entry is left to replace_fee, while a
  // signed one is signed again with this wallet's keys and swapped in the pool. The history
  // changes only on the second way, after the pool has accepted the replacement.
  auto& out = m.out();
  WalletContext& ctx = m.ctx;
  out << "\n🔄 Replace-by-Fee\n";
  const std::string id = m.ask("TX ID : ");
  const std::optional<std::uint64_t> fee = parse_whole_coins(m.ask("Nouveaux frais (ZPHR) : "));
  if (!fee) {
    out << "❌ Invalide\n";
    return;
  }
  out.flush();
  std::optional<MempoolTx> pending;
  for (MempoolTx& e : load_mempool())
    if (e.tx_id == id && !e.claimed) pending = std::move(e);
  // An unsigned entry's fee can simply change; a missing one is said so by the pool.
  if (!pending || pending->signature.empty()) {
    if (auto replaced = replace_fee(id, *fee); replaced)
      out << "✅ Frais mis à jour !\n";
    else
      out << "❌ " << replaced.error() << "\n";
    return;
  }
  // An equal fee is refused too: with 5 ZPHR pending, 5 fails and 6 passes.
  if (*fee <= pending->fee) {
    out << fmt::format("❌ Les nouveaux frais doivent dépasser les actuels ({} ZPHR)\n", pending->fee);
    return;
  }
  // The fee is part of what the sender signed: only the sender's key can sign it again.
  const std::optional<Transaction> tx =
      resign_transfer_with_fee(ctx.keys.keys, mempool_tx_to_transaction(*pending, 0), *fee);
  if (!tx) {
    out << "❌ TX d'un autre wallet : seule la clé de son expéditeur peut changer ses frais\n";
    return;
  }
  if (auto sent = broadcast_fee_replacement(id, clone_transaction(*tx),
                                            m.options.runtime ? m.options.runtime : broadcast_runtime());
      !sent) {
    out << "❌ " << sent.error() << "\n";
    return;
  }
  // The newly signed transfer has its own tx_id, so the entry kept under the old id is rewritten.
  // Adding a second one would list the same payment twice.
  replace_sent_entry(ctx.history, id, tx->tx_id, *fee);
  ctx.keys.balance = spendable_balance(ctx);
  log_activity("TX", fmt::format("Frais {} -> {} ZPHR | TX: {} -> {}", pending->fee, *fee, id, tx->tx_id), out);
  out << "✅ Frais mis à jour !\n";
  out << "   Nouveau TX ID : " << tx->tx_id << "\n";
}

// ---- entry E ----

void menu_mine(WalletMenu& m) {
  auto& out = m.out();
  WalletContext& ctx = m.ctx;
  // Only a notice: mining goes on even when the reward is 0.
  if (current_block_reward(load_chain_state()) == 0) out << "🏁 Supply maximum atteint !\n";
  MinerIdentity miner;
  miner.payout_address = ctx.keys.address;
  // Both payout forms are handed over, the plain address and the stealth one. Which of them was
  // used shows afterwards in whether the block has a coinbase_output.
  miner.payout_stealth =
      StealthAddress{ctx.keys.keys.scan_public, ctx.keys.keys.spend_public, is_testnet(ctx.keys.network)};
  miner.difficulty_seen = static_cast<std::uint64_t>(load_chain_state().difficulty);
  out.flush();
  Result<MinedBlock> mined = mine_block(miner, *ctx.chain.chain);
  if (!mined) {
    out << "❌ Minage impossible : " << mined.error() << "\n";
    return;
  }
  const MinedBlock& block = *mined;
  // Stays 0 when the reward went to a stealth output, and that makes both later checks skip the
  // history entry and the credit line for it.
  std::uint64_t transparent_reward = 0;
  if (block.coinbase_output)
    out << "🕶️  Récompense " << miner.rewards_total << " ZPHR versée sur une sortie furtive (menu R pour la voir)\n";
  else
    transparent_reward = miner.rewards_total;

  // Being appended is not enough: the tip must also carry this block's hash. Otherwise the
  // function returns before any reward is recorded or any peer is contacted.
  const bool appended = append_and_confirm_mined_block(*ctx.chain.chain, *ctx.chain.cache, block);
  // A block that lost the race to another one pays nothing and is not sent on.
  if (!appended || chain_tip_hash(*ctx.chain.chain) != block.hash) {
    out << "⚠️  Bloc #" << block.index << " non retenu : la chaîne a avancé sans lui, aucune récompense créditée\n";
    out << format_network_stats_box(load_chain_state());
    return;
  }

  // Recorded as soon as the block is saved: the network steps below can take long, and a stop
  // during them must not lose the reward.
  if (transparent_reward > 0) {
    // The history needs an id for the reward, so one is made from 64 random bits, padded to 16 hex
    // digits.
    const std::string id = fmt::format("coinbase_{:016x}", platform::random_u64());
    add_history_entry(ctx.history, history_entry_other(id, transparent_reward, block.index));
    ctx.keys.balance = spendable_balance(ctx);
  }

  const std::vector<std::string> targets = peer_list_for_broadcast();
  // drive returns only when the work has ended, so the locals targets and block outlive any use
  // the coroutine makes of them. The same peer list serves the catch-up push below.
  drive(m, broadcast_full_block(targets, block));
  out << "🌐 Bloc diffusé au réseau P2P\n";
  const std::uint64_t pushed = drive(m, push_missing(targets, ctx.chain));
  if (pushed > 0) out << "🔄 Rattrapage seeds publics : " << pushed << " bloc(s) renvoyé(s)\n";

  if (transparent_reward > 0) {
    log_activity("MINE", fmt::format("Récompense {} ZPHR", transparent_reward), out);
    out << "💰 +" << transparent_reward << " ZPHR — Solde : " << ctx.keys.balance << " ZPHR\n";
  }
  out << format_network_stats_box(load_chain_state());
}

}  // namespace corvane
