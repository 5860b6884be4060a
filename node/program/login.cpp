/*
 * Runs the console dialog that ends in an open wallet or in nothing. run_wallet_login reads one
 * menu choice and hands over to the create, load or restore coroutine, each returning a
 * LoginResult with address, file path, password and wallet. Questions are asked on the calling
 * coroutine, while key derivation, file work and chain reading are awaited on the blocking pool.
 * Whichever step stops the dialog prints its own message first, so callers just pass the empty
 * result on. New passwords go through password_refusal, whereas loading an existing file takes the
 * password as typed.
 */
#include "node/program/login.hpp"

#include "node/common/unicode_text.hpp"
#include "node/chain/chain_state.hpp"
#include "node/program/blocking_work.hpp"
#include "node/program/wallet_balance.hpp"
#include "node/wallet/wallet_file.hpp"

namespace corvane {

namespace {

// These views point at string literals, which live as long as the program, so password_refusal can
// return them without copying.
constexpr std::string_view kMismatch = "❌ Les clés ne correspondent pas";
constexpr std::string_view kTooShort = "❌ Clé trop courte — minimum 8 caractères";
// End of input at a prompt: the dialog stops here instead of reading nothing for ever.
constexpr std::string_view kInputEnded = "❌ Fin de l'entrée : connexion annulée";

// Cut to 48 bytes at a character boundary, or filled with blanks to 48.
std::string box_value(std::string_view v) { return pad_right(first_bytes(v, 48), 48); }

void input_ended(const Console& console) {
  console.say("");
  console.say(kInputEnded);
}

// An empty result means end of input and has already been reported, so callers return without
// printing again. A line that is merely blank still counts as an answer.
std::optional<std::string> ask(LineInput& input, const Console& console, std::string_view prompt) {
  auto answer = input.prompt_line(prompt);
  if (!answer) input_ended(console);
  return answer;
}

// Follows the same contract as ask, but the answer arrives as a Secret and is never held here as a
// plain string.
std::optional<Secret> ask_secret(LineInput& input, const Console& console, std::string_view prompt) {
  auto answer = input.prompt_secret(prompt);
  if (!answer) input_ended(console);
  return answer;
}

// Two prompts, then the rules; a refusal is printed here and gives nothing.
std::optional<Secret> ask_new_password(LineInput& input, const Console& console, std::string_view first_prompt,
                                       std::string_view second_prompt) {
  // If input ends here, the second prompt is not shown and the end-of-input message appears once.
  auto first = ask_secret(input, console, first_prompt);
  if (!first) return std::nullopt;
  auto second = ask_secret(input, console, second_prompt);
  if (!second) return std::nullopt;
  if (auto refusal = password_refusal(*first, *second)) {
    console.say(*refusal);
    return std::nullopt;
  }
  // Both entries are equal by now, so either could be returned; the second is dropped with this
  // frame.
  return first;
}

// The order is password, keys, file, then recovery phrase. Nothing is generated before a password
// has been accepted, and the phrase is shown only once the wallet file exists.
asio::awaitable<std::optional<LoginResult>> create_wallet(LineInput& input, const Console& console,
                                                          const NodeSettings& settings) {
  console.say("");
  console.say("🆕 Création d'un nouveau wallet Zephyrium...");
  auto pw = ask_new_password(input, console, "🔑 Choisir une clé privée : ", "🔑 Confirmer la clé privée : ");
  if (!pw) co_return std::nullopt;
  Wallet wallet = co_await on_blocking_pool([] { return mnemonic_create(); });
  const std::string path = wallet_file_path(settings, wallet.address);
  // The lambda below captures this reference, the wallet and the path by reference. That works
  // because the coroutine stays suspended at co_await, with its locals alive, until the pool has
  // finished.
  const Secret& password = *pw;
  const NewWalletFile written = co_await on_blocking_pool(
      [&] { return create_wallet_file(wallet, 0, password.view(), path); });
  // A taken name and a failed write end the same way here; restore_wallet tells them apart. The
  // new keys are dropped and their phrase is never displayed.
  if (written != NewWalletFile::created) {
    console.say("❌ Impossible d'écrire " + path);
    co_return std::nullopt;
  }
  // The phrase is optional in a Wallet, so the box and its pause are skipped when there is none.
  if (wallet.seed_phrase) {
    console.say("");
    console.say("╔" + repeat_text("═", 42) + "╗");
    console.say("║  ⚠️  SAUVEGARDEZ VOTRE SEED PHRASE       ║");
    console.say("║  Elle ne sera plus affichée après ça.   ║");
    console.say("╠" + repeat_text("═", 42) + "╣");
    console.say(*wallet.seed_phrase);
    console.say("╚" + repeat_text("═", 42) + "╝");
    // What is typed does not matter, only that a line arrives. If input ends instead, the login
    // yields nothing although the wallet file is already on disk; it can be opened later through
    // the load choice.
    if (!ask(input, console, "Appuyez sur Entrée pour continuer...")) co_return std::nullopt;
  }
  console.say("");
  console.say("╔" + repeat_text("═", 58) + "╗");
  console.say("║           ✅ WALLET CRÉÉ AVEC SUCCÈS                    ║");
  console.say("╠" + repeat_text("═", 58) + "╣");
  console.say("║ Adresse : " + box_value(wallet.address) + " ║");
  console.say("║ Fichier : " + box_value(path) + " ║");
  console.say("╠" + repeat_text("═", 58) + "╣");
  console.say("║ ⚠️  Garde ton fichier .zphr et ta clé privée en sécurité ║");
  console.say("╚" + repeat_text("═", 58) + "╝");
  // Copied out first because the wallet itself is moved into the result on the next line.
  std::string address = wallet.address;
  co_return LoginResult{std::move(address), path, std::move(*pw), std::move(wallet)};
}

// Finds the file by address or by name, opens it with the password, rebuilds the keys from its
// content and then shows balances taken from the chain. Each stage needs the one before it, and a
// failure at any of them ends the login.
asio::awaitable<std::optional<LoginResult>> load_wallet(LineInput& input, const Console& console,
                                                        const NodeSettings& settings) {
  console.say("");
  console.say("📂 Charger un wallet");
  console.say("  A. Entrer l'adresse du wallet");
  console.say("  B. Entrer le nom du fichier .zphr");
  auto branch = ask(input, console, "Choix (A/B) : ");
  if (!branch) co_return std::nullopt;
  std::string path;
  // Only "a" or "A" selects the address. Any other answer, a blank one included, is treated as
  // choice B and leads to the file name prompt.
  if (*branch == "a" || *branch == "A") {
    auto typed = ask(input, console, "Adresse (CV1-...) : ");
    if (!typed) co_return std::nullopt;
    path = wallet_file_path(settings, *typed);
  } else {
    auto typed = ask(input, console, "Nom du fichier (.zphr) : ");
    if (!typed) co_return std::nullopt;
    // A typed name is used as the path exactly as entered, whereas an address is turned into a
    // path by wallet_file_path with the node's settings.
    path = *typed;
  }
  if (!path_exists(path)) {
    // The path may contain whatever the user typed, so it goes through terminal_safe before it is
    // printed.
    console.say("❌ Wallet non trouvé : " + terminal_safe(path));
    co_return std::nullopt;
  }
  auto password = ask_secret(input, console, "🔑 Clé privée : ");
  if (!password) co_return std::nullopt;
  const Secret& pw = *password;
  // Runs before anything else is known about the content. An empty result is reported as a wrong
  // password.
  auto file = co_await on_blocking_pool([&] { return migrate_wallet_file(path, pw.view()); });
  if (!file) {
    console.say("❌ Clé privée incorrecte");
    co_return std::nullopt;
  }
  // Opening the file is not enough: its keys must also form a wallet. This failure gets its own
  // message because the password was already accepted.
  auto wallet = co_await on_blocking_pool([&] { return wallet_from_keys(*file); });
  if (!wallet) {
    console.complain("Wallet corrompu ou clés incohérentes");
    co_return std::nullopt;
  }
  console.say("✅ Wallet chargé !");
  console.say("   Adresse : " + terminal_safe(first_bytes(file->address, 20)) + "...");
  // The file's own figure is never kept up to date: the chain's is what the wallet can spend.
  auto [public_balance, confidential] = co_await on_blocking_pool([&] {
    // Both balances are computed from this one loaded state, so they describe the same chain
    // height. Loading and scanning stay together on the pool.
    const ChainState state = load_chain_state();
    return std::pair{public_balance_shown(file->address, state), confidential_owned(state, wallet->keys)};
  });
  console.say("   Solde   : " + std::to_string(public_balance) + " ZPHR | Confidentiel : " +
              std::to_string(confidential) + " ZPHR");
  co_return LoginResult{file->address, path, std::move(*password), std::move(*wallet)};
}

// Rebuilds the wallet from its phrase first, because the address, and from it the file path, is
// known only afterwards. The new password protects the new file and plays no part in deriving the
// keys.
asio::awaitable<std::optional<LoginResult>> restore_wallet(LineInput& input, const Console& console,
                                                           const NodeSettings& settings) {
  console.say("");
  console.say("♻️  Restaurer un wallet depuis la phrase de récupération (12 mots)");
  console.say("   Assurez-vous que personne ne voit votre écran.");
  auto typed = ask(input, console, "Phrase (12 mots séparés par des espaces) : ");
  if (!typed) co_return std::nullopt;
  // From here on the phrase is used through the Secret, and `typed` is not read again.
  Secret phrase = Secret::take(*typed);
  auto restored = co_await on_blocking_pool([&] { return mnemonic_restore(phrase.view()); });
  if (!restored) {
    console.say("❌ " + restored.error());
    co_return std::nullopt;
  }
  Wallet wallet = std::move(*restored);
  const std::string path = wallet_file_path(settings, wallet.address);
  // An existing file is never overwritten.
  if (path_exists(path)) {
    // Tested before the password prompts, so the user does not choose a password for a file that
    // cannot be created.
    console.say("❌ Un wallet existe déjà pour cette adresse : " + path);
    console.say("   Chargez-le (option 2) ou déplacez ce fichier avant de restaurer.");
    co_return std::nullopt;
  }
  auto pw = ask_new_password(input, console, "🔑 Choisir une clé privée (mot de passe du fichier) : ",
                             "🔑 Confirmer : ");
  if (!pw) co_return std::nullopt;
  const Secret& password = *pw;
  // Created only under a free name: a file that appeared while the password was typed is kept.
  const NewWalletFile written = co_await on_blocking_pool(
      [&] { return create_wallet_file(wallet, 0, password.view(), path); });
  // Covers a file that appeared after the earlier test, hence the same advice. It has to come
  // before the general test below, which would otherwise report it as a write failure.
  if (written == NewWalletFile::name_taken) {
    console.say("❌ Un wallet existe déjà pour cette adresse : " + path);
    console.say("   Chargez-le (option 2) ou déplacez ce fichier avant de restaurer.");
    co_return std::nullopt;
  }
  if (written != NewWalletFile::created) {
    console.say("❌ Impossible d'écrire " + path);
    co_return std::nullopt;
  }
  console.say("✅ Wallet restauré (format v4) : " + path);
  console.say("   Adresse : " + wallet.address);
  console.say("   Le solde sera recalculé depuis la chaîne après synchronisation.");
  std::string address = wallet.address;
  co_return LoginResult{std::move(address), path, std::move(*pw), std::move(wallet)};
}

}  // namespace

// Equality is tested first, so "abc" against "abd" reports the mismatch and not the length. With
// equal entries, 7 bytes are refused and 8 pass.
std::optional<std::string_view> password_refusal(const Secret& first, const Secret& second) {
  if (!(first == second)) return kMismatch;
  if (first.size() < MIN_PASSWORD_BYTES) return kTooShort;
  return std::nullopt;
}

asio::awaitable<std::optional<LoginResult>> run_wallet_login(LineInput& input, const Console& console,
                                                            const NodeSettings& settings) {
  console.say("╔══════════════════════════════════════╗");
  console.say("║      🔐 CONNEXION ZEPHYRIUM          ║");
  console.say("╠══════════════════════════════════════╣");
  console.say("║  1. Créer un nouveau wallet          ║");
  console.say("║  2. Charger un wallet existant       ║");
  console.say("║  3. Restaurer depuis la phrase       ║");
  console.say("╚══════════════════════════════════════╝");
  // Calls prompt_line directly instead of ask, so end of input does not print the cancellation
  // message. An empty optional equals none of the strings below, so it gets a blank line and then
  // the invalid-choice text.
  auto choice = input.prompt_line("Choix : ");
  if (!choice) console.say("");
  if (choice == "1") co_return co_await create_wallet(input, console, settings);
  if (choice == "2") co_return co_await load_wallet(input, console, settings);
  if (choice == "3") co_return co_await restore_wallet(input, console, settings);
  console.say("❌ Choix invalide");
  co_return std::nullopt;
}

}  // namespace corvane
