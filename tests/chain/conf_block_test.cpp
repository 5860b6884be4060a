/*
 * Runs lists of confidential transactions through validate_conf_block and compares the outcome,
 * down to the exact refusal text. One const fixture and a few ready-made transactions are built
 * once and shared; a test works on copies, so what it changes in the chain state stays its own. A
 * refusal starts from a valid transaction, spoils one part of it or of the state, signs again
 * where the fault lies beyond the signature, and then validates. Validation records nothing: spent
 * key images, new outputs and balances change only through apply_conf_tx_to_state. The heights
 * passed in matter, as rules change at 60, 64 and 80.
 */
#include "node/chain/conf_block.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "node/chain/consensus.hpp"
#include "node/chain/difficulty.hpp"
#include "tests/support/conf_fixture.hpp"

namespace corvane {
namespace {

using testing::BuiltTransfer;
using testing::ConfFixture;

// 12 outputs of 100 created at height 1, and an account holding 1,500; built once.
const ConfFixture& base_fixture() {
    // The lambda is called on the spot, so the fixture can be filled by changing calls and still
    // end up const. Initialisation runs on the first call only, and later calls return the same
    // object.
    static const ConfFixture f = [] {
        ConfFixture x;
        x.add_outputs(12, 100, 1);
        credit_balance(x.state, x.account, 1'500);
        return x;
    }();
    return f;
}
// Returns a copy by value. Tests that insert key images or overwrite outputs need this, since a
// change to the shared fixture would leak into later cases.
ConfFixture fixture() { return base_fixture(); }

// Valid transactions of the base fixture, proved and signed once.
const BuiltTransfer& base_transfer(bool clsag) {
    // Both transactions are built on the first call, whichever kind is asked for. They spend
    // output 0 with a fee of 2 and stay valid on copies of the fixture, which hold the same
    // outputs.
    static const BuiltTransfer m = base_fixture().transfer({0}, 2, false);
    static const BuiltTransfer c = base_fixture().transfer({0}, 2, true);
    return clsag ? c : m;
}
const ConfTx& base_migration() {
    // Debits 1,001 in all, 1,000 plus a fee of 1, which the 1,500 on the account covers.
    static const ConfTx t = base_fixture().migration(1'000, 1, 3);
    return t;
}

// The id is computed from the transaction as it stands, so for a spoiled one it must be taken
// after the change, or the expected message would name another id.
std::string sid(const ConfTx& t) { return conf_txid(t).substr(0, 16); }
// The form given to a fault found inside one transaction. Faults between transactions of a block,
// such as a key image used by two of them, have messages of their own without this wrapper.
std::string wrapped(const ConfTx& t, const std::string& m) { return "TX " + sid(t) + "... rejetee : " + m; }

// Gives a reference into the variant, so edits reach the transaction itself. std::get throws
// std::bad_variant_access if the body is of the other kind.
TransferTx& body(BuiltTransfer& b) { return std::get<TransferTx>(b.tx.body); }
MigrationTx& mbody(ConfTx& t) { return std::get<MigrationTx>(t.body); }

// The same rules seen from both sides: valid lists pass, and once applied to the state the same
// transactions are refused.
TEST(ConfBlock, ValidTransfersAndMigrationPassAndApply) {
    ConfFixture f = fixture();
    BuiltTransfer mlsag = f.transfer({0}, 2, false);
    BuiltTransfer clsag = f.transfer({1, 2}, 3, true);
    ConfTx mig = f.migration(1'000, 1, 7);
    // Height 65 lies below the switch at 80, so the transfer must carry an MLSAG signature; the
    // next call, at 85, needs the CLSAG one. The migration passes at both heights.
    EXPECT_TRUE(validate_conf_block(f.state, std::vector<ConfTx>{mlsag.tx, mig}, 65).has_value());
    auto r = validate_conf_block(f.state, std::vector<ConfTx>{clsag.tx, mig}, 85);
    ASSERT_TRUE(r.has_value()) << r.error();
    // An empty list is accepted even at height 0: the ban before height 60 concerns blocks that
    // hold confidential transactions.
    EXPECT_TRUE(validate_conf_block(f.state, {}, 0).has_value());

    // Applied to a copy, so that f.state still describes the chain before the two transactions.
    ChainState s = f.state;
    apply_conf_tx_to_state(s, mlsag.tx, 62);
    apply_conf_tx_to_state(s, mig, 62);
    // 12 outputs existed, and the transfer and the migration add two each: 12 + 2 + 2 = 16. They
    // are appended in the order of application, so 12 and 13 belong to the transfer.
    EXPECT_EQ(s.outputs.size(), 16u);
    EXPECT_EQ(s.outputs[12].height, 62u);
    // The index is the output's position within its own transaction, not within the chain: record
    // 13 is the transfer's second output. Its amount is absent because only the encrypted form is
    // known.
    EXPECT_EQ(s.outputs[13].index, 1u);
    EXPECT_FALSE(s.outputs[13].amount.has_value());
    // 1,500 - 1,000 - 1 = 499. The transfer spends outputs and leaves the account balance alone.
    EXPECT_EQ(s.balances[f.account], 499u);
    // Spent: applying again is a double spend or a replay.
    auto again = validate_conf_block(s, std::vector<ConfTx>{mlsag.tx}, 63);
    EXPECT_EQ(again.error(), wrapped(mlsag.tx, "double depense : key image deja depensee"));
    again = validate_conf_block(s, std::vector<ConfTx>{mig}, 63);
    // The 499 left would not cover another 1,001 either, so this text also shows that the replay
    // check comes before the balance check.
    EXPECT_EQ(again.error(), wrapped(mig, "rejeu : migration deja appliquee"));
}

TEST(ConfBlock, CoinbaseRecordAndMaturity) {
    ChainState s = new_chain_state();
    // The fields are the transaction key, the output key and the amount in clear. Multiplying the
    // base point by a random scalar gives keys that are real points.
    CoinbaseOutput c{crypto::point_text(crypto::Point::base_mul(crypto::random_scalar())),
                     crypto::point_text(crypto::Point::base_mul(crypto::random_scalar())), 25};
    add_coinbase_output_record(s, c, 100);
    // The table of cases below keeps a pointer to this record, so s must not gain outputs before
    // the loop has run.
    const OutputRecord& r = s.outputs.at(0);
    EXPECT_EQ(r.amount, std::optional<std::uint64_t>(25));
    EXPECT_EQ(r.enc_amount, "");
    EXPECT_EQ(r.index, 0u);
    EXPECT_TRUE(r.coinbase);
    // The blinding factor is zero, so the commitment follows from the public amount alone and can
    // be recomputed by anyone.
    EXPECT_EQ(r.commitment, crypto::point_text(crypto::commit(25, crypto::Scalar::zero())));

    OutputRecord plain;
    plain.height = 100;
    OutputRecord cb55;
    cb55.height = 55;
    cb55.coinbase = true;
    struct Case {
        const OutputRecord* r;
        std::uint64_t x;
        bool mature;
    };
    // An ordinary output of height 100 can be spent from 101. A coinbase output waits 60 blocks,
    // 100 + 60 = 160, but below height 64 the wait is 3: the one of height 55 is mature from 58 to
    // 63, is immature again at 64, and matures for good at 55 + 60 = 115.
    const std::vector<Case> cases = {{&plain, 100, false}, {&plain, 101, true}, {&r, 159, false}, {&r, 160, true},
                                     {&cb55, 57, false},   {&cb55, 58, true},   {&cb55, 63, true}, {&cb55, 64, false},
                                     {&cb55, 114, false},  {&cb55, 115, true}};
    for (const Case& k : cases) EXPECT_EQ(output_mature(*k.r, k.x), k.mature) << k.r->height << " at " << k.x;

    ConfFixture f;
    // With no outputs to draw from, the minimum is 1 and not 0.
    EXPECT_EQ(min_ring_size(f.state, 80), 1u);
    f.add_outputs(5, 1, 60);
    // The minimum follows the number of outputs old enough to count. Those of height 60 count at
    // 71 but not yet at 70, a longer wait than the single block output_mature asks of an ordinary
    // output.
    EXPECT_EQ(min_ring_size(f.state, 71), 5u);
    EXPECT_EQ(min_ring_size(f.state, 70), 1u);
    f.add_outputs(25, 1, 60);
    // 30 outputs now count, but the minimum stops at 11.
    EXPECT_EQ(min_ring_size(f.state, 71), 11u);
}

// One refused list: built from valid transactions, then spoiled.
struct Refusal {
    std::string name;
    std::uint64_t height;
    // Takes the fixture by non-const reference, because some cases spoil the chain state instead
    // of the transaction.
    std::function<std::vector<ConfTx>(ConfFixture&)> build;
    // A function and not a fixed text: ids and output keys are random or computed, so the message
    // is known only once the list has been built.
    std::function<std::string(const std::vector<ConfTx>&, const ConfFixture&)> message;
};

std::function<std::string(const std::vector<ConfTx>&, const ConfFixture&)> last_wrapped(std::string m) {
    // Captures the text by value, since the returned function outlives this call. The list must
    // not be empty; the last transaction is taken as the one refused.
    return [m](const std::vector<ConfTx>& l, const ConfFixture&) { return wrapped(l.back(), m); };
}

// A transfer spoiled after building, re-signed unless `resign` is false.
std::function<std::vector<ConfTx>(ConfFixture&)> spoiled(bool clsag, std::function<void(BuiltTransfer&, ConfFixture&)> f,
                                                         bool resign = true) {
    return [=](ConfFixture& fx) {
        // Copies the shared transaction before spoiling it, which saves proving a new one for each
        // case.
        BuiltTransfer b = base_transfer(clsag);
        f(b, fx);
        // Signing must follow the change, or the stale signature would be refused first. With the
        // fee raised from 2 to 3, a fresh signature lets the check reach the balance: 100 in
        // against 98 + 3 out. Cases whose fault is met before the signature, or is the signature,
        // skip this step.
        if (resign) fx.sign(b, clsag);
        return std::vector<ConfTx>{b.tx};
    };
}

std::function<std::vector<ConfTx>(ConfFixture&)> spoiled_migration(std::function<void(MigrationTx&)> f,
                                                                   bool resign = true) {
    return [=](ConfFixture& fx) {
        ConfTx t = base_migration();
        f(mbody(t));
        // The same order as for transfers. An amount changed to 999 and signed again gets past the
        // signature and fails because the outputs still add up to 1,000.
        if (resign) fx.sign_migration(t);
        return std::vector<ConfTx>{t};
    };
}

TEST(ConfBlock, EachRefusalGivesItsMessage) {
    // The letter z is no hexadecimal digit, so this cannot be read as a point. Lambdas below
    // capture it by reference, which holds because the table does not outlive this test.
    const std::string bad_point = std::string(64, 'z');
    // Since texts are compared exactly, a case must break nothing that is checked earlier than its
    // own fault. Some values sit right on an edge: a migration of U64_MAX with fee 1 overflows,
    // while U64_MAX - 1 with fee 1 gives 18446744073709551615, which still fits and so fails on
    // the balance instead.
    const std::vector<Refusal> cases = {
        {"before activation", 59, [](ConfFixture& f) { return std::vector<ConfTx>{f.migration(10, 1, 1)}; },
         [](const auto&, const auto&) { return std::string("transactions confidentielles interdites avant la hauteur 60"); }},
        {"same transaction twice", 65,
         [](ConfFixture& f) {
             ConfTx t = f.migration(10, 1, 1);
             // Two copies debit only 22 together, so the balance cannot be the reason for the
             // refusal.
             return std::vector<ConfTx>{t, t};
         },
         [](const std::vector<ConfTx>& l, const auto&) { return "TX " + sid(l[0]) + " dupliquee dans le bloc"; }},
        {"key image spent twice in the block", 65,
         [](ConfFixture& f) { return std::vector<ConfTx>{f.transfer({0}, 2, false).tx, f.transfer({0}, 3, false).tx}; },
         [](const std::vector<ConfTx>& l, const auto&) { return "double depense dans le bloc (TX " + sid(l[1]) + "...)"; }},
        {"migrations together above the balance", 65,
         [](ConfFixture& f) { return std::vector<ConfTx>{f.migration(1'000, 1, 1), f.migration(400, 100, 2)}; },
         [](const std::vector<ConfTx>& l, const auto&) {
             // The debits are 1,001 and 500, together 1,501 and one above the balance of 1,500,
             // though each alone would pass. The message names the second, where the running total
             // goes over.
             return "solde insuffisant pour les migrations cumulees (TX " + sid(l[1]) + "...)";
         }},
        {"transfer version", 65, spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).version = 2; }),
         last_wrapped("version de transaction confidentielle inconnue")},
        {"no inputs", 65, spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs.clear(); }, false),
         last_wrapped("nombre d'entrees invalide")},
        {"17 inputs", 65,
         spoiled(false,
                 [](BuiltTransfer& b, ConfFixture&) {
                     // Copied first because assign(n, value) must not be given a reference to an
                     // element of the vector it is replacing.
                     auto in = body(b).inputs[0];
                     body(b).inputs.assign(17, in);
                 },
                 false),
         last_wrapped("nombre d'entrees invalide")},
        {"fee 0", 65, spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).fee = 0; }, false),
         last_wrapped("frais insuffisants (min 1 ZPHR)")},
        {"transaction key", 65, spoiled(false, [&](BuiltTransfer& b, ConfFixture&) { body(b).tx_pubkey = bad_point; }, false),
         last_wrapped("cle publique de transaction invalide")},
        {"output amount text", 65,
         spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).outputs[0].enc_amount = "001122334455667"; }, false),
         last_wrapped("montant chiffre invalide")},
        {"output key on the chain from 64", 64,
         spoiled(false, [](BuiltTransfer& b, ConfFixture& f) { body(b).outputs[1].key = f.state.outputs[5].key; }, false),
         [](const std::vector<ConfTx>& l, const ConfFixture& f) {
             // Reads the key from the fixture the case was built with, as the output keys are not
             // fixed texts.
             return wrapped(l[0], "cle de sortie " + f.state.outputs[5].key.substr(0, 16) + "... deja presente sur la chaine");
         }},
        {"unreadable proof", 65, spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).range_proof += "0"; }, false),
         last_wrapped("range proof illisible")},
        {"proof of other amounts", 65,
         spoiled(false,
                 [](BuiltTransfer& b, ConfFixture& f) {
                     BuiltTransfer other = f.transfer({1}, 2, false);
                     // This proof is well formed and reads correctly, but it was made for the
                     // other transfer's commitments, so it fails on verification and not on
                     // decoding.
                     body(b).range_proof = body(other).range_proof;
                 },
                 false),
         last_wrapped("range proof invalide (montant negatif ou hors limites)")},
        {"ring below the minimum", 71,
         [](ConfFixture& f) { return std::vector<ConfTx>{f.transfer({0}, 2, false, 2).tx}; },
         last_wrapped("entree 0 : taille d'anneau 2 invalide (min 11, max 16)")},
        {"ring of 17", 65,
         spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].ring.assign(17, 0); }, false),
         last_wrapped("entree 0 : taille d'anneau 17 invalide (min 11, max 16)")},
        {"ring with a repeated member", 65,
         spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].ring = {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10}; }, false),
         last_wrapped("entree 0 : anneau non trie ou membres dupliques")},
        {"ring whose first two members are one", 65,
         spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].ring[1] = body(b).inputs[0].ring[0]; }, false),
         last_wrapped("entree 0 : anneau non trie ou membres dupliques")},
        {"ring out of order", 65,
         spoiled(false, [](BuiltTransfer& b, ConfFixture&) { std::swap(body(b).inputs[0].ring[3], body(b).inputs[0].ring[4]); }, false),
         last_wrapped("entree 0 : anneau non trie ou membres dupliques")},
        {"key image text", 65, spoiled(false, [&](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].key_image = bad_point; }, false),
         last_wrapped("key image invalide")},
        {"key image twice in the transaction", 65,
         [](ConfFixture& f) {
             BuiltTransfer b = f.transfer({0, 1}, 2, false);
             // Both inputs sit in one transaction, so its own check finds the repeat and the
             // message is the wrapped one, unlike two transactions sharing a key image.
             body(b).inputs[1].key_image = body(b).inputs[0].key_image;
             f.sign(b, false);
             return std::vector<ConfTx>{b.tx};
         },
         last_wrapped("key image dupliquee dans la transaction")},
        {"key image spent on the chain", 65,
         spoiled(false, [](BuiltTransfer& b, ConfFixture& f) { f.state.spent_key_images.insert(body(b).inputs[0].key_image); }, false),
         last_wrapped("double depense : key image deja depensee")},
        {"pseudo commitment", 65,
         spoiled(false, [&](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].pseudo_commitment = bad_point; }, false),
         last_wrapped("pseudo-engagement invalide")},
        {"missing ring member", 65, spoiled(false, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].ring.back() = 12; }, false),
         last_wrapped("membre d'anneau 12 inexistant")},
        {"immature ring member", 65,
         spoiled(false, [](BuiltTransfer&, ConfFixture& f) { f.state.outputs[1].height = 65; }, false),
         last_wrapped("membre d'anneau 1 pas encore mature")},
        {"corrupt member key", 65,
         spoiled(false, [&](BuiltTransfer&, ConfFixture& f) { f.state.outputs[1].key = bad_point; }, false),
         last_wrapped("cle de sortie corrompue")},
        {"corrupt member commitment", 65,
         spoiled(false, [&](BuiltTransfer&, ConfFixture& f) { f.state.outputs[1].commitment = bad_point; }, false),
         last_wrapped("engagement corrompu")},
        {"MLSAG from 80", 80, spoiled(false, [](BuiltTransfer&, ConfFixture&) {}, false),
         last_wrapped("entree 0 : signature CLSAG obligatoire a partir de la hauteur 80 (MLSAG refusee)")},
        {"CLSAG before 80", 79, spoiled(true, [](BuiltTransfer&, ConfFixture&) {}, false),
         last_wrapped("entree 0 : signature CLSAG refusee avant la hauteur 80 (MLSAG attendue)")},
        {"CLSAG with MLSAG parts", 80,
         spoiled(true, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].sig.c0 = "00"; }, false),
         last_wrapped("entree 0 : signature CLSAG obligatoire a partir de la hauteur 80 (MLSAG refusee)")},
        {"CLSAG with an r1 part", 80,
         spoiled(true, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].sig.r1 = {"00"}; }, false),
         last_wrapped("entree 0 : signature CLSAG obligatoire a partir de la hauteur 80 (MLSAG refusee)")},
        {"CLSAG with an r2 part", 80,
         spoiled(true, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].sig.r2 = {"00"}; }, false),
         last_wrapped("entree 0 : signature CLSAG obligatoire a partir de la hauteur 80 (MLSAG refusee)")},
        {"ring signature", 85,
         spoiled(true, [](BuiltTransfer& b, ConfFixture&) { body(b).inputs[0].clsag->c0 = crypto::scalar_text(crypto::random_scalar()); }, false),
         last_wrapped("entree 0 : signature d'anneau invalide")},
        {"commitments out of balance", 85, spoiled(true, [](BuiltTransfer& b, ConfFixture&) { body(b).fee = 3; }),
         last_wrapped("equilibre des engagements invalide (entrees != sorties + frais)")},
        {"migration version", 65, spoiled_migration([](MigrationTx& m) { m.version = 0; }),
         last_wrapped("version de migration inconnue")},
        {"migration of nothing", 65, spoiled_migration([](MigrationTx& m) { m.amount = 0; }),
         last_wrapped("migration d'un montant nul")},
        {"migration fee", 65, spoiled_migration([](MigrationTx& m) { m.fee = 0; }), last_wrapped("frais insuffisants (min 1 ZPHR)")},
        {"account key", 65, spoiled_migration([&](MigrationTx& m) { m.sender_pubkey = bad_point; }, false),
         last_wrapped("cle publique du compte invalide")},
        {"key of another account", 65,
         spoiled_migration([](MigrationTx& m) { m.sender_pubkey = crypto::point_text(crypto::Point::base_mul(crypto::random_scalar())); }, false),
         last_wrapped("la cle publique ne correspond pas au compte")},
        {"signature text", 65, spoiled_migration([](MigrationTx& m) { m.signature = "zz"; }, false),
         last_wrapped("signature illisible")},
        {"migration signature", 65, spoiled_migration([](MigrationTx& m) { m.nonce = 4; }, false),
         last_wrapped("signature Schnorr de migration invalide")},
        {"migration replay", 65,
         [](ConfFixture& f) {
             ConfTx t = f.migration(1'000, 1, 3);
             // Migrations have no key image; their replay tag is kept in the same set as the spent
             // key images, so inserting it makes this migration look already applied.
             f.state.spent_key_images.insert(migration_replay_tag(mbody(t)));
             return std::vector<ConfTx>{t};
         },
         last_wrapped("rejeu : migration deja appliquee")},
        {"migration transaction key", 65, spoiled_migration([&](MigrationTx& m) { m.tx_pubkey = bad_point; }),
         last_wrapped("cle publique de transaction invalide")},
        {"migration outputs", 65, spoiled_migration([&](MigrationTx& m) { m.outputs[0].key = bad_point; }),
         last_wrapped("cle de sortie invalide")},
        {"migration proof text", 65, spoiled_migration([](MigrationTx& m) { m.range_proof = "xyz0"; }),
         last_wrapped("range proof illisible")},
        {"migration proof", 65, spoiled_migration([](MigrationTx& m) { std::swap(m.outputs[0], m.outputs[1]); }),
         last_wrapped("range proof invalide (montant negatif ou hors limites)")},
        {"blinding excess", 65, spoiled_migration([](MigrationTx& m) { m.blinding_excess = "zz"; }),
         last_wrapped("exces de masque invalide")},
        {"migrated amount", 65, spoiled_migration([](MigrationTx& m) { m.amount = 999; }),
         last_wrapped("equilibre de migration invalide (sorties != montant migre)")},
        {"amount and fee overflow", 65, [](ConfFixture& f) { return std::vector<ConfTx>{f.migration(U64_MAX, 1, 5)}; },
         last_wrapped("depassement montant + frais")},
        {"account balance", 65, [](ConfFixture& f) { return std::vector<ConfTx>{f.migration(2'000, 1, 5)}; },
         last_wrapped("solde de compte insuffisant : 1500 ZPHR, 2001 requis")},
        {"amount and fee at the top of the range", 65,
         [](ConfFixture& f) { return std::vector<ConfTx>{f.migration(U64_MAX - 1, 1, 5)}; },
         last_wrapped("solde de compte insuffisant : 1500 ZPHR, 18446744073709551615 requis")},
    };
    for (const Refusal& k : cases) {
        SCOPED_TRACE(k.name);
        // A new copy for each case, used for building, validating and the message alike: the
        // validator has to see the state as the case changed it.
        ConfFixture f = fixture();
        std::vector<ConfTx> list = k.build(f);
        auto r = validate_conf_block(f.state, list, k.height);
        // Fatal on purpose, since r.error() may be read only when there is no value. A failure
        // here ends the whole test, and the trace names the case.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), k.message(list, f));
    }
}

// The limits are inclusive: 16 inputs, a ring of 16, a migration of the whole balance, the lowest fee.
TEST(ConfBlock, TheLimitsThemselvesAreAccepted) {
    // Built apart from the shared fixture, whose 12 outputs are too few for 16 inputs or a ring of
    // 16.
    ConfFixture f;
    f.add_outputs(16, 100, 1);
    credit_balance(f.state, f.account, 1'500);
    std::vector<std::size_t> all(16);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const BuiltTransfer many = f.transfer(all, 2, false);
    auto r = validate_conf_block(f.state, std::vector<ConfTx>{many.tx}, 65);
    EXPECT_TRUE(r.has_value()) << r.error();
    const BuiltTransfer wide = f.transfer({0}, 2, true, 16);
    // Makes sure the builder really gave a ring of 16; with a smaller one the next check would
    // pass without touching the limit.
    ASSERT_EQ(std::get<TransferTx>(wide.tx.body).inputs[0].ring.size(), 16u);
    // Output 0 was already an input of the first transfer here, yet it passes again because
    // validating does not mark it as spent.
    r = validate_conf_block(f.state, std::vector<ConfTx>{wide.tx}, 85);
    EXPECT_TRUE(r.has_value()) << r.error();
    // 1,499 + 1 takes exactly the 1,500 on the account.
    r = validate_conf_block(f.state, std::vector<ConfTx>{f.migration(1'499, 1, 9)}, 65);
    EXPECT_TRUE(r.has_value()) << r.error();
    const BuiltTransfer cheapest = f.transfer({1}, MIN_CONF_FEE, false);
    r = validate_conf_block(f.state, std::vector<ConfTx>{cheapest.tx}, 65);
    EXPECT_TRUE(r.has_value()) << r.error();
}

TEST(ConfBlock, OutputKeysUniqueFrom64) {
    ConfFixture f = fixture();
    BuiltTransfer b = f.transfer({0}, 2, false);
    // The coinbase reuses the key of the transfer's first output, which makes a duplicate inside
    // the block although neither key is on the chain.
    CoinbaseOutput cb{body(b).tx_pubkey, body(b).outputs[0].key, 67};
    // Holds its own copy of the transaction, so the later edit of b does not reach it.
    const std::vector<ConfTx> list = {b.tx};
    EXPECT_TRUE(check_coinbase_output_unique(f.state, &cb, list, 63).has_value());
    // Nothing but the height differs from the call above: 63 lets the repeated key through, 64
    // refuses it.
    auto r = check_coinbase_output_unique(f.state, &cb, list, 64);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cle de sortie " + cb.key.substr(0, 16) + "... dupliquee dans le bloc");
    // Now the key clashes with an output already on the chain and no longer with the transfer, and
    // the message changes accordingly.
    cb.key = f.state.outputs[3].key;
    r = check_coinbase_output_unique(f.state, &cb, list, 64);
    EXPECT_EQ(r.error(), "cle de sortie " + cb.key.substr(0, 16) + "... deja presente sur la chaine");
    // Below 64 a repeated key passes the transaction check too.
    body(b).outputs[1].key = f.state.outputs[5].key;
    EXPECT_TRUE(check_outputs_not_on_chain(f.state, body(b).outputs, 63).has_value());
}

}  // namespace
}  // namespace corvane
