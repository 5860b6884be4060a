// The wallet login dialog: menu answers, password rules, the three paths, refusals and the end of
// the input at every prompt, with scripted answers (the real terminal run is in tests/integration).
#include <gtest/gtest.h>

#include <deque>

#include "node/common/unicode_text.hpp"
#include "node/program/login.hpp"
#include "node/chain/chain_state.hpp"
#include "node/wallet/wallet_file.hpp"
#include "tests/privacy/fixtures.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/runtime.hpp"

namespace corvane::testing {
namespace {

// Answers given in order; the end of the list is the end of the input.
class ScriptedInput final : public LineInput {
 public:
  explicit ScriptedInput(std::vector<std::string> lines) : lines_(lines.begin(), lines.end()) {}
  // The prompt is recorded before the check for the end of the input, so the last entry of prompts
  // is the question the dialog was asking when the answers ran out. Blanks around an answer are
  // removed here.
  std::optional<std::string> prompt_line(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (lines_.empty()) return std::nullopt;
    std::string l = lines_.front();
    lines_.pop_front();
    return std::string(trim_white_space(l));
  }
  // Passes through prompt_line, so password prompts appear in prompts too. The counter rises only
  // for a password really given, which lets a test show that a refusal came before any password.
  std::optional<Secret> prompt_secret(std::string_view prompt) override {
    auto l = prompt_line(prompt);
    if (!l) return std::nullopt;
    ++secrets;
    return Secret::take(*l);
  }
  std::vector<std::string> prompts;
  int secrets = 0;

