/*
 * Decides which confidential transactions a block may carry and records the accepted ones in the
 * chain state. validate_conf_block runs validate_pass, which sends each transaction to the
 * transfer or migration check and adds the rules that span several transactions. Both checks share
 * the output rules and receive a ProofSink that says what to do with proofs. Checking leaves the
 * state untouched; the two functions at the end modify it and test nothing themselves, so the
 * caller must validate first. Most limits depend on the height passed in, so one transaction can
 * be valid at one height and refused at another.
 */
#include "node/chain/conf_block.hpp"
#include "node/chain/migration_check.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/crypto/group.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/rangeproof.hpp"
#include "node/privacy/conf_outputs.hpp"
#include "node/chain/difficulty.hpp"
#include "node/keys/address.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/privacy/clsag.hpp"
#include "node/privacy/mlsag.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {

namespace {

using crypto::Point;
using crypto::Scalar;

// A range proof whose check is postponed to the block's batch.
struct PendingProof {
    // Held by value, because the decoded bytes are local to the step that queues them and must
    // last until the batch is verified.
    std::vector<std::uint8_t> bytes;
    std::vector<Point> commitments;
};

// How a pass treats range proofs: checked now, queued for the block's batch, or trusted.
struct ProofSink {
    // Null with trusted false means each range proof is verified on the spot.
    std::vector<PendingProof>* batch = nullptr;
    // Also skips the ring and migration signatures, and takes precedence over a batch.
    bool trusted = false;
};

// Checks one proof now, or queues it when a batch is collected.
Result<void> range_proof_step(std::string_view hex, std::vector<Point> commitments, ProofSink sink) {
    // Decoding comes before the trusted shortcut, so a proof that is not valid hex is refused in
    // every mode.
    auto bytes = crypto::from_hex_any_case(hex);
    if (!bytes) return fail("range proof illisible");
    if (sink.trusted) return {};
    if (std::vector<PendingProof>* batch = sink.batch) {
        batch->push_back(PendingProof{std::move(*bytes), std::move(commitments)});
        return {};
    }
    if (!crypto::range_proof_verify(*bytes, commitments)) return fail("range proof invalide (montant negatif ou hors limites)");
    return {};
}

// The outputs part shared by transfers and migrations: the transaction key, each output, keys not
// yet on the chain, and the range proof (now or in the batch). Gives the outputs' commitments.
Result<std::vector<Point>> check_new_outputs(const ChainState& s, std::string_view tx_pubkey,
                                             std::span<const ConfOutput> outputs, std::string_view range_proof,
                                             std::uint64_t h, ProofSink batch) {
    // The range proof comes last, so nothing is verified or queued for outputs that an earlier
    // rule already refuses. In batch mode success here means "queued", not "proved": the caller
    // still has to verify the batch.
    if (!crypto::parse_public_point(tx_pubkey)) return fail("cle publique de transaction invalide");
    auto outs = check_conf_outputs(outputs);
    if (!outs) return fail(outs.error());
    if (auto c = check_outputs_not_on_chain(s, outputs, h); !c) return unexpected(c.error());
    if (auto r = range_proof_step(range_proof, *outs, batch); !r) return unexpected(r.error());
    return outs;
}

// Each input must name a well-formed ring of mature outputs, an unspent key image and a valid ring
// signature; the commitments must then balance. The caller computes n_min once per block with
// min_ring_size, which gives at least 1, so an empty ring fails the size test.
Result<void> check_transfer(const ChainState& s, const TransferTx& t, std::uint64_t h, std::uint64_t n_min,
                            ProofSink batch) {
    if (t.version != 1) return fail("version de transaction confidentielle inconnue");
    if (t.inputs.empty() || t.inputs.size() > MAX_INPUTS) return fail("nombre d'entrees invalide");
    if (t.fee < MIN_CONF_FEE) return fail(fmt::format("frais insuffisants (min {} ZPHR)", MIN_CONF_FEE));
    auto outs = check_new_outputs(s, t.tx_pubkey, t.outputs, t.range_proof, h, batch);
    if (!outs) return unexpected(outs.error());
    const std::vector<Point>& out_points = *outs;
    const auto msg = transfer_signing_hash(t);
    // Catches a key image repeated within this transaction. Spending in earlier blocks is caught
    // by the state's set, and a repeat between two transactions of the block by validate_pass.
    std::unordered_set<std::string> images;
    std::vector<Point> pseudo;
    pseudo.reserve(t.inputs.size());
    for (std::size_t k = 0; k < t.inputs.size(); ++k) {
        const ConfInput& in = t.inputs[k];
        const std::size_t sz = in.ring.size();
        if (sz > MAX_RING || sz < n_min)
            return fail(fmt::format("entree {} : taille d'anneau {} invalide (min {}, max {})", k, sz, n_min, MAX_RING));
        // Strictly increasing indices rule out duplicates without a set: the ring 3, 7, 7 fails at
        // j = 2. A repeated member would otherwise make the ring look larger than it is.
        for (std::size_t j = 1; j < sz; ++j)
            if (in.ring[j] <= in.ring[j - 1]) return fail(fmt::format("entree {} : anneau non trie ou membres dupliques", k));
        auto ki = crypto::parse_public_point(in.key_image);
        if (!ki) return fail("key image invalide");
        if (!images.insert(in.key_image).second) return fail("key image dupliquee dans la transaction");
        if (s.spent_key_images.count(in.key_image) != 0) return fail("double depense : key image deja depensee");
        auto pc = crypto::parse_commitment_point(in.pseudo_commitment);
        if (!pc) return fail("pseudo-engagement invalide");
        std::vector<Point> keys, offsets;
        keys.reserve(sz);
        offsets.reserve(sz);
        for (std::uint64_t j : in.ring) {
            // Ring members are positions in the state's output list, so the bound must be tested
            // before the lookup. The order of that list is therefore part of consensus: reordering
            // it would make existing rings point at other outputs.
            if (j >= s.outputs.size()) return fail(fmt::format("membre d'anneau {} inexistant", j));
            const OutputRecord& r = s.outputs[j];
            if (!output_mature(r, h)) return fail(fmt::format("membre d'anneau {} pas encore mature", j));
            auto key = crypto::parse_public_point(r.key);
            if (!key) return fail("cle de sortie corrompue");
            auto com = crypto::parse_commitment_point(r.commitment);
            if (!com) return fail("engagement corrompu");
            keys.push_back(*key);
            // When the ring member and the pseudo commitment hide the same amount, the amounts
            // cancel and a commitment to zero remains. The ring signature works on these
            // differences together with the keys, which ties the pseudo commitment to a ring
            // member without telling which one.
            offsets.push_back(*com - *pc);
        }
        bool ok;
        // The signature kind is fixed by height, with no overlap: at height 79 an MLSAG is
        // required, at height 80 a CLSAG.
        if (!in.clsag) {
            if (h >= CLSAG_HEIGHT)
                return fail(fmt::format(
                    "entree {} : signature CLSAG obligatoire a partir de la hauteur {} (MLSAG refusee)", k, CLSAG_HEIGHT));
            ok = batch.trusted || mlsag_verify(msg, keys, offsets, *ki, in.sig);
        } else {
            if (h < CLSAG_HEIGHT)
                return fail(fmt::format("entree {} : signature CLSAG refusee avant la hauteur {} (MLSAG attendue)", k,
                                        CLSAG_HEIGHT));
            // A CLSAG input must leave the old signature fields empty, so that no unchecked data
            // travels in them.
            if (!in.sig.c0.empty() || !in.sig.r1.empty() || !in.sig.r2.empty())
                return fail(fmt::format(
                    "entree {} : signature CLSAG obligatoire a partir de la hauteur {} (MLSAG refusee)", k, CLSAG_HEIGHT));
            ok = batch.trusted || clsag_verify(msg, keys, offsets, *ki, *in.clsag);
        }
        if (!ok) return fail(fmt::format("entree {} : signature d'anneau invalide", k));
        pseudo.push_back(*pc);
    }
    // The hidden amounts balance when the pseudo commitments sum to the outputs plus the fee. The
    // fee is public and is committed with a zero mask, so the input and output masks must cancel
    // too. One input of 10 with outputs of 6 and 3 and a fee of 1 passes; a fee of 2 gives 11 on
    // the right and fails.
    Point lhs = crypto::sum_points(pseudo);
    Point rhs = crypto::sum_points(out_points) + crypto::commit(t.fee, Scalar::zero());
    if (lhs != rhs) return fail("equilibre des engagements invalide (entrees != sorties + frais)");
    return {};
}

// Moves a public account balance into hidden outputs. The key must match the account and sign the
// message, the replay tag must be unused, the outputs must add up to the declared amount, and the
// account must cover amount plus fee.
Result<void> check_migration(const ChainState& s, const MigrationTx& t, std::uint64_t h, ProofSink batch) {
    if (t.version != 1) return fail("version de migration inconnue");
    if (t.amount == 0) return fail("migration d'un montant nul");
    if (t.fee < MIN_CONF_FEE) return fail(fmt::format("frais insuffisants (min {} ZPHR)", MIN_CONF_FEE));
    auto pk = crypto::parse_public_point(t.sender_pubkey);
    if (!pk) return fail("cle publique du compte invalide");
    if (!address_matches_key(t.account, *pk)) return fail("la cle publique ne correspond pas au compte");
    auto sig = crypto::from_hex_any_case(t.signature);
    if (!sig) return fail("signature illisible");
    if (!batch.trusted && !crypto::schnorr_verify_message(*pk, migration_signing_message(t), *sig))
        return fail("signature Schnorr de migration invalide");
    if (s.spent_key_images.count(migration_replay_tag(t)) != 0) return fail("rejeu : migration deja appliquee");
    auto outs = check_new_outputs(s, t.tx_pubkey, t.outputs, t.range_proof, h, batch);
    if (!outs) return unexpected(outs.error());
    const std::vector<Point>& out_points = *outs;
    auto excess = crypto::scalar_from_hex(t.blinding_excess);
    if (!excess) return fail("exces de masque invalide");
    // The amount is public, so the sender reveals just the sum of the output masks and the
    // equation can be checked directly. The fee is absent because the account pays it on top: for
    // amount 100 and fee 1 the outputs commit to 100 while the account needs 101.
    Point rhs = crypto::commit(t.amount, *excess);
    if (crypto::sum_points(out_points) != rhs) return fail("equilibre de migration invalide (sorties != montant migre)");
    // Must precede the addition below, which would wrap to a small number and make the balance
    // test pass.
    if (t.amount > U64_MAX - t.fee) return fail("depassement montant + frais");
    std::uint64_t need = t.amount + t.fee;
    std::uint64_t b = balance_with_aliases(s, t.account);
    if (b < need) return fail(fmt::format("solde de compte insuffisant : {} ZPHR, {} requis", b, need));
    return {};
}

// Each transaction is checked against the state as it stood before the block, so what earlier
// transactions of the same block use up has to be tracked in these local sets and totals.
Result<void> validate_pass(const ChainState& s, std::span<const ConfTx> txs, std::uint64_t h, ProofSink batch) {
    std::unordered_set<std::string> ids, images;
    std::unordered_map<std::string, std::uint64_t> migrated;
    std::uint64_t n_min = 0;
    bool have_n_min = false;
    for (const ConfTx& t : txs) {
        const std::string id = conf_txid(t);
        const std::string sid = short16(id);
        if (!ids.insert(id).second) return fail(fmt::format("TX {} dupliquee dans le bloc", sid));
        Result<void> r;
        if (t.is_transfer()) {
            // Computed at the first transfer and reused, since it scans the outputs and neither
            // the state nor the height changes during the pass. A block of migrations alone skips
            // the scan.
            if (!have_n_min) {
                n_min = min_ring_size(s, h);
                have_n_min = true;
            }
            r = check_transfer(s, std::get<TransferTx>(t.body), h, n_min, batch);
        } else {
            r = check_migration(s, std::get<MigrationTx>(t.body), h, batch);
        }
        if (!r) return fail(fmt::format("TX {}... rejetee : {}", sid, r.error()));
        for (const std::string& ki : conf_tx_key_images(t))
            if (!images.insert(ki).second) return fail(fmt::format("double depense dans le bloc (TX {}...)", sid));
        if (t.is_migration()) {
            const MigrationTx& m = std::get<MigrationTx>(t.body);
            // A new entry starts at zero. With a balance of 150, two migrations of 99 plus fee 1
            // from one account each pass alone, but the second brings the total to 200 and is
            // refused.
            std::uint64_t& total = migrated[m.account];
            // Saturating sums keep a huge total at the maximum instead of wrapping below the
            // balance.
            total = add_sat_u64(total, add_sat_u64(m.amount, m.fee));
            if (balance_with_aliases(s, m.account) < total)
                return fail(fmt::format("solde insuffisant pour les migrations cumulees (TX {}...)", sid));
        }
    }
    return {};
}

}  // namespace

