// The two secret reveals: the recovery words and the view key, each after a fresh decryption of
// the open wallet's file with the password typed again, behind the wrong-password guard.
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/password_guard.hpp"
#include "engine/blocking.hpp"

namespace nimbo {

namespace asio = boost::asio;

namespace {

// The guard, the open-wallet lock held for the whole engine call (the decryption included), then
// the password wiped. `export_fn` runs on the blocking pool.
template <class T, class F>
asio::awaitable<Result<T>> reveal(AppState& state, const Args& args, F export_fn) {
  auto password = args.get<std::string>("password");
  if (!password) co_return platform::fail(password.error());
  AsyncLockGuard turn = co_await take_password_turn(state);
  auto slot = state.open_wallet;  // another reference to the handle, not to the wallet
  Result<T> outcome = platform::fail(std::string("Aucun wallet déverrouillé."));
  {
    auto held = co_await lock_async(slot->mutex);
    if (slot->wallet) {
      const OpenWallet* wallet = &*slot->wallet;
      // Named before the wait: g++ 12 mishandles temporaries of an awaited call.
      auto job = [wallet, &password, export_fn]() -> Result<T> { return export_fn(*wallet, *password); };
      auto done = co_await detail::on_blocking_pool(std::move(job));
      if (done) {
        outcome = std::move(*done);
      } else {
        outcome = platform::fail(done.error());
      }
    }
  }
  wipe_text(*password);
  Result<void> counted;
  if (!outcome) counted = platform::fail(outcome.error());
  count_password_outcome(state, counted);
  co_return outcome;
}

asio::awaitable<CommandResult> reveal_seed(AppState& state, const Args& args) {
  auto words = co_await reveal<std::vector<std::string>>(state, args, [](const OpenWallet& w, std::string_view p) {
    return export_seed_phrase(w, p);
  });
  if (!words) co_return platform::fail(words.error());
  CommandResult answer = secret_json_answer(*words);
  for (auto& w : *words) wipe_text(w);
  co_return answer;
}

asio::awaitable<CommandResult> reveal_view_key(AppState& state, const Args& args) {
  auto key = co_await reveal<std::string>(state, args, [](const OpenWallet& w, std::string_view p) {
    return export_view_key(w, p);
  });
  if (!key) co_return platform::fail(key.error());
  CommandResult answer = string_answer(*key);
  wipe_text(*key);
  co_return answer;
}

}  // namespace

void add_reveal_commands(Catalogue& c) {
  c.add("reveal_seed", reveal_seed);
  c.add("reveal_view_key", reveal_view_key);
}

}  // namespace nimbo
