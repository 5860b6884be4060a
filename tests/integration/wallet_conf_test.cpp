// The confidential side of the terminal wallet against a real node of ours on 127.0.0.1: the
// public balance mined from the menu migrates into a stealth output, a confidential transfer to a
// ZS1 address reaches the node's confidential pool through the relay and, once a block is mined,
// the receiver's scan finds it and an audit with the receiver's exported view secret lists it.
#include <gtest/gtest.h>

#include <sstream>

#include "node/common/settings.hpp"
#include "node/keys/address.hpp"
#include "node/keys/stealth_address.hpp"
#include "node/program/wallet_menu.hpp"
#include "node/wallet/activity_log.hpp"
#include "tests/integration/node_process.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/test_wallet.hpp"

namespace corvane::testing {
namespace {

// The text after `label` on the first line holding it.
std::string after(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return {};
  at += label.size();
  return text.substr(at, text.find_first_of(" \n", at) - at);
}

bool file_holds(const std::filesystem::path& p, const std::string& what) {
  for (int i = 0; i < 200; ++i) {
    if (read_file(p).find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ConfidentialAgainstNode, MigrationTransferScanAndAudit) {
  const auto work = fresh_dir("wallet-conf");
  const std::uint16_t port = free_port();
  const auto node_dir = work / "node";
  std::filesystem::create_directories(node_dir);
  NodeProcess node({},
                   {{"ZEPHYRIUM_SERVER", "1"},
                    {"ZEPHYRIUM_DATA_DIR", node_dir.string()},
                    {"ZEPHYRIUM_P2P_PORT", std::to_string(port)},
                    {"ZEPHYRIUM_NO_NODE", "1"},
                    {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"},
                    {"ZEPHYRIUM_WEB", "0"},
                    {"ZEPHYRIUM_NO_UPNP", "1"},
                    {"ZEPHYRIUM_MESH", "0"},
                    {"ZEPHYRIUM_NOSTR", "0"},
                    {"ZEPHYRIUM_DHT", "0"}},
                   work);
  ASSERT_TRUE(status_until(port, [](const messages::Status&) { return true; }));

  const auto wallet_dir = work / "wallet";
  std::filesystem::create_directories(wallet_dir);
  auto settings = std::make_shared<NodeSettings>();
  settings->data_dir = wallet_dir;
  settings->seeds = {"127.0.0.1:" + std::to_string(port)};
  settings->seeds_given = true;
  auto previous = install_node_settings(settings);
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(wallet_dir);
  activity_log_init(false);
  Runtime rt(2);

  const Wallet sender = wallet_from_secret("confidential sender");
  const Wallet receiver = wallet_from_secret("confidential receiver");
  BlockStore store{std::make_shared<SharedChain>(), std::make_shared<StateCache>()};
  auto session = [&](const Wallet& who, const std::string& script) {
    std::istringstream in(script + "0\n");
    std::ostringstream out;
    WalletMenuOptions o;
    o.in = &in;
    o.out = &out;
    o.runtime = rt.ioc().get_executor();
    run_wallet_menu(who, store, std::move(o));
    return out.str();
  };
  auto mine = [&](int blocks) {
    std::string script;
    for (int i = 0; i < blocks; ++i) script += "e\n";
    return session(sender, script);
  };

  // Up to height 59: the next block may carry confidential transactions.
  mine(59);
  ASSERT_TRUE(status_until(
      port, [](const messages::Status& s) { return s.blocks >= 59; }, std::chrono::seconds(60)));

  // The public balance of 59 rewards moves into a stealth output, confirmed by the next block.
  std::string out = session(sender, "r\n4\no\n");
  ASSERT_NE(out.find("Migrer 3834 ZPHR (+1 frais) vers votre adresse furtive ? (o/n) : ✅ Migration ct"),
            std::string::npos)
      << out;
  mine(2);
  out = session(sender, "r\n2\n");
  EXPECT_NE(out.find("   Solde de compte (ancien modèle, à migrer) : 0 ZPHR"), std::string::npos) << out;
  EXPECT_NE(out.find("💰 Confidentiel : 3834 ZPHR dépensables"), std::string::npos) << out;  // two outputs

  // A confidential transfer to the receiver's ZS1 address: relayed to the node's pool, then mined.
  const std::string to =
      encode_stealth_address(StealthAddress{receiver.keys.scan_public, receiver.keys.spend_public, false});
  ASSERT_EQ(to.rfind("ZS1-", 0), 0u);
  out = session(sender, "r\n3\n" + to + "\n500\n\n");
  const std::string id = after(out, "✅ TX confidentielle ");
  ASSERT_EQ(id.rfind("ct", 0), 0u) << out;
  EXPECT_TRUE(file_holds(node_dir / "zephyrium_confpool.json", id));
  mine(1);
  ASSERT_TRUE(status_until(
      port, [](const messages::Status& s) { return s.blocks >= 62; }, std::chrono::seconds(30)));

  out = session(receiver, "r\n2\n");
  EXPECT_NE(out.find("💰 Confidentiel : 500 ZPHR dépensables"), std::string::npos) << out;
  EXPECT_NE(out.find("        500 ZPHR  bloc 62"), std::string::npos) << out;

  out = session(receiver, "r\n5\no\n");
  const std::string secret = after(out, "Afficher la clé de vue ? (o/n) :    ");
  ASSERT_EQ(secret.rfind("ZVK1-", 0), 0u) << out;
  out = session(sender, "r\n6\n" + secret + "\n");
  EXPECT_NE(out.find("🔍 Adresse " + to.substr(0, 24) + " : 1 sortie(s) reçue(s), total reçu 500 ZPHR\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("        500 ZPHR  bloc 62\n"), std::string::npos);

  std::ifstream log("zephyrium.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("] [TX] Broadcast conf TX " + id.substr(0, 16) + " (transfert) - 1 ZPHR fee\n"),
            std::string::npos);
  EXPECT_NE(text.find("] [TX] Conf TX " + id + "\n"), std::string::npos);
  EXPECT_NE(text.find(" (migration) - 1 ZPHR fee\n"), std::string::npos);

  std::filesystem::current_path(old_cwd);
  install_node_settings(std::move(previous));
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace corvane::testing