Result<void> check_migration_tx(const ChainState& state, const MigrationTx& tx, std::uint64_t height) {
    return check_migration(state, tx, height, ProofSink{});
}

// The wait depends on the reference height x, not on the record's own height. A coinbase record of
// height 60 is thus mature at x = 63 (60 + 3), not at x = 64, where 60 confirmations apply, and
// again from x = 120.
std::uint64_t confirmations_needed(const OutputRecord& r, std::uint64_t x) {
    if (!r.coinbase) return 1;
    return x < OUTPUT_UNIQUE_HEIGHT ? 3 : 60;
}

// An ordinary output of height 100 becomes usable at 101, so it cannot be a ring member in the
// block that creates it.
bool output_mature(const OutputRecord& r, std::uint64_t x) { return add_sat_u64(r.height, confirmations_needed(r, x)) <= x; }

std::uint64_t min_ring_size(const ChainState& s, std::uint64_t h) {
    if (h < RING_REFERENCE_LAG) {
        // No height lies at h - 10: nothing is mature there.
        return 1;
    }
    // Counts at an earlier height than the block's own, so outputs from the latest blocks do not
    // raise the minimum.
    std::uint64_t x = h - RING_REFERENCE_LAG;
    std::uint64_t e = 0;
    // The counter moves for mature records alone, because && skips the increment otherwise.
    // Stopping at 11 is sound since the result is capped there: 0 mature records give 1, 5 give 5
    // and 40 give 11.
    for (const OutputRecord& r : s.outputs)
        if (output_mature(r, x) && ++e >= RING_FLOOR_CAP) break;
    return std::min<std::uint64_t>(std::max<std::uint64_t>(e, 1), RING_FLOOR_CAP);
}

