// Opening, locking, creating and restoring wallets, the wrong-password guard shared by every
// password-taking command, and the secret reveals.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <ctime>
#include <fstream>
#include <future>

#include "app/records.hpp"
#include "tests/app/app_harness.hpp"

namespace nimbo {
namespace {

using std::chrono::milliseconds;
using WalletCommands = testing::AppTest;

std::string unlock_args(const std::string& path, const std::string& password, const char* remember = nullptr) {
  std::string a = R"({"path":)" + corvane::json::to_compact(path) + R"(,"password":)" +
                  corvane::json::to_compact(password);
  if (remember) a += std::string(R"(,"remember":)") + remember;
  return a + "}";
}

TEST_F(WalletCommands, WrongPasswordsSlowEveryPasswordCommandAndASuccessResets) {
  make_state();
  auto made = call("create_wallet", R"({"password":"motdepasse1","confirm":"motdepasse1"})");
  ASSERT_TRUE(made) << made.error();
  auto created = corvane::json::from_json<NewWalletView>(*made);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->words.size(), 12u);
  EXPECT_EQ(sink->names(), std::vector<std::string>{"wallet_updated"});
  const std::string path = created->info.path;
  ASSERT_EQ(*call("lock"), "null");
  EXPECT_EQ(call("wallet_info").error(), "Aucun wallet déverrouillé.");

  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("unlock", unlock_args(path, "mauvais!!")).error(), "Mot de passe incorrect ou fichier illisible.");
  EXPECT_TRUE(taken_sleeps().empty());  // the first three answer at once
  EXPECT_EQ(failed_count(), 3u);
  // Another extension or a missing file: the delay of the count is waited, the count stays.
  EXPECT_EQ(call("unlock", unlock_args(dir_ / "w.txt", "x")).error(), "Seuls les fichiers .zphr peuvent être ouverts.");
  EXPECT_EQ(call("unlock", unlock_args(dir_ / "absent.ZPHR", "x")).error(), "Fichier wallet introuvable.");
  EXPECT_EQ(taken_sleeps(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));
  EXPECT_EQ(failed_count(), 3u);
  // The fourth wrong password comes through the reveal: no wallet is open, so it cannot count.
  EXPECT_EQ(call("reveal_seed", R"({"password":"mauvais!!"})").error(), "Aucun wallet déverrouillé.");
  EXPECT_EQ(failed_count(), 3u);
  taken_sleeps();

  ASSERT_TRUE(call("unlock", unlock_args(path, "mauvais!!")).error().starts_with("Mot de passe incorrect"));
  EXPECT_EQ(failed_count(), 4u);
  open_fixed_wallet();  // a wrong password leaves the open wallet open
  auto info = call("unlock", unlock_args(path, "motdepasse1"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(taken_sleeps(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(4000)}));
  EXPECT_EQ(failed_count(), 0u);
  EXPECT_EQ(*call("wallet_info"), *info);
  EXPECT_EQ(*info, corvane::json::to_compact(created->info));

  // Reveals: a fresh decryption each, and their wrong passwords count like the others.
  EXPECT_EQ(call("reveal_view_key", R"({"password":"mauvais!!"})").error(), "Mot de passe incorrect.");
  EXPECT_EQ(failed_count(), 1u);
  auto words = call("reveal_seed", R"({"password":"motdepasse1"})");
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(*words, corvane::json::to_compact(created->words));
  EXPECT_EQ(failed_count(), 0u);
  auto vk = call("reveal_view_key", R"({"password":"motdepasse1"})");
  ASSERT_TRUE(vk);
  EXPECT_TRUE(vk->starts_with("\"ZVK1")) << *vk;
}

// Wrong passwords sent at once take their turns: each waits the delay that the ones before it left.
// The count is there again after a restart, unless its last wrong password is a day old.
TEST_F(WalletCommands, ConcurrentWrongPasswordsWaitInTurnAndTheCountOutlivesARestart) {
  make_state();
  auto made = call("create_wallet", R"({"password":"motdepasse1","confirm":"motdepasse1"})");
  ASSERT_TRUE(made) << made.error();
  taken_sleeps();
  std::vector<std::future<CommandResult>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(boost::asio::co_spawn(rt.ioc(), invoke(*state, "reveal_seed", R"({"password":"mauvais!!"})"),
                                          boost::asio::use_future));
  for (auto& c : calls) EXPECT_EQ(c.get().error(), "Mot de passe incorrect.");
  EXPECT_EQ(taken_sleeps(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(4000), milliseconds(8000),
                                                       milliseconds(16000), milliseconds(30000)}));
  EXPECT_EQ(failed_count(), 8u);

