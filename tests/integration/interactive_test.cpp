// The node program's interactive start and its long-running `node` command, run as processes:
// the wallet login through a pipe and once on a real terminal (tmux), the embedded node's status
// line, and the console explorer's exit statuses on a stored chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <thread>

#include "node/chain/block_store.hpp"
#include "node/chain/chain_state.hpp"
#include "node/keys/keys.hpp"
#include "node/keys/stealth_address.hpp"
#include "node/privacy/scan.hpp"
#include "node/pools/pool_io.hpp"
#include "node/wallet/tx_history.hpp"
#include "tests/integration/node_miner.hpp"
#include "tests/integration/node_process.hpp"
#include "tests/program/program_fixture.hpp"
#include "tests/support/chain_builder.hpp"

namespace corvane::testing {
namespace {

// Drives the node program as a child process, with answers fed from a file or typed through tmux,
// and judges it by its text, its exit status and the files it leaves. A fresh directory per test
// holds the data, and the environment built here points the child at it. Several tests then open
// that directory from this process to compare the stored chain or history with what was printed.
// The child must have ended or been killed before those files are read, and TearDown deletes them
// all.
class Interactive : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fresh_dir("interactive");
    data_ = work_ / "data";
  }
  void TearDown() override { std::filesystem::remove_all(work_); }
  // Seeds, relays and the DHT all point nowhere but 127.0.0.1.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {{"ZEPHYRIUM_DATA_DIR", data_.string()}, {"ZEPHYRIUM_NO_UPNP", "1"},
                                            {"ZEPHYRIUM_MESH", "0"},               {"ZEPHYRIUM_DHT", "0"},
                                            {"ZEPHYRIUM_NOSTR", "0"},              {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"},
                                            {"ZEPHYRIUM_BIND", "127.0.0.1"},       {"ZEPHYRIUM_WEB", "0"}};
    // Assignment lets the caller's values win over the defaults, which is how a test moves the
    // data directory or sets a port.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Runs the program with `answers` on its standard input until it ends.
  std::pair<std::string, std::string> dialog(const std::string& answers, std::map<std::string, std::string> e) {
    // The random suffix gives successive dialogs in one test their own input files.
    const auto in = work_ / ("in-" + std::to_string(platform::random_u64()));
    // The temporary stream closes at the end of this statement, so the answers are on disk before
    // the child opens them.
    std::ofstream(in, std::ios::binary) << answers;
    NodeProcess p({}, std::move(e), work_, ZPHR_NODE_BIN, in);
    auto status = p.wait_exit(std::chrono::seconds(60));
    // Refused logins and input that ends early must exit with 0 too, as they also run through
    // here. The check is not fatal, so the caller still gets the output to look at.
    EXPECT_EQ(status, 0) << p.out() << p.err();
    return {p.out(), p.err()};
  }
  std::filesystem::path lock_path() const { return data_ / "zephyrium.instance.lock"; }
  std::filesystem::path work_, data_;
};

// Returns the text from the first occurrence of the label up to the next space or newline, or ""
// when the label is absent. With neither delimiter left, the rest of the text is returned. A value
// containing a space would be cut there.
std::string field_after(const std::string& text, const std::string& label) {
  auto p = text.find(label);
  if (p == std::string::npos) return "";
  p += label.size();
  return text.substr(p, text.find_first_of(" \n", p) - p);
}