std::uint64_t conf_tx_fee(const ConfTx& t) {
    return t.is_transfer() ? std::get<TransferTx>(t.body).fee : std::get<MigrationTx>(t.body).fee;
}

Result<void> validate_conf_block(const ChainState& s, std::span<const ConfTx> txs, std::uint64_t h, Proofs proofs) {
    if (txs.empty()) return {};
    if (h < CONF_ACTIVATION_HEIGHT)
        return fail(fmt::format("transactions confidentielles interdites avant la hauteur {}", CONF_ACTIVATION_HEIGHT));
    // Trust drops the cryptographic proofs but still runs the pass, so key images, rings, balances
    // and fees are checked as usual.
    if (proofs == Proofs::trust) return validate_pass(s, txs, h, ProofSink{nullptr, true});
    std::vector<PendingProof> batch;
    // This pass does everything but the range proofs, which it collects. Its error message is
    // dropped, because a range proof of an earlier transaction may also be bad and would have to
    // be reported first.
    if (validate_pass(s, txs, h, ProofSink{&batch})) {
        std::vector<crypto::RangeProofClaim> claims;
        claims.reserve(batch.size());
        for (const PendingProof& p : batch) claims.push_back({p.bytes, p.commitments});
        if (claims.empty() || crypto::range_proof_verify_batch(claims).empty()) return {};
    }
    // Something failed: the one-by-one pass finds the first failure in block order.
    return validate_pass(s, txs, h, ProofSink{});
}