 private:
  std::deque<std::string> lines_;
};

class Login : public DataDirTest {
 protected:
  // Runs one whole dialog with a new input, so prompts, secrets and the texts belong to this call
  // only. The files in the data directory stay from one call to the next, and several tests rely
  // on that.
  std::optional<LoginResult> login(std::vector<std::string> lines) {
    input.emplace(std::move(lines));
    out.clear();
    err.clear();
    Console console{[this](std::string_view s) { out += s; }, [this](std::string_view s) { err += s; }};
    return rt.run(run_wallet_login(*input, console, *node_settings()));
  }
  bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
  // Counts the .zphr files in the data directory, to tell whether a refused dialog left a wallet
  // behind.
  std::size_t wallet_files() const {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) n += e.path().extension() == ".zphr";
    return n;
  }
  Runtime rt;
  std::optional<ScriptedInput> input;
  std::string out, err;
};

TEST(LoginRules, PasswordsAreCheckedForAMatchFirstThenForEightBytes) {
  struct Case {
    const char* first;
    const char* second;
    const char* refusal;  // nullptr: accepted
  };
  // The minimum is counted in bytes, although the message speaks of characters: "éééé" is four
  // letters of two bytes in UTF-8, so 8 and accepted, while "ééé" is only 6. "abc" and "abd" are
  // both too short, but the mismatch is reported because it is tested first.
  for (const Case& c : {Case{"abcdefgh", "abcdefgh", nullptr}, Case{"abcdefg", "abcdefg", "❌ Clé trop courte — minimum 8 caractères"},
                        Case{"éééé", "éééé", nullptr}, Case{"ééé", "ééé", "❌ Clé trop courte — minimum 8 caractères"},
                        Case{"abc", "abd", "❌ Les clés ne correspondent pas"},
                        Case{"abcdefgh", "abcdefgi", "❌ Les clés ne correspondent pas"}, Case{"", "", "❌ Clé trop courte — minimum 8 caractères"}}) {
    auto r = password_refusal(Secret(std::string_view(c.first)), Secret(std::string_view(c.second)));
    if (c.refusal)
      EXPECT_EQ(r, std::optional<std::string_view>(c.refusal)) << c.first;
    else
      EXPECT_FALSE(r) << c.first;
  }
}

TEST_F(Login, MenuAnswersOtherThanOneTwoThreeEndTheLogin) {
  // The empty list is the end of the input at the menu, which gets the same refusal as a wrong
  // answer. "2." shows that the answer must be the digit alone.
  for (std::vector<std::string> answers : std::vector<std::vector<std::string>>{{"2."}, {"deux"}, {""}, {}, {"4"}}) {
    EXPECT_FALSE(login(answers));
    EXPECT_TRUE(out.ends_with("❌ Choix invalide\n")) << out;
    EXPECT_TRUE(out.starts_with("╔══════════════════════════════════════╗\n║      🔐 CONNEXION ZEPHYRIUM          ║\n"));
  }
  // Blanks around the answer are dropped; the load dialog then meets the end of the input.
  EXPECT_FALSE(login({"  2  "}));
  EXPECT_TRUE(has("📂 Charger un wallet\n  A. Entrer l'adresse du wallet\n  B. Entrer le nom du fichier .zphr\n"));
  EXPECT_TRUE(out.ends_with("❌ Fin de l'entrée : connexion annulée\n")) << out;
}

TEST_F(Login, CreateRefusesBadPasswordsWithoutWritingAndThenCreates) {
  // Wrong passwords and an input that ends before the confirmation all stop the dialog before the
  // wallet is written, which the file count checks afterwards.
  EXPECT_FALSE(login({"1", "abc", "abd"}));
  EXPECT_TRUE(out.ends_with("❌ Les clés ne correspondent pas\n"));
  EXPECT_FALSE(login({"1", "abcdefg", "abcdefg"}));
  EXPECT_TRUE(out.ends_with("❌ Clé trop courte — minimum 8 caractères\n"));
  EXPECT_FALSE(login({"1", "abcdefgh"}));
  EXPECT_TRUE(out.ends_with("❌ Fin de l'entrée : connexion annulée\n"));
  EXPECT_EQ(wallet_files(), 0u);

  // The last, empty answer is for the pause after the seed phrase; without it the login would end
  // there.
  auto r = login({"1", "éééé", "éééé", ""});
  ASSERT_TRUE(r) << out;
  EXPECT_EQ(input->prompts, (std::vector<std::string>{"Choix : ", "🔑 Choisir une clé privée : ",
                                                      "🔑 Confirmer la clé privée : ",
                                                      "Appuyez sur Entrée pour continuer..."}));
  EXPECT_EQ(input->secrets, 2);
  EXPECT_EQ(r->wallet_path, wallet_file_path(*node_settings(), r->address));
  EXPECT_EQ(r->password.view(), "éééé");
  EXPECT_EQ(r->wallet.address, r->address);
  ASSERT_TRUE(r->wallet.seed_phrase);
  // The phrase is shown between the frame lines exactly as the wallet holds it, since this is the
  // user's one chance to copy it.
  EXPECT_TRUE(has("║  ⚠️  SAUVEGARDEZ VOTRE SEED PHRASE       ║\n║  Elle ne sera plus affichée après ça.   ║\n╠" +
                  std::string() + "══════════════════════════════════════════╣\n" + *r->wallet.seed_phrase + "\n╚"));
  // The frame has room for 48 bytes of the address, so only that much is expected there.
  const std::string addr48(first_bytes(r->address, 48));
  EXPECT_TRUE(has("║ Adresse : " + addr48 + " ║\n")) << out;
  // Opening the file again with the password shows that what was written can be used: same
  // address, balance 0.
  auto file = migrate_wallet_file(r->wallet_path, "éééé");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->address, r->address);
  EXPECT_EQ(file->balance, 0u);
  // The end of the input at the last prompt of a creation stops the login; the file stays.
  EXPECT_FALSE(login({"1", "motdepasse", "motdepasse"}));
  EXPECT_EQ(wallet_files(), 2u);
}