TEST_F(Interactive, LoginThroughAPipeCreatesLoadsAndRestores) {
  auto e = env({{"ZEPHYRIUM_NO_NODE", "1"}});
  // 1 creates a wallet, the password is given twice, and the empty line answers the pause after
  // the new wallet's box. The input then ends at the menu, which closes the program.
  auto [out, err] = dialog("1\nun mot de passe\nun mot de passe\n\n", e);
  EXPECT_NE(out.find("  Privacy • Speed • Freedom\n"), std::string::npos);
  EXPECT_NE(out.find("║         💎 ZEPHYRIUM TOKENOMICS             ║\n"), std::string::npos);
  EXPECT_NE(out.find("\n⚙️  Zephyrium v0.1.0 démarrage...\n"), std::string::npos);
  EXPECT_NE(out.find("║           ✅ WALLET CRÉÉ AVEC SUCCÈS                    ║"), std::string::npos) << out << err;
  EXPECT_NE(out.find("Noeud embarque desactive (ZEPHYRIUM_NO_NODE) : synchronisation ponctuelle depuis les seeds.\n"
                     "Sync P2P : 0 bloc(s) importe(s)\n\n✅ Zephyrium opérationnel !\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("🌐 Noeud P2P :"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
  // The box shows at most 48 bytes of each.
  const std::string address48 = field_after(out, "║ Adresse : ");
  ASSERT_EQ(address48.size(), 48u) << out;
  // The full path has to be rebuilt from the first 20 characters of the address, because the box
  // cuts long paths.
  const std::string file = (data_ / ("wallet_" + address48.substr(0, 20) + ".zphr")).string();
  EXPECT_EQ(field_after(out, "║ Fichier : "), file.substr(0, 48));
  ASSERT_TRUE(std::filesystem::exists(file)) << out;
  // The phrase is the line after the warning box's separator.
  const auto warn = out.find("Elle ne sera plus affichée après ça.");
  // The separator's corner is a multi-byte character, so the search goes on to the newline after
  // it; the phrase starts one past that.
  const auto sep_end = out.find('\n', out.find("╣", warn)) + 1;
  const std::string phrase = out.substr(sep_end, out.find('\n', sep_end) - sep_end);
  // Eleven spaces separate twelve words, so this also catches a stray space at either end.
  ASSERT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11) << phrase;

  // 2 then b opens a wallet by its path; the same file serves the right password here and a wrong
  // one next.
  std::tie(out, err) = dialog("2\nb\n" + file + "\nun mot de passe\n", e);
  EXPECT_NE(out.find("✅ Wallet chargé !\n   Adresse : " + address48.substr(0, 20) + "...\n   Solde   : 0 ZPHR | Confidentiel : 0 ZPHR\n"),
            std::string::npos)
      << out << err;
  std::tie(out, err) = dialog("2\nb\n" + file + "\nmauvais mot\n", e);
  EXPECT_NE(out.find("❌ Clé privée incorrecte\n"), std::string::npos);
  EXPECT_EQ(out.find("opérationnel"), std::string::npos);

  // Restoring the phrase where its wallet file already is refuses; elsewhere it restores, and a
  // bad phrase is refused before any password is asked.
  std::tie(out, err) = dialog("3\n" + phrase + "\n", e);
  EXPECT_NE(out.find("❌ Un wallet existe déjà pour cette adresse : " + file), std::string::npos) << out;
  // The other directory has no wallet file yet, so the phrase refused above can be restored there.
  auto other = env({{"ZEPHYRIUM_NO_NODE", "1"}, {"ZEPHYRIUM_DATA_DIR", (work_ / "other").string()}});
  std::tie(out, err) = dialog("3\nabandon abandon abandon\n", other);
  EXPECT_NE(out.find("❌ Il faut exactement "), std::string::npos) << out;
  EXPECT_NE(out.find("❌ phrase de recuperation invalide (12 mots de la liste, checksum)\n"), std::string::npos);
  // The key sign would mark a password prompt, so its absence shows the bad phrase ended the
  // dialog first.
  EXPECT_EQ(out.find("🔑"), std::string::npos);
  std::tie(out, err) = dialog("3\n" + phrase + "\nrestaure-le\nrestaure-le\n", other);
  EXPECT_NE(out.find("   Adresse : " + address48), std::string::npos) << out << err;
  EXPECT_NE(out.find("✅ Zephyrium opérationnel !"), std::string::npos);

  // The end of the input at a prompt ends the program cleanly.
  std::tie(out, err) = dialog("1\nun mot de passe\n", e);
  EXPECT_TRUE(out.find("❌ Fin de l'entrée : connexion annulée\n") != std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(Interactive, EmbeddedNodeShowsItsStatusLineAfterTheWait) {
  const auto port = free_port();
  // Without ZEPHYRIUM_NO_NODE the login starts the embedded node, on a port picked free so that
  // parallel runs do not collide.
  auto [out, err] = dialog("1\nun mot de passe\nun mot de passe\n\n", env({{"ZEPHYRIUM_P2P_PORT", std::to_string(port)}}));
  EXPECT_NE(out.find("[p2p] noeud embarque a l'ecoute sur 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << out << err;
  // No peer answers: the status line follows the eight pauses.
  EXPECT_NE(out.find("🌐 Noeud P2P : port " + std::to_string(port) + " | "), std::string::npos) << out;
  // Were the status line missing, its position would be npos and this would fail as well.
  EXPECT_LT(out.find("🌐 Noeud P2P : port"), out.find("✅ Zephyrium opérationnel !"));
}

TEST_F(Interactive, NodeCommandPrintsItsStatusLineOnlyWhenItChanges) {
  const auto port = free_port();
  NodeProcess node({"node", std::to_string(port)}, env(), work_);
  // Any reply will do: it proves the node is listening, and it starts the clock for the pauses
  // below.
  auto status = status_until(port, [](const messages::Status&) { return true; });
  ASSERT_TRUE(status) << node.out() << node.err();
  EXPECT_EQ(status->port, port);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // Nothing before the first pause of 5 s.
  EXPECT_EQ(node.out().find("🌐 Noeud P2P"), std::string::npos) << node.out();
  // With the 3.5 s above this makes 17.5 s since the first reply. Pauses of 5 s end at about 5, 10
  // and 15 s, and a fourth fits only if the node was already some 2.5 s into its first one.
  std::this_thread::sleep_for(std::chrono::seconds(14));
  const std::string out = node.out();
  EXPECT_NE(out.find("Zephyrium — noeud P2P headless (Ctrl+C pour arreter)\nDonnees : " + data_.string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nChaine locale : hauteur #0\n"), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("🌐 Noeud P2P")) lines.push_back(l);
  ASSERT_FALSE(lines.empty()) << out;
  // Three or four pauses passed; an unchanged status prints nothing.
  EXPECT_LT(lines.size(), 3u) << out;
  // Only neighbours have to differ; a status may come back later and be printed again.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]);
  // The lock is checked while the node still runs, since this command does not end by itself.
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
  node.kill_now();
}

TEST_F(Interactive, ExplorerExitStatusesOnAStoredChain) {
  std::filesystem::create_directories(data_);
  std::string text;
  write_mined_block_list_json(fixed_chain(), text);
  std::ofstream(data_ / "zephyrium_blocks.json", std::ios::binary) << text;
  // One command line and the exit status it must give: 0 when the item is found or listed, 1 when
  // it is absent from the chain, 2 when the argument is missing.
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{{"block", "2", "--offline"}, 0}, Case{{"block", "9", "--offline"}, 1},
                        Case{{"tx", "tx-alpha", "-o"}, 0}, Case{{"tx", "tx-absent", "-o"}, 1},
                        Case{{"block"}, 2}, Case{{"blocks", "2", "--offline"}, 0}}) {
    // Each case gets a new process on the same stored file, so no case depends on the one before.
    NodeProcess p(c.args, env(), work_);
    EXPECT_EQ(p.wait_exit(), c.status) << c.args[0] << " " << p.out() << p.err();
  }
}

// Mining runs killed at moments spread over their work: after the next opening the history holds
// one reward for each block of the wallet's on disk, whatever moment the stop hit.
TEST_F(Interactive, KilledMiningRunsKeepTheirRewards) {
  auto e = env({{"ZEPHYRIUM_NO_NODE", "1"}});
  auto [out, err] = dialog("1\nun mot de passe\nun mot de passe\n\n", e);
  const std::string address48 = field_after(out, "║ Adresse : ");
  ASSERT_EQ(address48.size(), 48u) << out;
  const std::string file = (data_ / ("wallet_" + address48.substr(0, 20) + ".zphr")).string();
  const std::string login = "2\nb\n" + file + "\nun mot de passe\n";
  const auto in = work_ / "mine-answers";
  // Two mining commands and then the end of the input, which closes the program. Every run below
  // reads this same file from its start.
  std::ofstream(in, std::ios::binary) << login << "e\ne\n";

  // One whole run shows how long two blocks take once the menu is up.
  auto menu_shown = [](NodeProcess& p) {
    // Polls for the first prompt in the output. On a timeout it simply returns, leaving the
    // failure to the checks that follow.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p.out().find("Choix : ") == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::chrono::steady_clock::duration whole{};
  {
    NodeProcess p({}, e, work_, ZPHR_NODE_BIN, in);
    menu_shown(p);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(p.wait_exit(std::chrono::seconds(120)), 0) << p.out() << p.err();
    whole = std::chrono::steady_clock::now() - start;
  }
  // Points the library in this process at the child's data, which the history lookups below rely
  // on.
  ScopedDataDir here(data_);
  for (int run = 0; run < 20; ++run) {
    {
      NodeProcess p({}, e, work_, ZPHR_NODE_BIN, in);
      menu_shown(p);
      // The kill moves through the work in steps of a twentieth: run 0 stops at the prompt, run 10
      // halfway, run 19 at 95 %. With a whole run of 2 s, run 5 sleeps 500 ms.
      std::this_thread::sleep_for(whole * run / 20);
      p.kill_now();
    }
    // A killed program cannot clean up its lock file, so it is removed here before the next
    // opening. Removing a file that is not there is no error.
    std::filesystem::remove(lock_path());
    // This opening only logs in and mines nothing, so any reward it adds to the history belongs to
    // a block already on disk.
    dialog(login, e);
    auto text = read_whole_file(data_ / "zephyrium_blocks.json");
    ASSERT_TRUE(text) << text.error();
    auto blocks = read_mined_block_list_json(*text);
    ASSERT_TRUE(blocks && blocks->size() > 1);
    // The wallet mined the latest block, so that block's data yields the full address, of which
    // the box showed only 48 bytes. The size check above makes sure a block follows the first one.
    const std::string me = coinbase_miner(blocks->back().data);
    std::map<std::uint64_t, std::uint64_t> paid, recorded;
    for (const BlockPayout& b : transparent_payouts_to(*blocks, me)) paid[b.index] = b.amount;
    // Counted apart from the map, which would hide a duplicate: two rewards recorded for block 5
    // leave one entry in the map but raise this count to two.
    std::size_t rewards = 0;
    for (const WalletTx& t : load_tx_history(history_path(me))) {
      if (t.direction != TxDirection::Mining) continue;
      ++rewards;
      // A reward without a height lands on 0, where it shows up as a mismatch unless block 0 pays
      // the wallet that amount.
      recorded[t.block_height.value_or(0)] = t.amount;
    }
    // Compares heights and amounts together, so a missing reward, an extra one and a wrong amount
    // all fail.
    ASSERT_EQ(recorded, paid) << "run " << run;
    ASSERT_EQ(rewards, paid.size()) << "run " << run;
  }
}

// Three confidential payments in a row before a block: the terminal wallet's node takes all three
// and its next block carries them; the payee's scan finds the three outputs.
TEST_F(Interactive, ThreeConfidentialPaymentsInARowGoIntoTheNextBlock) {
  // Fixed entropy gives the same phrase and keys on every run; 16 bytes make twelve words. The
  // second fill makes the payee a different wallet.
  std::array<std::uint8_t, 16> entropy{};
  entropy.fill(0x5a);
  const std::vector<std::string> words = entropy_to_words(entropy);
  std::string phrase;
  for (const std::string& w : words) phrase += (phrase.empty() ? "" : " ") + w;
  const Wallet me = derive_keypair_from_phrase(words);
  entropy.fill(0x3c);
  const Wallet payee = derive_keypair_from_phrase(entropy_to_words(entropy));
  // The payee never runs a program of its own: its address is typed as the recipient, and its keys
  // serve for the scan at the end.
  const std::string to = encode_stealth_address(StealthAddress{payee.keys.scan_public, payee.keys.spend_public, false});

  ChainBuilder chain(0, 59);
  // Has to be set before the chain is extended, so that the rewards of the blocks built next go to
  // the wallet that will be restored.
  chain.miner = me.address;
  chain.extend_to(59);
  std::filesystem::create_directories(data_);
  std::ofstream(data_ / "zephyrium_blocks.json", std::ios::binary) << encode_blocks(chain.blocks);
  ChainState state = new_chain_state();
  state.difficulty = 0;  // the blocks' own
  std::string state_text;
  write_chain_state_json(state, state_text);
  // Both the blocks and the state must be in place before the program starts, as it picks up the
  // chain from this directory.
  std::ofstream(data_ / "zephyrium_chain.json", std::ios::binary) << state_text;

  // Migrate the account, mine three blocks (its outputs and two rewards are then ready), pay three
  // times, mine once.
  std::string answers = "3\n" + phrase + "\nun mot de passe\nun mot de passe\n" + "r\n4\no\n" + "e\ne\ne\n";
  // One payment is r, 3, the address, the amount and an empty line for the last question. The
  // amounts add up to 60, the sum the payee must find.
  for (const char* amount : {"10", "20", "30"}) answers += "r\n3\n" + to + "\n" + amount + "\n\n";
  answers += "e\n0\n";
  auto [out, err] = dialog(answers, env({{"ZEPHYRIUM_NO_NODE", "1"}}));
  // The payments are all pending together, so a later one must not clash with an earlier one.
  EXPECT_EQ(out.find("conflit"), std::string::npos) << out;
  std::size_t sent = 0;
  // Searching again from one past the last hit counts every confirmation once.
  for (auto at = out.find("✅ TX confidentielle "); at != std::string::npos; at = out.find("✅ TX confidentielle ", at + 1))
    ++sent;
  EXPECT_EQ(sent, 3u) << out << err;

  auto text = read_whole_file(data_ / "zephyrium_blocks.json");
  ASSERT_TRUE(text) << text.error();
  auto blocks = read_mined_block_list_json(*text);
  ASSERT_TRUE(blocks);
  // The chain stood at 59, the three blocks before the payments are 60 to 62, and the one after
  // them is 63.
  ASSERT_EQ(blocks->back().index, 63u) << out;
  std::size_t transfers = 0;
  // Only transfers count, so other confidential entries in the block do not disturb the total.
  for (const ConfTx& t : blocks->back().conf_txs) transfers += t.is_transfer() ? 1 : 0;
  EXPECT_EQ(transfers, 3u);
  ScopedDataDir here(data_);
  const ConfidentialBalance received = confidential_balance(load_chain_state(), payee.keys, {});
  // Outputs this fresh may still be locked, so both parts are added: 10 + 20 + 30 = 60.
  EXPECT_EQ(received.spendable + received.locked, 60u);
}

// On a real terminal, a line the embedded node prints while the menu waits for its choice lands
// on a line of its own, and the question is asked again below it.
TEST_F(Interactive, BackgroundLinesKeepOffTheMenuQuestion) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const auto port = free_port();
  // A random name keeps this session apart from others on the same tmux server.
  const std::string session = "zphr-relay-" + std::to_string(platform::random_u64() % 1'000'000);
  std::string envs;
  // The variables go onto the script's own command line, since a tmux server that is already
  // running has an environment of its own.
  for (auto& [k, v] : env({{"ZEPHYRIUM_P2P_PORT", std::to_string(port)}})) envs += k + "='" + v + "' ";
  const auto script = work_ / "run.sh";
  // The end marker shows the program's exit status, and the sleep keeps the pane open so that it
  // can still be captured afterwards.
  std::ofstream(script) << "#!/bin/sh\ncd '" << work_.string() << "'\nenv " << envs << "'" << ZPHR_NODE_BIN
                        << "'\necho ZPHR-END $?\nsleep 30\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto tmux = [&](const std::string& args) {
    return std::system(("LC_ALL=C.UTF-8 tmux -u " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(tmux("new-session -d -x 200 -y 50 -s " + session + " '" + script.string() + "'"), 0);
  auto pane = [&] {
    const auto f = work_ / "pane.txt";
    // Capturing from 400 lines back in the scrollback also finds text that has left the 50 visible
    // rows.
    std::system(("LC_ALL=C.UTF-8 tmux -u capture-pane -p -S -400 -t " + session + " > '" + f.string() +
                 "' 2>/dev/null").c_str());
    return read_file(f);
  };
  // 400 tries of 50 ms are about 20 s, plus the time of the captures; the 1200 used for the menu
  // allow about a minute.
  auto wait_for = [&](const std::string& text, int tries = 400) {
    for (int i = 0; i < tries; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Drops the blank rows below the cursor and the trailing spaces, which is why the question is
  // compared as "Choix :" without its space. With no newline left, npos + 1 is 0 and the whole
  // text is returned.
  auto last_line = [&] {
    std::string screen = pane();
    while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
    return screen.substr(screen.rfind('\n') + 1);
  };
  EXPECT_TRUE(wait_for("Choix :")) << pane();
  tmux("send-keys -t " + session + " 1 Enter");
  EXPECT_TRUE(wait_for("Choisir une clé privée :")) << pane();
  tmux("send-keys -t " + session + " un-mot-de-passe Enter");
  EXPECT_TRUE(wait_for("Confirmer la clé privée :")) << pane();
  tmux("send-keys -t " + session + " un-mot-de-passe Enter");
  EXPECT_TRUE(wait_for("Appuyez sur Entrée")) << pane();
  tmux("send-keys -t " + session + " Enter");
  EXPECT_TRUE(wait_for("Quitter", 1200)) << pane();
  // "Quitter" can be on screen before the question is, so up to about 5 s more are given for it to
  // become the last line.
  for (int i = 0; i < 100 && last_line() != "Choix :"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(last_line(), "Choix :") << pane();

  // An unsigned transfer: the node prints its refusal from its own thread.
  MempoolTx bogus;
  bogus.tx_id = "relay-test-tx";
  // Sent from this process to the embedded node's port, so the printing happens while the menu is
  // blocked on its input.
  ask_node(port, NodeMessage{NodeMessage::NewTx{bogus}});
  const std::string printed = "Node " + std::to_string(port) + ": tx relay-test-tx";
  EXPECT_TRUE(wait_for(printed)) << pane();
  for (int i = 0; i < 100 && last_line() != "Choix :"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One capture serves both the search and the look at the character before the hit, so the two
  // cannot disagree.
  const std::string screen = pane();
  EXPECT_EQ(last_line(), "Choix :") << screen;
  const auto at = screen.find(printed);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(screen[at - 1], '\n') << screen;  // not after "Choix : "
  tmux("send-keys -t " + session + " 0 Enter");
  EXPECT_TRUE(wait_for("ZPHR-END 0")) << pane();
  // The answer stands right after the question that was asked again, so the menu still took input
  // normally.
  EXPECT_NE(pane().find("Choix : 0"), std::string::npos);
  // Ends the script's remaining sleep too, before its directory is deleted.
  tmux("kill-session -t " + session);
}

// One run on a real terminal: the password typed at the login is not echoed.
TEST_F(Interactive, PasswordIsNotEchoedOnATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string session = "zphr-login-" + std::to_string(platform::random_u64() % 1'000'000);
  std::string envs;
  for (auto& [k, v] : env({{"ZEPHYRIUM_NO_NODE", "1"}})) envs += k + "='" + v + "' ";
  const auto script = work_ / "run.sh";
  std::ofstream(script) << "#!/bin/sh\ncd '" << work_.string() << "'\nenv " << envs << "'" << ZPHR_NODE_BIN
                        << "'\necho ZPHR-END $?\nsleep 30\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // UTF-8 forced: without a UTF-8 locale tmux shows the accented prompts as "_".
  auto tmux = [&](const std::string& args) {
    return std::system(("LC_ALL=C.UTF-8 tmux -u " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(tmux("new-session -d -x 200 -y 50 -s " + session + " '" + script.string() + "'"), 0);
  auto pane = [&] {
    const auto f = work_ / "pane.txt";
    std::system(("LC_ALL=C.UTF-8 tmux -u capture-pane -p -S -200 -t " + session + " > '" + f.string() +
                 "' 2>/dev/null").c_str());
    return read_file(f);
  };
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Distinctive enough not to occur in the program's own text, and free of spaces and shell
  // characters because it goes unquoted into the tmux command.
  const std::string secret = "MotSecret-42";
  EXPECT_TRUE(wait_for("Choix :")) << pane();
  tmux("send-keys -t " + session + " 1 Enter");
  EXPECT_TRUE(wait_for("Choisir une clé privée :")) << pane();
  // Typed only once its prompt is visible; keys sent earlier could be echoed by the terminal
  // before the program turns echo off.
  tmux("send-keys -t " + session + " " + secret + " Enter");
  EXPECT_TRUE(wait_for("Confirmer la clé privée :")) << pane();
  tmux("send-keys -t " + session + " " + secret + " Enter");
  EXPECT_TRUE(wait_for("Appuyez sur Entrée")) << pane();
  tmux("send-keys -t " + session + " Enter");
  // The terminal wallet's menu follows the login; 0 leaves it.
  EXPECT_TRUE(wait_for("Quitter")) << pane();
  tmux("send-keys -t " + session + " 0 Enter");
  EXPECT_TRUE(wait_for("ZPHR-END 0")) << pane();
  // Captured before the session is killed, as the pane's content goes with it.
  const std::string screen = pane();
  tmux("kill-session -t " + session);
  EXPECT_NE(screen.find("WALLET CRÉÉ AVEC SUCCÈS"), std::string::npos) << screen;
  // The checks around this one find expected text in the same capture, so the password's absence
  // cannot come from an empty screen.
  EXPECT_EQ(screen.find(secret), std::string::npos) << screen;
  // The answer to the menu is echoed as usual.
  EXPECT_NE(screen.find("Choix : 1"), std::string::npos) << screen;
}

}  // namespace
}  // namespace corvane::testing