Result<void> check_outputs_not_on_chain(const ChainState& s, std::span<const ConfOutput> outputs, std::uint64_t h) {
    // The uniqueness rule starts at height 64; below it, repeated output keys are accepted.
    if (h < OUTPUT_UNIQUE_HEIGHT || outputs.empty()) return {};
    for (const ConfOutput& o : outputs)
        if (output_key_on_chain(s, o.key))
            return fail(fmt::format("cle de sortie {}... deja presente sur la chaine", short16(o.key)));
    return {};
}

// The caller passes reward plus fees as the expected amount. The match must be exact, so claiming
// less is refused as well.
Result<void> check_coinbase_output(const CoinbaseOutput& c, std::uint64_t expected) {
    if (!crypto::parse_public_point(c.tx_pubkey)) return fail("coinbase : cle publique de transaction invalide");
    if (!crypto::parse_public_point(c.key)) return fail("coinbase : cle de sortie invalide");
    if (c.amount != expected)
        return fail(fmt::format("coinbase : montant {} different de recompense + frais {}", c.amount, expected));
    return {};
}

Result<void> check_coinbase_output_unique(const ChainState& s, const CoinbaseOutput* c, std::span<const ConfTx> txs,
                                          std::uint64_t h) {
    if (h < OUTPUT_UNIQUE_HEIGHT) return {};
    std::unordered_set<std::string> keys;
    // The set has no defined order, so this list keeps block order, coinbase first, and the same
    // key is reported on each run. It points into the arguments, which outlive the call.
    // Duplicates inside the block are reported before any clash with the chain.
    std::vector<const std::string*> order;
    auto add = [&](const std::string& k) -> Result<void> {
        if (!keys.insert(k).second) return fail(fmt::format("cle de sortie {}... dupliquee dans le bloc", short16(k)));
        order.push_back(&k);
        return {};
    };
    if (c != nullptr)
        if (auto r = add(c->key); !r) return r;
    for (const ConfTx& t : txs) {
        const auto& outs = t.is_transfer() ? std::get<TransferTx>(t.body).outputs : std::get<MigrationTx>(t.body).outputs;
        for (const ConfOutput& o : outs)
            if (auto r = add(o.key); !r) return r;
    }
    for (const std::string* k : order)
        if (output_key_on_chain(s, *k))
            return fail(fmt::format("cle de sortie {}... deja presente sur la chaine", short16(*k)));
    return {};
}

