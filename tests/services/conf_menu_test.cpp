/*
 * Drives the confidential menu with typed answers and checks both the French text it prints and
 * the transactions it leaves in the pool. A test first saves a chain state with a chosen height,
 * outputs and balance, then passes newline-separated answers to the menu: the first picks the
 * entry, the rest reply to its prompts. Chain and pool persist between visits within a test, so a
 * later visit sees what an earlier one submitted. Where a case needs an empty pool, its file is
 * removed first.
 */
#include "node/services/conf_menu.hpp"

#include <gmock/gmock.h>

#include "node/chain/chain_state.hpp"
#include "node/keys/keys.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/txid.hpp"
#include "services_fixture.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/stealth_payments.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ConfMenuTest : public ServiceTest {
 protected:
  // The wallets are newly created for each test, so their addresses are not known in advance.
  // Expected texts are built from the wallets' own keys for that reason.
  void SetUp() override {
    ServiceTest::SetUp();
    me = mnemonic_create();
    friend_ = mnemonic_create();
  }
  // A chain at `height` with decoys for the rings, and the wallet's outputs of `amounts`.
  void chain(std::uint64_t height, std::vector<std::uint64_t> amounts = {},
             std::uint64_t public_balance = 0) {
    // The twelve decoys take output indexes 0 to 11, so the wallet's own outputs begin at #12.
    // Those are paid in block 2, which makes them old enough to spend at the heights used below.
    ConfFixture decoys;
    decoys.add_outputs(12, 100, 1);
    ChainState state = decoys.state;
    if (!amounts.empty()) pay_stealth(state, stealth_of(me), amounts, 2);
    if (public_balance) credit_balance(state, me.address, public_balance);
    state.block_height = height;
    save_chain_state(state);
  }
  std::string visit(const std::string& answers, const Wallet& who) {
    return session(answers, [&](MenuConsole& io) { run_confidential_entry(io, who, std::nullopt); });
  }
  std::string visit(const std::string& answers) { return visit(answers, me); }
  Wallet me, friend_;
};

TEST_F(ConfMenuTest, ActivationHeight) {
  // The rule looks at the next block, not the current one. At height 58 that is block 59, so both
  // transfer and migration are refused.
  chain(58, {500}, 10);
  std::string out = visit("3\n");
  EXPECT_THAT(out, HasSubstr("\n🕶️  CONFIDENTIEL — activation au bloc 60 (prochain bloc : 59)\n"));
  EXPECT_THAT(out, HasSubstr("Choix : ⏳ Pas encore actif (bloc 60 requis)\n"));
  EXPECT_THAT(visit("4\n"), HasSubstr("Choix : ⏳ Migration possible à partir du bloc 60\n"));

  // One block higher, the next block is 60 and both entries open. The bad address now gets as far
  // as the address prompt, and the migration offers the balance of 10 less the fee of 1, hence 9.
  chain(59, {500}, 10);
  out = visit("3\nZS1-nonsense\n");
  EXPECT_THAT(out, HasSubstr("(prochain bloc : 60)"));
  EXPECT_THAT(out, HasSubstr("Adresse furtive destinataire (ZS1-...) : ❌ "));
  EXPECT_THAT(visit("4\nn\n"), HasSubstr("Migrer 9 ZPHR (+1 frais) vers votre adresse furtive ? (o/n) : "));
  EXPECT_THAT(visit("7\n"), HasSubstr("Choix : ❌ Invalide\n"));
  // Input that ends before any choice is treated like an unknown choice.
  EXPECT_THAT(visit(""), HasSubstr("Choix : ❌ Invalide\n"));
}

TEST_F(ConfMenuTest, AddressAndBalanceScreens) {
  chain(64);
  std::string out = visit("1\n");
  EXPECT_THAT(out, HasSubstr("📬 Adresse furtive (à partager pour recevoir) :\n   " +
                             encode_stealth_address(stealth_of(me)) + "\n   (chaque paiement"));
  out = visit("2\n");
  EXPECT_THAT(out, HasSubstr("Choix : 💰 Confidentiel : 0 ZPHR dépensables, 0 ZPHR en maturation\n"
                             "   Solde de compte (ancien modèle, à migrer) : 0 ZPHR\n"));

  // The two outputs add up to 257. The account balance of 33 belongs to the older model and is
  // shown on its own line, not added to the total.
  chain(64, {250, 7}, 33);
  out = visit("2\n");
  EXPECT_THAT(out, HasSubstr("💰 Confidentiel : 257 ZPHR dépensables, 0 ZPHR en maturation\n"));
  EXPECT_THAT(out, HasSubstr("   #12            250 ZPHR  bloc 2      \n"));
  EXPECT_THAT(out, HasSubstr("   #13              7 ZPHR  bloc 2      \n"));
  EXPECT_THAT(out, HasSubstr("   Solde de compte (ancien modèle, à migrer) : 33 ZPHR\n"));
}

