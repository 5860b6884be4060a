// A chain state with owned stealth outputs, and valid confidential transfers and migrations
// built from it, for the block checks of confidential transactions.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "node/keys/address.hpp"
#include "node/chain/chain_state.hpp"
#include "node/chain/conf_block.hpp"
#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/rangeproof.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/privacy/clsag.hpp"
#include "node/privacy/mlsag.hpp"
#include "node/records/conf_tx.hpp"
#include "node/privacy/txid.hpp"

namespace corvane::testing {

using crypto::Point;
using crypto::Scalar;

// The fixture also serves benchmarks, so a failed step ends the process instead of a test assertion.
inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fixture step failed: %s\n", what);
    std::abort();
}

// Two lowercase digits per byte, high half first, so bytes 0x0a 0xf3 give "0af3"; an empty span
// gives an empty string.
inline std::string to_hex(std::span<const std::uint8_t> b) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (std::uint8_t x : b) {
        s += hex[x >> 4];
        s += hex[x & 15];
    }
    return s;
}

// `position` is the slot in `state.outputs`. The record there has `secret` times the base point as
// its key and commits to `amount` under `mask`, so these values must stay together for a spend to
// sign.
struct OwnedOutput {
    std::uint64_t position;
    Scalar secret;
    std::uint64_t amount;
    Scalar mask;
};

// What signing an input needs besides the transaction.
struct InputSecret {
    Scalar secret;
    // Opens the commitment of the output being spent, while `pseudo_mask` opens the input's pseudo
    // commitment to the same amount.
    Scalar real_mask;
    Scalar pseudo_mask;
    // Place of the spent output within the sorted ring, not its position in the output index.
    std::size_t real_index;
};

// `secrets[i]` belongs to input i of the transfer. They are kept so that a test can change the
// body and call `sign` again.
struct BuiltTransfer {
    ConfTx tx;
    std::vector<InputSecret> secrets;
};

// An output this fixture created, before it has a position in the output index.
struct MadeOutput {
    std::string key;
    Scalar secret;
    std::uint64_t amount;
    Scalar mask;
};

struct ConfFixture {
    ChainState state = new_chain_state();

    // Declared before `account`, whose initializer uses it; members are initialized in declaration
    // order.
    Scalar account_secret = crypto::random_scalar();
    std::string account = address_encode(Point::base_mul(account_secret), false);
    std::vector<OwnedOutput> owned;
    // Mutable because the const builders record here the secrets of the outputs they make. It
    // grows with each transfer or migration until `adopt` empties it.
    mutable std::vector<MadeOutput> made_log;

    // Takes the outputs this fixture made that the state now indexes as owned outputs.
    void adopt(const ChainState& s) {
        // Entries already in `owned` are kept with their old positions, so `s` must still hold
        // those outputs at the same places.
        state = s;
        for (std::size_t p = 0; p < s.outputs.size(); ++p)
            for (const MadeOutput& m : made_log)
                if (m.key == s.outputs[p].key) owned.push_back(OwnedOutput{p, m.secret, m.amount, m.mask});
        // Made outputs that `s` does not index are forgotten too, so apply every transaction whose
        // outputs are to be spent later before adopting.
        made_log.clear();
    }

    // `count` outputs of `amount` each, created at `height` (not coinbase).
    void add_outputs(std::size_t count, std::uint64_t amount, std::uint64_t height) {
        for (std::size_t i = 0; i < count; ++i) {
            // The position is read before the record is added: the current count is the slot the
            // new output takes.
            OwnedOutput o{state.outputs.size(), crypto::random_scalar(), amount, crypto::random_scalar()};
            OutputRecord r;
            r.key = crypto::point_text(Point::base_mul(o.secret));
            r.commitment = crypto::point_text(crypto::commit(amount, o.mask));
            r.tx_pubkey = crypto::point_text(Point::base_mul(crypto::random_scalar()));
            r.enc_amount = "0000000000000000";
            r.height = height;
            add_output_record(state, r);
            owned.push_back(o);
        }
    }

    // `masks` is emptied and refilled in the order of `amounts`, and the caller uses it to balance
    // the transaction.
    std::vector<ConfOutput> outputs_for(std::span<const std::uint64_t> amounts, std::vector<Scalar>& masks,
                                        std::string& proof_hex) const {
        std::vector<ConfOutput> outs;
        masks.clear();
        for (std::uint64_t a : amounts) {
            Scalar m = crypto::random_scalar();
            Scalar k = crypto::random_scalar();
            masks.push_back(m);
            outs.push_back(ConfOutput{crypto::point_text(Point::base_mul(k)), crypto::point_text(crypto::commit(a, m)),
                                      "0011223344556677"});
            made_log.push_back(MadeOutput{outs.back().key, k, a, m});
        }
        auto proof = crypto::range_proof_prove(amounts, masks);
        require(proof.has_value(), "range proof");
        proof_hex = to_hex(proof->proof);
        return outs;
    }

