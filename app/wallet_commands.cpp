/*
 * Handles the page commands that open, close, create, restore, list and describe wallets. Unlock,
 * create and restore share one path: read the arguments, run the engine's file work on the
 * blocking pool, then store the wallet in the shared slot, note activity and emit
 * `wallet_updated`. A failure before the store returns early, so the wallet already open stays in
 * place. The slot is changed and read under its own async lock, taken after the pool job has
 * ended. Passwords and phrases are wiped on the way, including when a later argument fails to
 * read.
 */
#include "app/wallet_commands.hpp"

#include "app/command_groups.hpp"
#include "app/discovery.hpp"
#include "app/dispatch.hpp"
#include "app/password_guard.hpp"
#include "app/records.hpp"
#include "app/refresh.hpp"
#include "engine/blocking.hpp"

namespace nimbo {

namespace asio = boost::asio;

namespace {

// The engine's answer, or the text of a blocking task that failed itself.
template <class T>
Result<T> flatten(Result<Result<T>> r) {
  // The outer error means the pool job itself failed; with an outer success, the inner result is
  // passed on as it is, whether wallet or engine error.
  if (!r) return platform::fail(r.error());
  return std::move(*r);
}

// Keeps only success or the error text. It reads by const reference, so the opened wallet stays in
// the caller's result.
template <class T>
Result<void> outcome_of(const Result<T>& r) {
  if (r) return {};
  return platform::fail(r.error());
}

// Puts a freshly opened wallet in the slot, dropping the one that was there.
// By reference: the caller keeps the wallet alive until the store is done.
asio::awaitable<void> store_open_wallet(AppState& state, OpenWallet& wallet) {
  // Held until the coroutine ends, so a command that takes the same lock sees the old wallet or
  // the new one, not a half-moved one.
  auto held = co_await lock_async(state.open_wallet->mutex);
  state.open_wallet->wallet = std::move(wallet);
}

asio::awaitable<CommandResult> unlock(AppState& state, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) co_return platform::fail(path.error());
  auto password = args.get<std::string>("password");
  if (!password) co_return platform::fail(password.error());
  auto remember = args.get_optional<bool>("remember");
  if (!remember) {
    wipe_text(*password);
    co_return platform::fail(remember.error());
  }

  // Taken after the arguments are read, so a malformed request doesn't use up a turn.
  AsyncLockGuard turn = co_await take_password_turn(state);
  // The password moves into the blocking task, which wipes it once the engine has answered.
  // Named before the wait: g++ 12 mishandles temporaries of an awaited call.
  auto job = [path = *path, password = std::move(*password)]() mutable -> Result<OpenWallet> {
    // The result is kept in a local so the password can be wiped before returning, on success and
    // failure alike.
    auto w = open_wallet_file(path, password);
    wipe_text(password);
    return w;
  };
  auto opened = co_await detail::on_blocking_pool(std::move(job));
  Result<OpenWallet> outcome = flatten(std::move(opened));
  // Counted before the turn is released, so the next attempt to get the turn starts with this one
  // already recorded.
  count_password_outcome(state, outcome_of(outcome));
  turn.release();
  if (!outcome) co_return platform::fail(outcome.error());

