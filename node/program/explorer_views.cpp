/*
 * Turns chain summaries, blocks and transactions into French console text, aged against a time the
 * caller passes in. The text builders append finished rows to one string through `line`, and
 * outside texts go through `safe` or `short_id` before they are added. Helpers in the unnamed
 * namespace fill gaps in older blocks, such as a missing coinbase output or transactions that were
 * only counted. The `print_*` functions at the end read the clock where a view needs it and write
 * the built text to standard output. Only the block explorer box reads live data, under the chain
 * lock; the other views work on the records handed to them.
 */
#include "node/program/explorer_views.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/writer.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {
namespace {

using json::u128;

// Goes through the JSON writer's append because `std::to_string` has no 128-bit overload.
std::string u128_text(u128 v) {
  std::string s;
  json::append_u128(s, v);
  return s;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// Takes a string rather than a `char` because the box-drawing pieces are several bytes each in
// UTF-8: 58 times "═" is 58 columns but 174 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Outside texts are shown terminal-safe everywhere below.
std::string safe(std::string_view s) { return terminal_safe(s); }
// Made terminal-safe first and cut second, so the 16-byte limit applies to the text as it will be
// shown.
std::string short_id(std::string_view s) { return abbreviate(terminal_safe(s)); }

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

// The value of `key` in a block's coinbase text as an unsigned 64-bit number; 0 when absent or not one.
std::uint64_t coinbase_number(std::string_view data, std::string_view key) {
  auto v = coinbase_field(data, key);
  if (!v) return 0;
  return parse_plus_digits(*v, UINT64_MAX).value_or(0);
}

// Older blocks may carry only a count, so the larger of the count and the stored transactions is
// shown: a count of 3 with nothing stored gives 3, a count of 1 with 2 stored gives 2.
std::uint64_t shown_tx_count(const MinedBlock& b) {
  return std::max<std::uint64_t>(b.tx_count, b.transactions.size() + b.conf_txs.size());
}

// The generic lambda is compiled for each alternative of `body`, so a new kind of confidential
// transaction needs a `fee` member before this compiles.
std::uint64_t conf_fee(const ConfTx& tx) {
  return std::visit([](const auto& t) { return t.fee; }, tx.body);
}

// A block index takes precedence over the pending flag, so a transaction marked as both reads as
// confirmed. A missing block hash leaves the parentheses empty.
std::string status_text(const TxLookup& l) {
  if (l.block_index)
    return "confirmee dans le bloc #" + num(*l.block_index) + " (" + short_id(l.block_hash.value_or("")) + ")";
  if (l.pending) return "en attente (mempool)";
  return "inconnue";
}

// Gives "[4, 9, 12]" for three members and "[]" for an empty ring; the separator is put before
// every member but the first.
std::string ring_text(const std::vector<std::uint64_t>& ring) {
  std::string s = "[";
  for (std::size_t i = 0; i < ring.size(); ++i) s += (i ? ", " : "") + num(ring[i]);
  return s + "]";
}

}  // namespace

u128 unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives a negative count, which would become a huge number if converted
  // to the unsigned type.
  return ms < 0 ? 0 : static_cast<u128>(ms);
}