  state.reset();
  make_state();
  EXPECT_EQ(failed_count(), 8u);
  EXPECT_EQ(call("reveal_seed", R"({"password":"x"})").error(), "Aucun wallet déverrouillé.");
  EXPECT_EQ(taken_sleeps(), std::vector<milliseconds>{milliseconds(30000)});

  const auto saved = dir_ / "config" / "nw_password_count.json";
  const std::int64_t day_old = static_cast<std::int64_t>(std::time(nullptr)) - 24 * 3600 - 5;
  std::ofstream(saved, std::ios::trunc) << R"({"failed":8,"last_failure":)" << day_old << "}";
  state.reset();
  make_state();
  EXPECT_EQ(failed_count(), 0u);
}

TEST_F(WalletCommands, RevealWithoutPhraseAndWithTheFileGone) {
  make_state();
  auto made = call("create_wallet", R"({"password":"motdepasse1","confirm":"motdepasse1"})");
  ASSERT_TRUE(made);
  const auto path = corvane::json::from_json<NewWalletView>(*made)->info.path;
  // The same keys without their phrase: the right password gives the no-phrase text and leaves the count.
  state->open_wallet->wallet->keys.seed_phrase.reset();
  state->failed_attempts.set(2);
  EXPECT_EQ(call("reveal_seed", R"({"password":"motdepasse1"})").error(),
            "Ce wallet a été créé sans phrase de récupération.");
  EXPECT_EQ(failed_count(), 2u);
  std::filesystem::remove(path);
  EXPECT_EQ(call("reveal_view_key", R"({"password":"motdepasse1"})").error(), "Mot de passe incorrect.");
  EXPECT_EQ(failed_count(), 3u);
}

TEST_F(WalletCommands, RememberAddsANewFolderOnceAndPoisonedLocksFallBack) {
  make_state();
  auto made = call("create_wallet", R"({"password":"motdepasse1","confirm":"motdepasse1"})");
  ASSERT_TRUE(made);
  const std::filesystem::path in_data = corvane::json::from_json<NewWalletView>(*made)->info.path;
  ASSERT_TRUE(call("unlock", unlock_args(in_data, "motdepasse1", "true")));
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));  // the data folder is known

  const auto other = dir_ / "Autre";
  std::filesystem::create_directories(other);
  std::filesystem::copy_file(in_data, other / "w.zphr");
  ASSERT_TRUE(call("unlock", unlock_args(other / "w.zphr", "motdepasse1", "true")));
  ASSERT_TRUE(std::filesystem::exists(state->settings_path));
  EXPECT_EQ(state->settings.get()->extra_wallet_dirs, std::vector<std::string>{other.string()});
  std::filesystem::remove(state->settings_path);
  // The same folder written another way is already known.
  ASSERT_TRUE(call("unlock", unlock_args(other.string() + "//w.zphr", "motdepasse1", "true")));
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));
  auto listed = call("list_wallets");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("w.zphr"), std::string::npos);

  state->settings.poison();
  listed = call("list_wallets");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(in_data.filename().string()), std::string::npos);
  EXPECT_EQ(listed->find("w.zphr"), std::string::npos);

  state->failed_attempts.set(5);
  state->failed_attempts.poison();
  EXPECT_FALSE(call("unlock", unlock_args(in_data, "mauvais!!")));
  EXPECT_TRUE(taken_sleeps().empty());  // no delay and no counting

  state->last_activity.poison();
  EXPECT_EQ(*call("touch_activity"), "null");
}

TEST_F(WalletCommands, CreateAndRestoreRefusals) {
  make_state();
  EXPECT_EQ(call("create_wallet", R"({"password":"motdepasse1","confirm":"autre"})").error(),
            "Les deux mots de passe ne correspondent pas.");
  EXPECT_EQ(call("create_wallet", R"({"password":"court","confirm":"court"})").error(),
            "Mot de passe trop court : 8 caractères minimum.");
  EXPECT_EQ(call("restore_wallet", R"({"phrase":"a b c d e f g h i j k","password":"motdepasse1","confirm":"motdepasse1"})")
                .error(),
            "Il faut exactement 12 mots (11 saisis).");
  EXPECT_FALSE(state->open_wallet->wallet.has_value());
  EXPECT_TRUE(sink->names().empty());
}

}  // namespace
}  // namespace nimbo
