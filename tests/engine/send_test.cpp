/*
 * Checks the steps before a send: classifying the typed recipient, warning about look-alike or new
 * addresses, and refusing a bad request, then the validation rules of a migration. Most
 * expectations are the exact French messages, so rewording one breaks a test. The recipient tests
 * need no chain, the SendChecks test saves a chain state that check_send_request reads back, and
 * the migration test damages copies of one valid migration in memory.
 */
#include "engine/send.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "node/chain/chain_state.hpp"
#include "node/chain/difficulty.hpp"
#include "node/keys/address.hpp"
#include "node/privacy/txid.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace nimbo {
namespace {

using corvane::StealthAddress;
using corvane::crypto::Point;

// The phrase must be valid, since the result is dereferenced unchecked. A fixed phrase gives the
// same keys and address on every run.
OpenWallet wallet_of(const char* phrase) {
  OpenWallet w;
  w.keys = *corvane::mnemonic_restore(phrase);
  return w;
}
const char* kSendPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Two random points make a well-formed address that belongs to no wallet here; each call gives a
// different one.
std::string stealth_text(bool testnet) {
  return corvane::encode_stealth_address(StealthAddress{Point::base_mul(corvane::crypto::random_scalar()),
                                                        Point::base_mul(corvane::crypto::random_scalar()), testnet});
}

TEST(Recipient, ClassificationTable) {
  const OpenWallet w = wallet_of(kSendPhrase);
  const std::string own = corvane::encode_stealth_address(network_params(w));
  const std::string main = stealth_text(false), test = stealth_text(true);
  std::string broken = main;
  // Picks a digit that differs from the present one, so the text always changes and the checksum
  // fails.
  broken.back() = broken.back() == '0' ? '1' : '0';
  std::string bad_account = w.keys.address;
  bad_account.back() = bad_account.back() == '0' ? '1' : '0';
  struct Case {
    // May be null: without a wallet an address can still be classified, but not recognised as
    // one's own.
    const OpenWallet* wallet;
    std::string text;
    RecipientStatus status;
  };
  // Expected values are status, message and warning. Surrounding white space is ignored. The CV1-
  // prefix is matched with its case: in lower case the same account is read as a stealth address
  // and fails on its prefix. The wallet's own address brings a warning, not a refusal, and the
  // last row shows that the warning needs a wallet.
  const std::vector<Case> cases = {
      {&w, " \t\n ", {"vide", "", std::nullopt}},
      {&w, "  " + w.keys.address + " ",
       {"public", "Adresse de compte publique (ancien modèle) : les envois se font vers une adresse furtive ZS1-…",
        std::nullopt}},
      {&w, bad_account, {"invalide", "Adresse CV1- invalide (somme de contrôle).", std::nullopt}},
      {&w, "cv1-" + w.keys.address.substr(4),
       {"invalide", "Adresse invalide : prefixe d'adresse furtive inconnu (ZS1/ZST attendu)", std::nullopt}},
      {&w, broken, {"invalide", "Adresse invalide : adresse furtive: checksum invalide", std::nullopt}},
      {&w, "ZS1-zz-00", {"invalide", "Adresse invalide : adresse furtive: hex invalide", std::nullopt}},
      {&w, main, {"valide", "Adresse furtive valide.", std::nullopt}},
      {&w, test, {"valide", "Adresse furtive valide.", "Adresse de TESTNET (ZST-)."}},
      {&w, own, {"valide", "Adresse furtive valide.", "C'est votre propre adresse."}},
      {nullptr, own, {"valide", "Adresse furtive valide.", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_recipient_input(c.wallet, c.text), c.status) << c.text;

  // The wallet's own keys on the other network are not its own address.
  StealthAddress other_net = network_params(w);
  // Same keys, other network flag: the warning must be the testnet one, so the own-address test
  // compares the network too.
  other_net.testnet = true;
  EXPECT_EQ(parse_recipient_input(&w, corvane::encode_stealth_address(other_net)).warning, "Adresse de TESTNET (ZST-).");
}

TEST(Recipient, LookAlikesAndFirstSends) {
  EXPECT_EQ(address_fingerprint(" ab cdefgh\tijklm "), std::make_pair(std::string("ABCDEFGH"), std::string("IJKLM").substr(1)));
  EXPECT_FALSE(address_fingerprint("abcdefghijk"));  // 11 characters
  // Twelve characters but 24 bytes in UTF-8: lengths are counted in code points, and the accented
  // letters keep their case.
  EXPECT_EQ(address_fingerprint("éééééééééééé"), std::make_pair(std::string("éééééééé"), std::string("éééé")));

  EXPECT_TRUE(addresses_look_alike("ZS1-ABCD-x-WXYZ", "zs1-abcd-y-wxyz"));   // 13 characters, the 9th differs
  EXPECT_TRUE(addresses_look_alike("ZS1-ABCD-x-WXYZ", "ZS1-ABCD-xyz-WXYZ"));  // another length
  EXPECT_FALSE(addresses_look_alike("ZS1-ABCD-x-WXYZ", "zs1-abcd-X-wxyz"));   // itself, other case
  // The starts agree, but the last four are xWXY against WXYZ.
  EXPECT_FALSE(addresses_look_alike("ZS1-ABCDxWXY", "ZS1-ABCDyWXYZ"));
  EXPECT_FALSE(addresses_look_alike("abcdefgh123", "abcdefgh923"));  // 11 characters never
  EXPECT_FALSE(addresses_look_alike("", ""));

  const std::string r = "ZS1-ABCD-x-WXYZ", alike = "ZS1-ABCD-y-WXYZ";
  const std::string lookalike_text =
      "Cette adresse ressemble à une adresse que vous avez déjà utilisée, mais ce n'est pas la même (le milieu est "
      "différent). Vérifiez chaque caractère avant de signer : il peut s'agir d'un piège.";
  const RecipientWarning first{"first_time", "Premier envoi vers cette adresse. Vérifiez-la en entier avant de signer.",
                               std::nullopt};
  EXPECT_EQ(lookalike_warning(r, {}), std::vector<RecipientWarning>{first});
  // A blank recipient gives no warning at all, not even the first-send one.
  EXPECT_EQ(lookalike_warning("   ", {}), std::vector<RecipientWarning>{});
  // Already used, once case and outer spaces are ignored, so there is nothing to say.
  EXPECT_EQ(lookalike_warning(r, {" zs1-abcd-x-wxyz "}), std::vector<RecipientWarning>{});
  // A look-alike is reported even when the recipient itself was used before. Only the first match
  // is returned, trimmed of its spaces; the z address is not mentioned.
  EXPECT_EQ(lookalike_warning(r, {r, "  " + alike + " ", "ZS1-ABCD-z-WXYZ"}),
            (std::vector<RecipientWarning>{{"lookalike", lookalike_text, alike}}));
  // Blank or unrelated earlier addresses do not stop this from being a first send.
  EXPECT_EQ(lookalike_warning(r, {"   ", "ZS1-other-0000"}), std::vector<RecipientWarning>{first});
}

class SendChecks : public corvane::testing::DataDirTest {
 protected:
  // Replaces the saved chain state, which is how the height reaches check_send_request: it takes
  // none as an argument.
  void at_height(std::uint64_t h) {
    corvane::ChainState s = corvane::new_chain_state();
    s.block_height = h;
    corvane::save_chain_state(s);
  }
};

TEST_F(SendChecks, OrderOfTheChecksAndTheActivationHeight) {
  const OpenWallet w = wallet_of(kSendPhrase);
  const std::string to = stealth_text(false);
  at_height(58);
  // At height 58 sends are not active yet, so each earlier message also proves that its check
  // comes before the activation check. Likewise 0 and 0 reports the amount, not the fee.
  EXPECT_EQ(check_send_request(w, "  ", 1, 1).error(), "Adresse vide.");
  EXPECT_EQ(check_send_request(w, w.keys.address, 1, 1).error(),
            "Adresse de compte publique (ancien modèle) : les envois se font vers une adresse furtive ZS1-…");
  EXPECT_EQ(check_send_request(w, to, 0, 0).error(), "Montant nul.");
  EXPECT_EQ(check_send_request(w, to, 1, 0).error(), "Frais minimum : 1 ZPHR.");
  EXPECT_EQ(check_send_request(w, to, 1, 1).error(), "Envois confidentiels actifs à partir du bloc 60.");
  // At this height, height + 1 would wrap to 0; the request must still be refused as before
  // activation.
  at_height(UINT64_MAX);
  EXPECT_EQ(check_send_request(w, to, 1, 1).error(), "Envois confidentiels actifs à partir du bloc 60.");
  // The next block is 60, the first that may carry a confidential transfer, so 59 is the lowest
  // height accepted.
  at_height(59);
  auto ok = check_send_request(w, " " + to + " ", 1, 1);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(corvane::encode_stealth_address(ok->recipient), to);
  // The state loaded for the check is handed back with the parsed recipient.
  EXPECT_EQ(ok->state.block_height, 59u);
  // Past the checks, an empty wallet cannot pay.
  EXPECT_EQ(build_confidential_transfer(w, to, UINT64_MAX, 1).error(), "Montant trop grand.");
  // Amount and fee are added before comparing with the balance: 5 + 1 = 6.
  EXPECT_EQ(build_confidential_transfer(w, to, 5, 1).error(), "Solde confidentiel disponible insuffisant : 0 ZPHR, 6 requis.");
}

// Each migration rule, triggered by changing one field of a valid migration (or of the state).
TEST(MigrationRules, EachRuleRefusesItsOwnFault) {
  using corvane::MigrationTx;
  using corvane::testing::ConfFixture;
  ConfFixture base;
  // Puts outputs in the state, so that outputs[2] can serve below as a key already on the chain.
  base.add_outputs(4, 100, 1);
  // Covers the valid migration, 1,000 + 1, but not the 2,001 that the last rule asks for.
  corvane::credit_balance(base.state, base.account, 1'500);
  const corvane::ConfTx good = base.migration(1'000, 1, 3);
  // As long as a hex-encoded point, but z is no hex digit, so it cannot be decoded.
  const std::string bad_point(64, 'z');
  struct Rule {
    const char* message;
    std::function<void(MigrationTx&, corvane::ChainState&)> spoil;
    // Set where the damaged field is signed and its own check comes after the signature check;
    // without a new signature that check would answer first. Rows that aim at the key, the account
    // or the signature must leave it false.
    bool resign = false;
    std::uint64_t height = 65;
  };
  // Some rows rest on numbers. The copied output makes 3, not a power of 2. An amount of 999 no
  // longer matches outputs worth 1,000. A fee of 1,001 brings the total to 2,001 against a balance
  // of 1,500. The row with an empty function damages nothing: its migration is built with an
  // amount of UINT64_MAX, so adding the fee of 1 overflows. The duplicate key row uses 64, the
  // first height at which that rule applies.
  const std::vector<Rule> rules = {
      {"version de migration inconnue", [](MigrationTx& m, auto&) { m.version = 2; }, true},
      {"migration d'un montant nul", [](MigrationTx& m, auto&) { m.amount = 0; }, true},
      {"frais insuffisants (min 1 ZPHR)", [](MigrationTx& m, auto&) { m.fee = 0; }, true},
      {"cle publique du compte invalide", [&](MigrationTx& m, auto&) { m.sender_pubkey = bad_point; }},
      {"la cle publique ne correspond pas au compte",
       [](MigrationTx& m, auto&) { m.account = corvane::address_encode(Point::base_mul(corvane::crypto::random_scalar()), false); }},
      {"signature illisible", [](MigrationTx& m, auto&) { m.signature += "0"; }},
      {"signature Schnorr de migration invalide", [](MigrationTx& m, auto&) { m.nonce += 1; }},
      {"rejeu : migration deja appliquee",
       [](MigrationTx& m, corvane::ChainState& s) { s.spent_key_images.insert(corvane::migration_replay_tag(m)); }},
      {"cle publique de transaction invalide", [&](MigrationTx& m, auto&) { m.tx_pubkey = bad_point; }, true},
      {"nombre de sorties invalide (3) : puissance de 2 <= 16",
       [](MigrationTx& m, auto&) { m.outputs.push_back(m.outputs[0]); }, true},
      {"cle de sortie ", [](MigrationTx& m, corvane::ChainState& s) { m.outputs[0].key = s.outputs[2].key; }, true, 64},
      {"range proof illisible", [](MigrationTx& m, auto&) { m.range_proof = "xyz0"; }, true},
      {"range proof invalide (montant negatif ou hors limites)",
       [](MigrationTx& m, auto&) { std::swap(m.outputs[0].commitment, m.outputs[1].commitment); }, true},
      {"exces de masque invalide", [](MigrationTx& m, auto&) { m.blinding_excess = "zz"; }, true},
      {"equilibre de migration invalide (sorties != montant migre)", [](MigrationTx& m, auto&) { m.amount = 999; }, true},
      {"depassement montant + frais", {}, false},
      {"solde de compte insuffisant : 1500 ZPHR, 2001 requis", [](MigrationTx& m, auto&) { m.fee = 1'001; }, true},
  };
  // Without this, a rule could seem to work while the base migration was refused for some other
  // reason.
  ASSERT_TRUE(check_migration_tx(base.state, std::get<MigrationTx>(good.body), 65)) << "the unchanged migration";
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.message);
    // A fresh copy for each rule, because a row may also change the state.
    ConfFixture f = base;
    corvane::ConfTx t = r.spoil ? good : f.migration(UINT64_MAX, 1, 5);
    // A reference into t, so the damage is part of what sign_migration(t) then signs; signing has
    // to come after it.
    MigrationTx& m = std::get<MigrationTx>(t.body);
    if (r.spoil) r.spoil(m, f.state);
    if (r.resign) f.sign_migration(t);
    auto checked = check_migration_tx(f.state, m, r.height);
    ASSERT_FALSE(checked);
    // This message contains the first 16 characters of the key, known only at run time, so the
    // table holds just its beginning.
    if (std::string(r.message) == "cle de sortie ")
      EXPECT_EQ(checked.error(), "cle de sortie " + f.state.outputs[2].key.substr(0, 16) + "... deja presente sur la chaine");
    else
      EXPECT_EQ(checked.error(), r.message);
  }
  // Below 64 an output key already on the chain is not looked for.
  ConfFixture f = base;
  corvane::ConfTx t = good;
  std::get<MigrationTx>(t.body).outputs[0].key = f.state.outputs[2].key;
  // Signed again as in the table's row at 64, so the height is the only thing that changes the
  // outcome.
  f.sign_migration(t);
  auto below = check_migration_tx(f.state, std::get<MigrationTx>(t.body), 63);
  EXPECT_TRUE(below) << below.error();
}

}  // namespace
}  // namespace nimbo