std::string relative_time(std::uint64_t unix_secs, std::uint64_t now_secs) {
  if (unix_secs == 0) return "jamais";
  // A time ahead of `now_secs` counts as age 0 instead of wrapping around in the unsigned
  // subtraction.
  const std::uint64_t age = now_secs > unix_secs ? now_secs - unix_secs : 0;
  if (age < 60) return "il y a " + num(age) + "s";
  if (age < 3'600) return "il y a " + num(age / 60) + " min";
  // Days are tested before hours, so the last return covers 3,600 to 86,399 seconds. Divisions
  // round down: 7,199 seconds reads "1 h" and 86,400 reads "1 j".
  if (age > 86'399) return "il y a " + num(age / 86'400) + " j";
  return "il y a " + num(age / 3'600) + " h";
}

// Changes unit later than `relative_time` does, so minutes, hours and days start at 2: 119,999 ms
// reads "119 s" and 120,000 ms reads "2 min". A future time gives "0 s".
std::string relative_age_ms(u128 ms, u128 now_ms) {
  if (ms == 0) return "";
  const u128 age = now_ms > ms ? now_ms - ms : 0;
  if (age < 120'000) return "il y a " + u128_text(age / 1'000) + " s";
  if (age < 7'200'000) return "il y a " + u128_text(age / 60'000) + " min";
  if (age < 172'800'000) return "il y a " + u128_text(age / 3'600'000) + " h";
  return "il y a " + u128_text(age / 86'400'000) + " j";
}

std::string local_time_text(u128 ms) {
  // Year 9999 ends before this second: later times are not shown as dates.
  constexpr u128 kLastSecond = 253'402'300'799ULL;
  // The range is checked on the 128-bit value, before the cast below narrows it to `time_t`.
  if (ms == 0 || ms / 1000 > kLastSecond) return "-";
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // The year is checked again after conversion because a zone ahead of UTC can move the last hours
  // of 9999 into year 10000.
  if (::localtime_r(&secs, &tm) == nullptr || tm.tm_year + 1900 > 9999) return "-";
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "-";
  const long off = tm.tm_gmtoff;
  // The sign is split off so that the division and remainder work on a positive offset: -12,600
  // seconds gives 3 hours and 30 minutes, printed as "-03:30".
  const long a = off < 0 ? -off : off;
  char zone[48];
  std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return std::string(text) + zone;
}

std::string abbreviate(std::string_view text) {
  // The limit is in bytes, not characters, so accented text is cut after fewer than 16 characters.
  if (text.size() <= 16) return std::string(text);
  return std::string(first_bytes(text, 16)) + "…";
}

std::string chain_summary_text(const ChainSummary& s, std::string_view label, u128 now_ms) {
  std::string out;
  line(out, "╔" + repeat("═", 58) + "╗");
  // The 25 spaces are counted by hand: the title takes 33 columns, with the emoji as two, and 33 +
  // 25 fills the 58 between the corners. Changing the title means recounting them.
  line(out, "║  🔗 ZEPHYRIUM — CHAINE (testnet)" + std::string(25, ' ') + "║");
  line(out, "╚" + repeat("═", 58) + "╝");
  line(out, "  Source            : " + std::string(label));
  line(out, "  Hauteur / Height  : #" + num(s.height));
  line(out, "  Dernier hash      : " + safe(s.last_hash));
  line(out, "  Dernier bloc      : " + local_time_text(s.last_block_time_ms) + " (" +
                relative_age_ms(s.last_block_time_ms, now_ms) + ")");
  line(out, "  Offre / Supply    : " + num(s.minted_supply) + " / " + num(s.max_supply) + " ZPHR");
  line(out, "  Recompense        : " + num(s.current_reward) + " ZPHR / bloc");
  line(out, "  Difficulte        : " + num(s.difficulty.value));
  line(out, "  TX confirmees     : " + num(s.total_tx) + " (frais totaux " + num(s.total_fees) + " ZPHR)");
  line(out, "  En attente        : " + num(s.mempool.value) + " transparente(s), " + num(s.conf_pool.value) +
                " confidentielle(s)");
  // Asks about the next block, not the last one: with activation at 100, height 98 is not yet
  // active and height 99 is.
  const bool active = !(s.height + 1 < s.privacy_activation_height);
  line(out, "  Confidentialite   : " + std::string(active ? "ACTIVE" : "pas encore active") + " (bloc " +
                num(s.privacy_activation_height) + ") — sorties furtives " + num(s.stealth_outputs) +
                ", key images " + num(s.key_images));
  return out;
}

// The column widths 7, 19, 18, 4 and 6 are repeated in `block_row` and must be changed in both
// places. The hash column has room for the 16 characters and ellipsis of a shortened identifier.
std::string block_table_header() {
  return "  " + pad_left("Bloc", 7) + "  " + pad_right("Heure (locale)", 19) + "  " + pad_right("Hash", 18) + "  " +
         pad_left("TX", 4) + "  " + pad_left("Frais", 6) + "  Coinbase\n";
}

std::string block_row(const MinedBlock& b) {
  std::string coinbase;
  if (b.coinbase_output) {
    coinbase = "sortie furtive";
  } else {
    // Blocks without a coinbase output name their miner in the coinbase text; "?" stands for a
    // text with no such field.
    auto miner = coinbase_field(b.data, "miner");
    coinbase = miner ? short_id(*miner) : "?";
  }
  // A full time has 26 characters, as in "2024-05-01 12:00:00 +02:00"; the "-" of an unusable time
  // is short enough to stay whole.
  const std::string time = local_time_text(b.timestamp);
  // The first 19 characters: the date and time without the zone.
  std::string when = code_point_count(time) > 19 ? time.substr(0, 19) : time;
  return "  " + pad_left("#" + num(b.index), 7) + "  " + pad_right(when, 19) + "  " + pad_right(short_id(b.hash), 18) +
         "  " + pad_left(num(shown_tx_count(b)), 4) + "  " + pad_left(num(b.fees_collected), 6) + "  " + coinbase +
         "\n";
}

std::string block_detail_text(const MinedBlock& b, u128 now_ms) {
  // Encoded only to measure it: the size shown further down is that of the block's JSON form.
  std::string encoded;
  try {
    write_mined_block_json(b, encoded);
  } catch (const std::exception&) {
    // Drops whatever was written before the failure, so the size reads 0 rather than that of a
    // partial encoding, and the rest of the view is still built.
    encoded.clear();
  }
  std::string out;
  line(out, "Bloc #" + num(b.index));
  line(out, "  Hash              : " + safe(b.hash));
  line(out, "  Precedent / Prev  : " + safe(b.previous_hash));
  line(out, "  Heure / Time      : " + local_time_text(b.timestamp) + " (" + relative_age_ms(b.timestamp, now_ms) + ")");
  line(out, "  Nonce             : " + num(b.nonce));
  line(out, "  Racine du contenu : " + (b.merkle_root.empty() ? "(format legacy, sans racine)" : safe(b.merkle_root)));
  line(out, "  Taille            : " + num(encoded.size()) + " octets");
  // The reward is read from the coinbase text and shows as 0 when that field is missing or not a
  // number.
  line(out, "  Recompense        : " + num(coinbase_number(b.data, "reward")) + " ZPHR + " + num(b.fees_collected) +
                " ZPHR de frais");
  if (!b.coinbase_output) {
    auto miner = coinbase_field(b.data, "miner");
    line(out, "  Coinbase          : compte " + (miner ? safe(*miner) : std::string("?")) + " (ancien modele, public)");
  } else {
    line(out, "  Coinbase          : sortie furtive (cle a usage unique " + short_id(b.coinbase_output->key) +
                  "), montant public " + num(b.coinbase_output->amount) + " ZPHR");
  }
  line(out, "  Transactions      : " + num(b.transactions.size()) + " transparente(s), " + num(b.conf_txs.size()) +
                " confidentielle(s)");
  const std::uint64_t stored = b.transactions.size() + b.conf_txs.size();
  // The comparison also keeps the subtraction from wrapping: 5 counted and 2 stored reports 3
  // without details, while equal counts print nothing.
  if (stored < b.tx_count)
    line(out, "    (bloc legacy : " + num(b.tx_count - stored) + " TX comptees, details non stockes dans le bloc)");
  for (const auto& t : b.transactions) line(out, "    " + safe(t.tx_id) + "  transparente  frais " + num(t.fee) + " ZPHR");
  for (const auto& c : b.conf_txs)
    line(out, "    " + conf_txid(c) + "  " + (c.is_transfer() ? "transfert" : "migration") + "  frais " +
                  num(conf_fee(c)) + " ZPHR");
  return out;
}

std::string tx_detail_text(const TxLookup& l) {
  std::string out;
  // A transparent record is shown first and ends the view, so `conf` matters only without one.
  // With neither, the lookup is reported as not found, and past that check `conf` can be
  // dereferenced.
  if (l.legacy) {
    const Transaction& t = *l.legacy;
    line(out, "Transaction " + safe(t.tx_id));
    line(out, "  Type              : transparente (ancien modele : donnees publiques)");
    line(out, "  Statut            : " + status_text(l));
    line(out, "  De / From         : " + safe(t.sender_address));
    line(out, "  Vers / To         : " + safe(t.receiver_address));
    line(out, "  Montant           : " + num(t.amount) + " ZPHR");
    line(out, "  Frais             : " + num(t.fee) + " ZPHR");
    return out;
  }
  if (!l.conf) {
    line(out, "Transaction introuvable");
    return out;
  }
  line(out, "Transaction " + conf_txid(*l.conf));
  line(out, "  Statut            : " + status_text(l));
  if (const auto* t = std::get_if<TransferTx>(&l.conf->body)) {
    line(out, "  Type              : transfert confidentiel");
    line(out, "  Frais (public)    : " + num(t->fee) + " ZPHR");
    line(out, "  Entrees           : " + num(t->inputs.size()) + " (expediteur cache dans un anneau)");
    for (std::size_t i = 0; i < t->inputs.size(); ++i)
      line(out, "    [" + num(i) + "] anneau de " + num(t->inputs[i].ring.size()) + " sorties " +
                    ring_text(t->inputs[i].ring) + "  key image " + short_id(t->inputs[i].key_image));
    line(out, "  Sorties           : " + num(t->outputs.size()) + " (destinataires et montants caches)");
    for (std::size_t i = 0; i < t->outputs.size(); ++i)
      line(out, "    [" + num(i) + "] cle a usage unique " + short_id(t->outputs[i].key) + "  engagement " +
                    short_id(t->outputs[i].commitment));
    // The proof is counted as two characters per byte, so a text of 1,344 characters shows as 672
    // bytes.
    line(out, "  Range proof       : " + num(t->range_proof.size() / 2) + " octets (Bulletproofs)");
  } else {
    // Whatever is not a transfer is taken as a migration; `std::get` throws for a third kind, so
    // adding one means adding a branch here.
    const auto& m = std::get<MigrationTx>(l.conf->body);
    line(out, "  Type              : migration compte -> sorties furtives");
    line(out, "  Compte (public)   : " + safe(m.account));
    line(out, "  Montant migre     : " + num(m.amount) + " ZPHR (public)  frais " + num(m.fee) + " ZPHR");
    line(out, "  Sorties           : " + num(m.outputs.size()) + " sorties furtives (repartition cachee)");
    for (std::size_t i = 0; i < m.outputs.size(); ++i)
      line(out, "    [" + num(i) + "] cle a usage unique " + short_id(m.outputs[i].key));
  }
  return out;
}

std::string explorer_fail_text(std::string_view error) {
  return "❌ " + std::string(error) +
         "\n   Astuce : `chain 127.0.0.1:8001` (noeud) ou `chain --offline` (dossier local)\n";
}

std::string block_explorer_text(SharedChain& chain) {
  // Taken before the state is loaded, so the height and the block list are read within a single
  // hold of the lock. `blocks` and the `b` references below are used only while it is held.
  auto guard = chain.lock();
  const ChainState state = load_chain_state();
  const auto& blocks = guard.blocks();
  std::string out;
  line(out, "");
  line(out, "╔" + repeat("═", 58) + "╗");
  line(out, "║              🔍 ZEPHYRIUM BLOCK EXPLORER                ║");
  line(out, "╠" + repeat("═", 58) + "╣");
  line(out, "║  Block Height : " + pad_right(num(state.block_height), 40) + " ║");
  line(out, "║  Blocs en mém : " + pad_right(num(blocks.size()), 40) + " ║");
  line(out, "╚" + repeat("═", 58) + "╝");
  if (blocks.empty()) {
    line(out, "");
    line(out, "   Aucun bloc en mémoire — utilise option E pour miner !");
    return out;
  }
  const std::size_t shown = std::min<std::size_t>(5, blocks.size());
  for (std::size_t k = 0; k < shown; ++k) {
    // Walks back from the newest block: with 12 blocks it shows positions 11 down to 7. `shown`
    // never exceeds the size, so the index cannot go below zero.
    const MinedBlock& b = blocks[blocks.size() - 1 - k];
    line(out, "");
    line(out, "┌" + repeat("─", 57) + "┐");
    line(out, "│ 📦 Bloc #" + pad_right(num(b.index), 49) + " │");
    line(out, "├" + repeat("─", 57) + "┤");
    line(out, "│ Hash   : " + safe(first_bytes(b.hash, 32)) + "... │");
    line(out, "│ Nonce  : " + pad_right(num(b.nonce), 49) + " │");
    line(out, "│ Data   : " + pad_right(safe(first_bytes(b.data, 49)), 49) + " │");
    line(out, "└" + repeat("─", 57) + "┘");
  }
  return out;
}

namespace {
void print(const std::string& text) {
  // Writes by length, so a zero byte would not end the text early; the flush makes it appear at
  // once even when standard output is buffered.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
}  // namespace

void print_chain_summary(const ChainSummary& summary, std::string_view label) {
  print(chain_summary_text(summary, label, unix_now_ms()));
}
void print_block_table_header() { print(block_table_header()); }
void print_block_rows(const MinedBlock& block) { print(block_row(block)); }
void print_block_detail(const MinedBlock& block) { print(block_detail_text(block, unix_now_ms())); }
void print_tx_detail(const TxLookup& lookup) { print(tx_detail_text(lookup)); }
void show_block_explorer(SharedChain& chain) { print(block_explorer_text(chain)); }

}  // namespace corvane