void apply_conf_tx_to_state(ChainState& s, const ConfTx& t, std::uint64_t h) {
    // From here on these images count as spent, which is what makes a later transaction reusing
    // one fail validation.
    for (std::string& ki : conf_tx_key_images(t)) s.spent_key_images.insert(std::move(ki));
    if (t.is_migration()) {
        const MigrationTx& m = std::get<MigrationTx>(t.body);
        (void)debit_balance(s, m.account, add_sat_u64(m.amount, m.fee));
    }
    const TransferTx* tr = t.is_transfer() ? &std::get<TransferTx>(t.body) : nullptr;
    const auto& outs = tr ? tr->outputs : std::get<MigrationTx>(t.body).outputs;
    const std::string& txpub = tr ? tr->tx_pubkey : std::get<MigrationTx>(t.body).tx_pubkey;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        OutputRecord r;
        r.key = outs[i].key;
        r.commitment = outs[i].commitment;
        r.tx_pubkey = txpub;
        r.index = static_cast<std::uint32_t>(i);
        r.enc_amount = outs[i].enc_amount;
        // The amount is hidden, so no public value is stored; the commitment and the encrypted
        // amount stand in for it.
        r.amount = std::nullopt;
        r.height = h;
        r.coinbase = false;
        add_output_record(s, std::move(r));
    }
}

void add_coinbase_output_record(ChainState& s, const CoinbaseOutput& c, std::uint64_t h) {
    OutputRecord r;
    r.key = c.key;
    r.tx_pubkey = c.tx_pubkey;
    // Coinbase amounts are public and repeat from block to block (the reward changes rarely): the
    // last one's commitment is kept, so a chain's replay does not recompute it for every block.
    thread_local std::optional<std::pair<std::uint64_t, std::string>> last;
    // The zero mask lets anyone recompute this commitment from the public amount, and gives
    // coinbase outputs the same form as others when used in rings. The cache belongs to the
    // thread, so it needs no lock, and it is replaced when the amount changes.
    if (!last || last->first != c.amount) last.emplace(c.amount, crypto::point_text(crypto::commit(c.amount, Scalar::zero())));
    r.commitment = last->second;
    r.index = 0;
    r.enc_amount.clear();
    r.amount = c.amount;
    r.height = h;
    r.coinbase = true;
    add_output_record(s, std::move(r));
}

}  // namespace corvane