    // Spends owned outputs (by their number in `owned`), each with a ring of `ring_size` members
    // taken from the whole index, into two outputs.
    BuiltTransfer transfer(std::vector<std::size_t> spend, std::uint64_t fee, bool clsag, std::size_t ring_size = 11,
                           std::uint64_t height = 65) const {
        BuiltTransfer b;
        TransferTx t;
        t.version = 1;
        t.fee = fee;
        t.tx_pubkey = crypto::point_text(Point::base_mul(crypto::random_scalar()));
        std::uint64_t total = 0;
        for (std::size_t o : spend) total += owned[o].amount;
        // The second output takes the rounding remainder: a total of 100 with fee 7 gives 46 and
        // 47. The fee must not exceed the total, since the unsigned subtraction would wrap.
        std::vector<std::uint64_t> amounts = {(total - fee) / 2, total - fee - (total - fee) / 2};
        std::vector<Scalar> out_masks;
        t.outputs = outputs_for(amounts, out_masks, t.range_proof);
        Scalar out_sum = Scalar::zero();
        for (const Scalar& m : out_masks) out_sum += m;
        Scalar pseudo_sum = Scalar::zero();
        for (std::size_t i = 0; i < spend.size(); ++i) {
            const OwnedOutput& o = owned[spend[i]];
            // The last input's mask is whatever makes the pseudo masks add up to the output masks,
            // so the blinding cancels between inputs and outputs. With output masks summing to 9
            // and a first pseudo mask of 4, the last is 5; a single input takes the whole sum.
            Scalar pm = i + 1 == spend.size() ? out_sum - pseudo_sum : crypto::random_scalar();
            pseudo_sum += pm;
            ConfInput in;
            // The spent output goes in first so that it is present however few others qualify. The
            // rest are the lowest positions mature at `height`, and the ring stays shorter than
            // `ring_size` when they run out.
            in.ring.push_back(o.position);
            for (std::uint64_t p = 0; in.ring.size() < ring_size && p < state.outputs.size(); ++p)
                if (p != o.position && output_mature(state.outputs[p], height)) in.ring.push_back(p);
            std::sort(in.ring.begin(), in.ring.end());
            // Looked up only after sorting, which moves the spent output: position 5 with others
            // 0, 1 and 2 ends at index 3.
            std::size_t real = static_cast<std::size_t>(std::find(in.ring.begin(), in.ring.end(), o.position) - in.ring.begin());
            Point key = Point::base_mul(o.secret);
            // Depends only on the output's secret, so two transfers spending the same output carry
            // the same key image.
            in.key_image = crypto::point_text(crypto::hash_to_point_lsag(key) * o.secret);
            in.pseudo_commitment = crypto::point_text(crypto::commit(o.amount, pm));
            t.inputs.push_back(in);
            b.secrets.push_back(InputSecret{o.secret, o.mask, pm, real});
        }
        b.tx.body = t;
        sign(b, clsag);
        return b;
    }

    // Fills the ring signatures over the current signing hash.
    void sign(BuiltTransfer& b, bool clsag) const {
        TransferTx& t = std::get<TransferTx>(b.tx.body);
        // Computed once before the loop, so every input signs the same message.
        auto msg = transfer_signing_hash(t);
        for (std::size_t i = 0; i < t.inputs.size(); ++i) {
            ConfInput& in = t.inputs[i];
            const InputSecret& s = b.secrets[i];
            Point pseudo = *crypto::parse_commitment_point(in.pseudo_commitment);
            std::vector<Point> keys, offsets;
            for (std::uint64_t p : in.ring) {
                keys.push_back(*crypto::parse_public_point(state.outputs[p].key));
                offsets.push_back(*crypto::parse_commitment_point(state.outputs[p].commitment) - pseudo);
            }
            // Both commitments hold the same amount, so at the real index the offset keeps only
            // the difference of the masks, which is the secret signed for here.
            Scalar z = s.real_mask - s.pseudo_mask;
            if (clsag) {
                auto sig = clsag_sign(msg, keys, offsets, s.secret, z, s.real_index);
                require(sig.has_value(), "ring signature");
                in.clsag = sig->sig;
                // Clears the other scheme's signature, so signing again with a different `clsag`
                // leaves just one kind.
                in.sig = MlsagSig{};
            } else {
                auto sig = mlsag_sign(msg, keys, offsets, s.secret, z, s.real_index);
                require(sig.has_value(), "ring signature");
                in.sig = sig->sig;
                in.clsag.reset();
            }
        }
    }

    // Moves `amount` of the account into two outputs.
    ConfTx migration(std::uint64_t amount, std::uint64_t fee, std::uint64_t nonce) const {
        MigrationTx m;
        m.version = 1;
        m.account = account;
        m.sender_pubkey = crypto::point_text(Point::base_mul(account_secret));
        m.nonce = nonce;
        m.signed_at = 1'700'000'000;
        m.amount = amount;
        m.fee = fee;
        m.tx_pubkey = crypto::point_text(Point::base_mul(crypto::random_scalar()));
        // The outputs share the whole `amount`, and the fee is not taken from them: 101 splits
        // into 50 and 51.
        std::vector<std::uint64_t> amounts = {amount / 2, amount - amount / 2};
        std::vector<Scalar> masks;
        m.outputs = outputs_for(amounts, masks, m.range_proof);
        // The amount is public, so the sum of the output masks is all that separates the output
        // commitments from it.
        m.blinding_excess = crypto::scalar_text(masks[0] + masks[1]);
        ConfTx t;
        t.body = m;
        sign_migration(t);
        return t;
    }

    // Call again after changing any signed field. The key is the one behind `sender_pubkey`, and a
    // body that is not a migration makes `std::get` throw.
    void sign_migration(ConfTx& t) const {
        MigrationTx& m = std::get<MigrationTx>(t.body);
        auto sig = crypto::schnorr_sign(account_secret, migration_signing_message(m));
        m.signature = to_hex(sig);
    }
};

}  // namespace corvane::testing
