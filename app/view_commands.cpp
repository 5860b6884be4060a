// The balance, history, explorer, receive and mining commands. The views scan the chain copy on the
// blocking pool under the open-wallet lock; mining holds the one-at-a-time mining lock (only ever
// tried) for the whole run and the open-wallet lock only to read the payee.
#include <utility>  // before the coroutine headers under g++ 12

#include <algorithm>

#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/local_node.hpp"
#include "app/qr_svg.hpp"
#include "app/records.hpp"
#include "app/view_commands.hpp"
#include "engine/blocking.hpp"
#include "engine/mining.hpp"
#include "engine/views.hpp"
#include "node/keys/stealth_address.hpp"

namespace nimbo {

namespace asio = boost::asio;

std::uint64_t explorer_block_count(std::optional<std::uint64_t> limit) {
  if (!limit) return kExplorerDefaultBlocks;
  return std::min(*limit, kExplorerMaxBlocks);
}

namespace {

// One engine view of the open wallet, computed on the blocking pool while the lock is held.
template <class View>
asio::awaitable<CommandResult> wallet_view(AppState& state, View view) {
  std::shared_ptr<WalletSlot> slot = state.open_wallet;
  corvane::BlockStore chain = state.chain;
  AsyncLockGuard held = co_await lock_async(slot->mutex);
  if (!slot->wallet) co_return platform::fail(std::string(kNoWalletOpen));
  // The job keeps the slot alive: the wallet it reads stays where it is until the job ends.
  auto job = [slot, chain, view] { return view(*slot->wallet, chain); };
  auto answer = co_await detail::on_blocking_pool(std::move(job));
  if (!answer) co_return platform::fail(answer.error());
  co_return json_answer(*answer);
}

asio::awaitable<CommandResult> balance(AppState& state, const Args&) {
  auto view = [](const OpenWallet& w, corvane::BlockStore chain) { return wallet_balance_info(w, std::move(chain)); };
  co_return co_await wallet_view(state, std::move(view));
}

asio::awaitable<CommandResult> history(AppState& state, const Args&) {
  auto view = [](const OpenWallet& w, corvane::BlockStore chain) { return tx_history(w, std::move(chain)); };
  co_return co_await wallet_view(state, std::move(view));
}

asio::awaitable<CommandResult> explorer(AppState& state, const Args& args) {
  auto limit = args.get_optional<std::uint64_t>("limit");
  if (!limit) co_return platform::fail(limit.error());
  const std::uint64_t count = explorer_block_count(*limit);
  corvane::BlockStore chain = state.chain;
  auto job = [chain, count] { return recent_blocks(chain, count); };
  auto view = co_await detail::on_blocking_pool(std::move(job));
  if (!view) co_return platform::fail(view.error());
  co_return json_answer(*view);
}

asio::awaitable<CommandResult> receive_address(AppState& state, const Args&) {
  std::shared_ptr<WalletSlot> slot = state.open_wallet;
  AsyncLockGuard held = co_await lock_async(slot->mutex);
  if (!slot->wallet) co_return platform::fail(std::string(kNoWalletOpen));
  ReceiveInfo info;
  info.address = corvane::encode_stealth_address(network_params(*slot->wallet));
  auto svg = address_qr_svg(info.address);
  if (!svg) co_return platform::fail(svg.error());
  info.qr_svg = std::move(*svg);
  held.release();
  co_return json_answer(info);
}

asio::awaitable<CommandResult> address_qr(AppState&, const Args& args) {
  auto text = args.get<std::string>("text");
  if (!text) co_return platform::fail(text.error());
  auto svg = address_qr_svg(*text);
  if (!svg) co_return platform::fail(svg.error());
  co_return string_answer(*svg);
}

asio::awaitable<CommandResult> mine_one(AppState& state, const Args&) {
  if (auto local = require_local_node(state, "le minage"); !local) co_return platform::fail(local.error());
  if (!state.mining_lock.try_lock()) co_return platform::fail(std::string(kMiningBusy));
  AsyncLockGuard mining(state.mining_lock);
  const std::string node = current_node_addr(state);
  corvane::BlockStore chain = state.chain;

  // The wallet is held only to read where the reward goes: the commands that read it, and its
  // lock, do not wait for the search.
  std::optional<MiningPayee> payee;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::shared_ptr<WalletSlot> slot = state.open_wallet;
    AsyncLockGuard held = co_await lock_async(slot->mutex);
    if (slot->wallet) {
      payee = mining_payee(*slot->wallet);
      state.mining_stop.set(stop);
    }
  }
  if (!payee) co_return platform::fail(std::string(kNoWalletOpen));
  Result<MiningResult> outcome = co_await mine_one_block_for(std::move(*payee), chain, node, stop);
  if (auto current = state.mining_stop.lock(); current && **current == stop) (*current)->reset();
  if (outcome) state.emit("wallet_updated", "null");
  mining.release();
  if (!outcome) co_return platform::fail(outcome.error());
  co_return json_answer(*outcome);
}

}  // namespace

void add_view_commands(Catalogue& c) {
  c.add("balance", balance);
  c.add("history", history);
  c.add("explorer", explorer);
  c.add("receive_address", receive_address);
  c.add("address_qr", address_qr);
  c.add("mine_one", mine_one);
}

}  // namespace nimbo