TEST_F(ConfMenuTest, TransferFees) {
  const std::string to = encode_stealth_address(stealth_of(friend_));
  struct Case {
    std::string fee_answer;
    // An empty or unreadable answer falls back to the default fee of 1, while a leading plus sign
    // is accepted as part of the number.
    std::uint64_t fee;
  } cases[] = {{"", 1}, {"abc", 1}, {"+3", 3}};
  for (const Case& c : cases) {
    chain(64, {500});
    // Without this, the entry from the previous case would remain and the check for exactly one
    // entry would fail.
    std::filesystem::remove(confpool_path());
    std::string out = visit("3\n" + to + "\n40\n" + c.fee_answer + "\n");
    EXPECT_THAT(out, HasSubstr("Montant (ZPHR) : Frais (min 1) [1] : ✅ TX confidentielle ct"))
        << c.fee_answer;
    std::vector<PoolEntry> pool = confpool_load();
    ASSERT_EQ(pool.size(), 1u) << out;
    EXPECT_EQ(std::get<TransferTx>(pool[0].tx.body).fee, c.fee) << c.fee_answer;
    EXPECT_THAT(out, HasSubstr("✅ TX confidentielle " + conf_txid(pool[0].tx) + " diffusée\n"));
  }
  // Fee 0 goes to the builder and the pool as typed: nothing of it is admitted as fee 1.
  chain(64, {500});
  std::filesystem::remove(confpool_path());
  std::string out = visit("3\n" + to + "\n40\n0\n");
  // Refusal and admission both pass here: an empty pool gives the loop nothing to check, and an
  // admitted entry must carry the fee 0 that was typed.
  for (const PoolEntry& e : confpool_load()) EXPECT_EQ(std::get<TransferTx>(e.tx.body).fee, 0u);
  EXPECT_THAT(out, Not(HasSubstr("Frais (min 1) [1] : ❌ Montant invalide")));

  // Zero, a negative, nothing and a fraction are refused, as is a number of twenty nines, which
  // exceeds the largest u64, 18446744073709551615. The refusal comes before the fee prompt.
  for (const char* amount : {"0", "-4", "", "1.5", "99999999999999999999"})
    EXPECT_THAT(visit("3\n" + to + "\n" + amount + "\n"), HasSubstr("Montant (ZPHR) : ❌ Montant invalide\n"))
        << amount;
  EXPECT_THAT(visit("3\n" + to + "\n100000\n\n"), HasSubstr("Frais (min 1) [1] : ❌ "));  // builder's refusal
}

TEST_F(ConfMenuTest, Migration) {
  // A balance of 1 would only pay the fee and leave nothing to migrate. With 2, the smallest
  // balance that works, 1 is migrated and 1 is the fee.
  chain(64, {}, 1);
  EXPECT_THAT(visit("4\n"), HasSubstr("Choix : ❌ Solde de compte insuffisant (1 ZPHR)\n"));
  chain(64, {}, 2);
  // Only the single letter confirms, in either case, so the full word "oui" counts as a refusal:
  // the output stops at the prompt and the pool stays empty.
  std::string out = visit("4\noui\n");
  EXPECT_THAT(out, ::testing::EndsWith("Migrer 1 ZPHR (+1 frais) vers votre adresse furtive ? (o/n) : "));
  EXPECT_TRUE(confpool_load().empty());
  out = visit("4\nO\n");
  std::vector<PoolEntry> pool = confpool_load();
  ASSERT_EQ(pool.size(), 1u) << out;
  const MigrationTx& m = std::get<MigrationTx>(pool[0].tx.body);
  EXPECT_EQ(m.amount, 1u);
  EXPECT_EQ(m.fee, 1u);
  EXPECT_EQ(m.account, me.address);
  EXPECT_THAT(out,
              HasSubstr("✅ Migration " + conf_txid(pool[0].tx) + " diffusée (confirmée au prochain bloc)\n"));
  // The same migration again is refused by the pool (its balance is already promised).
  EXPECT_THAT(visit("4\no\n"), HasSubstr("❌ Refusée : "));
}

TEST_F(ConfMenuTest, ViewSecretAndAudit) {
  chain(64, {250, 7});
  std::string out = visit("5\nn\n");
  EXPECT_THAT(out, ::testing::EndsWith("Afficher la clé de vue ? (o/n) : "));
  out = visit("5\nO\n");
  // The export is built from the private scan key and the public spend key. The private spend key
  // is not part of it, so its holder can find payments but not spend them.
  const std::string secret =
      encode_view_secret(ViewSecret{me.keys.scan_private, me.keys.spend_public, false});
  EXPECT_THAT(out, HasSubstr("(pas de dépenser).\nAfficher la clé de vue ? (o/n) :    " + secret + "\n"));

  // The friend audits with the exported secret: what was paid to the wallet shows, nothing else.
  out = visit("6\n" + secret + "\n", friend_);
  const std::string address = encode_stealth_address(stealth_of(me));
  EXPECT_THAT(out, HasSubstr("🔍 Adresse " + address.substr(0, 24) +
                             " : 2 sortie(s) reçue(s), total reçu 257 ZPHR\n"
                             "   #12            250 ZPHR  bloc 2\n   #13              7 ZPHR  bloc 2\n"
                             "   (une clé de vue ne révèle pas les dépenses)\n"));
  // The address is shortened to its first 24 characters. Finding 25 of them followed by a space
  // would mean that more was printed.
  EXPECT_THAT(out, Not(HasSubstr(address.substr(0, 25) + " ")));
  EXPECT_THAT(visit("6\nZVK1-broken\n"), HasSubstr("Clé de vue (ZVK1-...) : ❌ "));
}

}  // namespace
}  // namespace corvane::testing