  // The summary must come first: the store moves the wallet out of `outcome`, and `info` still
  // supplies the path and the answer.
  WalletInfo info = summarize_open_wallet(*outcome);
  co_await store_open_wallet(state, *outcome);
  note_activity(state);
  // An absent `remember` counts as false.
  if (remember->value_or(false)) add_wallet_folder(state, info.path);
  state.emit("wallet_updated", "null");
  co_return json_answer(info);
}

asio::awaitable<CommandResult> lock(AppState& state, const Args&) {
  co_await close_open_wallet(state);  // a running mining stops with it
  co_return null_answer();
}

asio::awaitable<CommandResult> create_wallet(AppState& state, const Args& args) {
  auto password = args.get<std::string>("password");
  if (!password) co_return platform::fail(password.error());
  auto confirm = args.get<std::string>("confirm");
  if (!confirm) {
    wipe_text(*password);
    co_return platform::fail(confirm.error());
  }
  auto job = [password = std::move(*password), confirm = std::move(*confirm)]() mutable -> Result<NewWallet> {
    auto w = create_new_wallet(password, confirm);
    wipe_text(password);
    wipe_text(confirm);
    return w;
  };
  auto made = co_await detail::on_blocking_pool(std::move(job));
  // Two layers to check: first whether the job ran, then whether the engine made the wallet.
  if (!made) co_return platform::fail(made.error());
  if (!*made) co_return platform::fail(made->error());
  // A reference into `made`, which therefore has to outlive the store and the wiping below.
  NewWallet& fresh = **made;
  NewWalletView view{fresh.info, fresh.words};
  co_await store_open_wallet(state, fresh.wallet);
  note_activity(state);
  state.emit("wallet_updated", "null");
  // Built before the loops below, which erase the words it is made from.
  CommandResult answer = secret_json_answer(view);
  for (auto& w : view.words) wipe_text(w);
  for (auto& w : fresh.words) wipe_text(w);
  co_return answer;
}

asio::awaitable<CommandResult> restore_wallet(AppState& state, const Args& args) {
  auto phrase = args.get<std::string>("phrase");
  if (!phrase) co_return platform::fail(phrase.error());
  auto password = args.get<std::string>("password");
  if (!password) {
    wipe_text(*phrase);
    co_return platform::fail(password.error());
  }
  auto confirm = args.get<std::string>("confirm");
  if (!confirm) {
    wipe_text(*phrase);
    wipe_text(*password);
    co_return platform::fail(confirm.error());
  }
  // `mutable` lets the job wipe its own captured strings.
  auto job = [phrase = std::move(*phrase), password = std::move(*password),
              confirm = std::move(*confirm)]() mutable -> Result<OpenWallet> {
    auto w = restore_wallet_file(phrase, password, confirm);
    wipe_text(phrase);
    wipe_text(password);
    wipe_text(confirm);
    return w;
  };
  auto restored = co_await detail::on_blocking_pool(std::move(job));
  if (!restored) co_return platform::fail(restored.error());
  if (!*restored) co_return platform::fail(restored->error());
  WalletInfo info = summarize_open_wallet(**restored);
  co_await store_open_wallet(state, **restored);
  note_activity(state);
  state.emit("wallet_updated", "null");
  co_return json_answer(info);
}

asio::awaitable<CommandResult> list_wallets(AppState& state, const Args&) {
  std::vector<std::filesystem::path> extra;
  // If the settings can't be locked, `extra` stays empty and the listing goes ahead without the
  // remembered folders.
  if (auto s = state.settings.lock())
    for (const auto& d : (*s)->extra_wallet_dirs) extra.emplace_back(d);
  co_return json_answer(list_wallet_files(extra));
}

asio::awaitable<CommandResult> wallet_info(AppState& state, const Args&) {
  // Covers both the check and the summary, which reads the wallet in place.
  auto held = co_await lock_async(state.open_wallet->mutex);
  if (!state.open_wallet->wallet) co_return platform::fail("Aucun wallet déverrouillé.");
  co_return json_answer(summarize_open_wallet(*state.open_wallet->wallet));
}

asio::awaitable<CommandResult> touch_activity(AppState& state, const Args&) {
  note_activity(state);
  co_return null_answer();
}

}  // namespace

void add_wallet_folder(AppState& state, const std::filesystem::path& wallet_path) {
  const auto folder = wallet_path.parent_path();
  // A bare file name such as `a.dat` has no parent path, so there is no folder to remember.
  if (folder.empty()) return;
  auto s = state.settings.lock();
  if (!s) return;
  Settings updated = **s;
  // False means nothing was added, so the file isn't rewritten.
  if (!add_known_folder(updated.extra_wallet_dirs, updated.data_dir, folder)) return;
  // The lock stays held across the write, so two remembers never lose one another's folder.
  if (save_settings_file(state.settings_path, updated)) **s = std::move(updated);
}

// The handlers are local to this file; the catalogue is how the dispatcher reaches them, by these
// names.
void add_wallet_commands(Catalogue& c) {
  c.add("unlock", unlock);
  c.add("lock", lock);
  c.add("create_wallet", create_wallet);
  c.add("restore_wallet", restore_wallet);
  c.add("list_wallets", list_wallets);
  c.add("wallet_info", wallet_info);
  c.add("touch_activity", touch_activity);
}

}  // namespace nimbo