TEST_F(Login, LoadFindsTheFileByAddressOrNameAndChecksThePassword) {
  Wallet w = mnemonic_create();
  const std::string path = wallet_file_path(*node_settings(), w.address);
  // The file is given a balance of 42, different from the chain's 37 set below, so the text
  // printed after loading shows which of the two was used.
  ASSERT_TRUE(write_new_wallet_file(w, 42, "bon mot de passe", path));

  // The answers stop right after the branch letter, so the last recorded prompt tells which branch
  // was taken. The results are ignored, as these logins cannot succeed.
  for (const char* branch : {"A", "a"}) {
    login({"2", branch});
    EXPECT_EQ(input->prompts.back(), "Adresse (CV1-...) : ") << branch;
  }
  // Anything but A or a, an empty answer included, leads to the file name question.
  for (const char* branch : {"B", "b", "", "x"}) {
    login({"2", branch});
    EXPECT_EQ(input->prompts.back(), "Nom du fichier (.zphr) : ") << branch;
  }
  // A missing file is reported before the password is asked for, hence the count of 0.
  EXPECT_FALSE(login({"2", "B", "absent.zphr"}));
  EXPECT_TRUE(out.ends_with("❌ Wallet non trouvé : absent.zphr\n"));
  EXPECT_EQ(input->secrets, 0);
  EXPECT_FALSE(login({"2", "B", path, "mauvais mot"}));
  EXPECT_TRUE(out.ends_with("❌ Clé privée incorrecte\n"));

  // The balance said is the chain's, with the stealth outputs the keys own; the file's figure is stale.
  ChainState state = new_chain_state();
  state.balances[w.address] = 37;
  state.outputs.push_back(testing::coinbase_record(testing::address_of(w.keys), 25, 3));
  save_chain_state(state);

  // An address that shares the first 20 characters finds the same file; the stored one counts.
  const std::string typed = w.address.substr(0, 20) + "-autre-chose";
  auto r = login({"2", "a", typed, "bon mot de passe"});
  ASSERT_TRUE(r) << out;
  EXPECT_EQ(r->address, w.address);
  EXPECT_EQ(r->wallet_path, path);
  EXPECT_TRUE(out.ends_with("✅ Wallet chargé !\n   Adresse : " + w.address.substr(0, 20) + "...\n   Solde   : 37 ZPHR | Confidentiel : 25 ZPHR\n"))
      << out;
  // The file name branch accepts the full path as well as a bare name.
  r = login({"2", "b", path, "bon mot de passe"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->password.view(), "bon mot de passe");
}

TEST_F(Login, RestoreRefusesABadPhraseOrAnExistingFileBeforeAnyPassword) {
  // These are three words where twelve are needed. The phrase is checked as soon as it is entered,
  // so no password is asked for.
  EXPECT_FALSE(login({"3", "un deux trois"}));
  EXPECT_TRUE(out.ends_with("❌ phrase de recuperation invalide (12 mots de la liste, checksum)\n")) << out;
  EXPECT_EQ(input->secrets, 0);
  EXPECT_TRUE(has("♻️  Restaurer un wallet depuis la phrase de récupération (12 mots)\n"
                  "   Assurez-vous que personne ne voit votre écran.\n"));

  Wallet w = mnemonic_create();
  ASSERT_TRUE(w.seed_phrase);
  // The phrase is valid, so the dialog goes on to the passwords and refuses there, still without
  // writing a file.
  EXPECT_FALSE(login({"3", *w.seed_phrase, "court", "court"}));
  EXPECT_TRUE(out.ends_with("❌ Clé trop courte — minimum 8 caractères\n"));
  EXPECT_EQ(wallet_files(), 0u);

  auto r = login({"3", "  " + *w.seed_phrase + "  ", "restaure-moi", "restaure-moi"});
  ASSERT_TRUE(r) << out;
  // The same phrase has to give back the same address, or the restored wallet would not reach its
  // funds.
  EXPECT_EQ(r->address, w.address);
  // Prompts 0 and 1 are the menu and the phrase, so the two passwords are at 2 and 3.
  EXPECT_EQ(input->prompts[2], "🔑 Choisir une clé privée (mot de passe du fichier) : ");
  EXPECT_EQ(input->prompts[3], "🔑 Confirmer : ");
  EXPECT_TRUE(out.ends_with("✅ Wallet restauré (format v4) : " + r->wallet_path + "\n   Adresse : " + w.address +
                            "\n   Le solde sera recalculé depuis la chaîne après synchronisation.\n"));
  auto file = migrate_wallet_file(r->wallet_path, "restaure-moi");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->seed_phrase, w.seed_phrase);

  // A second restore of the same phrase refuses before asking for a password.
  EXPECT_FALSE(login({"3", *w.seed_phrase, "autre-mot", "autre-mot"}));
  EXPECT_EQ(input->secrets, 0);
  EXPECT_TRUE(out.ends_with("❌ Un wallet existe déjà pour cette adresse : " + r->wallet_path +
                            "\n   Chargez-le (option 2) ou déplacez ce fichier avant de restaurer.\n"));
  // The first password still opens the file, so the refused restore did not overwrite it.
  ASSERT_TRUE(migrate_wallet_file(r->wallet_path, "restaure-moi"));
}

}  // namespace
}  // namespace corvane::testing
