// The send screen's commands. The preview is built on the blocking pool and thrown away; a send
// checks and builds everything again after the password check, holding the open-wallet lock from
// just before that check until the node has answered, so two sends never overlap. Password checks
// and signing run on the blocking pool, never on a runtime worker.
#include <utility>  // before the coroutine headers under g++ 12

#include <functional>

#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/local_node.hpp"
#include "app/password_guard.hpp"
#include "app/records.hpp"
#include "app/view_commands.hpp"
#include "engine/blocking.hpp"
#include "engine/broadcast.hpp"
#include "engine/send.hpp"
#include "engine/views.hpp"
#include "node/chain/chain_state.hpp"
#include "node/common/unicode_text.hpp"
#include "node/keys/stealth_address.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/tx_build.hpp"

namespace nimbo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSendWord = "l'envoi";
constexpr std::string_view kMigrationWord = "la migration";
constexpr std::uint64_t kMigrationFee = 1;
constexpr std::uint64_t kMigrationMinHeight = kPrivacyActivationHeight - 1;

// Wipes the password copy however the body leaves.
struct PasswordCopy {
  explicit PasswordCopy(std::string t) : text(std::move(t)) {}
  PasswordCopy(const PasswordCopy&) = delete;
  ~PasswordCopy() { wipe_text(text); }
  std::string text;
};

// Runs on the blocking pool with the slot kept alive; a failed job gives its text.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>>> on_pool(F f) {
  co_return co_await detail::on_blocking_pool(std::move(f));
}

// The password re-check (one full key derivation) on the blocking pool.
asio::awaitable<Result<void>> check_password(std::shared_ptr<WalletSlot> slot,
                                             std::shared_ptr<const PasswordCopy> password) {
  auto job = [slot, password] { return decrypt_wallet_file(*slot->wallet, password->text); };
  auto ok = co_await on_pool(std::move(job));
  if (!ok) co_return platform::fail(ok.error());
  if (!*ok) co_return platform::fail(std::string(kWrongPassword));
  co_return Result<void>{};
}

// After the outcome is known: the count, then the events and the answer.
CommandResult finish_broadcast(AppState& state, const Result<BroadcastResult>& outcome) {
  if (outcome) {
    count_password_outcome(state, Result<void>{});
  } else {
    count_password_outcome(state, platform::fail(outcome.error()));
    return platform::fail(outcome.error());
  }
  std::string id;
  corvane::json::append_string(id, outcome->tx_id);
  state.emit("new_transaction", id);
  state.emit("wallet_updated", "null");
  return json_answer(*outcome);
}

asio::awaitable<CommandResult> parse_recipient(AppState& state, const Args& args) {
  auto input = args.get<std::string>("input");
  if (!input) co_return platform::fail(input.error());
  std::shared_ptr<WalletSlot> slot = state.open_wallet;
  AsyncLockGuard held = co_await lock_async(slot->mutex);
  RecipientStatus status = parse_recipient_input(slot->wallet ? &*slot->wallet : nullptr, *input);
  held.release();
  co_return json_answer(status);
}

asio::awaitable<CommandResult> prepare_tx(AppState& state, const Args& args) {
  auto to = args.get<std::string>("to");
  if (!to) co_return platform::fail(to.error());
  auto amount = args.get<std::uint64_t>("amount");
  if (!amount) co_return platform::fail(amount.error());
  auto fee = args.get<std::uint64_t>("fee");
  if (!fee) co_return platform::fail(fee.error());
  auto extra = args.get_optional<std::vector<std::string>>("knownExtra");
  if (!extra) co_return platform::fail(extra.error());
  if (auto local = require_local_node(state, kSendWord); !local) co_return platform::fail(local.error());

  std::shared_ptr<WalletSlot> slot = state.open_wallet;
  corvane::BlockStore chain = state.chain;
  AsyncLockGuard held = co_await lock_async(slot->mutex);
  if (!slot->wallet) co_return platform::fail(std::string(kNoWalletOpen));
  auto job = [slot, chain, to = std::move(*to), amount = *amount, fee = *fee,
              extra = std::move(*extra).value_or(std::vector<std::string>{})]() -> Result<PreparedTx> {
    const OpenWallet& w = *slot->wallet;
    auto preview = build_confidential_transfer(w, to, amount, fee);
    if (!preview) return preview;
    std::vector<std::string> known;
    for (const HistoryEntry& e : tx_history(w, chain))
      if (e.counterparty) known.push_back(*e.counterparty);
    known.insert(known.end(), extra.begin(), extra.end());
    preview->warnings = lookalike_warning(to, known);
    return preview;
  };
  auto prepared = co_await on_pool(std::move(job));
  held.release();
  if (!prepared) co_return platform::fail(prepared.error());
  if (!*prepared) co_return platform::fail(prepared->error());
  co_return json_answer(**prepared);
}

// What a send or a migration built after the password check hands to the broadcast.
struct SignedTx {
  corvane::ConfTx tx;
  std::string kind;  // the sent-history kind
  std::uint64_t amount = 0;
  std::string recipient;
};
using SignedTxBuilder = std::function<Result<SignedTx>(const OpenWallet&)>;

// The road both writes share: the local-node guard (at once, nothing touched), the activity, the
// password delay before the lock, then under the open-wallet lock the password check, the build on
// the blocking pool and the broadcast up to the node's answer; then the count and the events.
asio::awaitable<CommandResult> signed_broadcast(AppState& state, std::string given_password, std::string_view word,
                                                SignedTxBuilder build) {
  auto password = std::make_shared<const PasswordCopy>(std::move(given_password));
  wipe_text(given_password);
  if (auto local = require_local_node(state, word); !local) co_return platform::fail(local.error());

  note_activity(state);
  const std::string node = current_node_addr(state);
  AsyncLockGuard turn = co_await take_password_turn(state);

  Result<BroadcastResult> outcome = platform::fail(std::string(kNoWalletOpen));
  {
    std::shared_ptr<WalletSlot> slot = state.open_wallet;
    AsyncLockGuard held = co_await lock_async(slot->mutex);
    if (slot->wallet) {
      auto checked = co_await check_password(slot, password);
      if (!checked) {
        outcome = platform::fail(checked.error());
      } else {
        auto job = [slot, build = std::move(build)] { return build(*slot->wallet); };
        auto signed_tx = co_await on_pool(std::move(job));
        if (!signed_tx) {
          outcome = platform::fail(signed_tx.error());
        } else if (!*signed_tx) {
          outcome = platform::fail(signed_tx->error());
        } else {
          SignedTx& s = **signed_tx;
          outcome = co_await broadcast_signed_tx(*slot->wallet, std::move(s.tx), std::move(s.kind), s.amount,
                                                 std::move(s.recipient), node);
        }
      }
    }
  }
  co_return finish_broadcast(state, outcome);
}

asio::awaitable<CommandResult> sign_and_broadcast(AppState& state, const Args& args) {
  auto to = args.get<std::string>("to");
  if (!to) co_return platform::fail(to.error());
  auto amount = args.get<std::uint64_t>("amount");
  if (!amount) co_return platform::fail(amount.error());
  auto fee = args.get<std::uint64_t>("fee");
  if (!fee) co_return platform::fail(fee.error());
  auto password = args.get<std::string>("password");
  if (!password) co_return platform::fail(password.error());
  // The recipient, amount, fee and activation checks again, then a new transfer.
  SignedTxBuilder build = [to = *to, amount = *amount, fee = *fee](const OpenWallet& w) -> Result<SignedTx> {
    auto request = check_send_request(w, to, amount, fee);
    if (!request) return platform::fail(request.error());
    auto built =
        corvane::build_conf_transfer(w.keys.keys, request->state, request->recipient, amount, fee, is_testnet(w),
                                     corvane::pooled_key_images());
    if (!built) return platform::fail(built.error());
    return SignedTx{corvane::ConfTx{std::move(*built)}, "envoi", amount,
                    std::string(corvane::trim_white_space(to))};
  };
  co_return co_await signed_broadcast(state, std::move(*password), kSendWord, std::move(build));
}

asio::awaitable<CommandResult> migrate_public(AppState& state, const Args& args) {
  auto password = args.get<std::string>("password");
  if (!password) co_return platform::fail(password.error());
  SignedTxBuilder build = [](const OpenWallet& w) -> Result<SignedTx> {
    const corvane::ChainState chain_state = corvane::load_chain_state();
    // The next block must reach the activation height; a height without successor cannot.
    if (chain_state.block_height < kMigrationMinHeight || chain_state.block_height == UINT64_MAX)
      return platform::fail("Migration possible après l'activation du mode privé.");
    const std::uint64_t balance = corvane::balance_with_aliases(chain_state, w.keys.address);
    if (balance < 2) return platform::fail("Solde de compte insuffisant (" + std::to_string(balance) + " ZPHR).");
    const corvane::StealthAddress own = network_params(w);
    auto built = corvane::build_migration_tx(w.keys.keys, w.keys.address, balance - kMigrationFee, kMigrationFee, own);
    if (!built) return platform::fail(built.error());
    return SignedTx{corvane::ConfTx{std::move(*built)}, "migration", balance - kMigrationFee,
                    corvane::encode_stealth_address(own)};
  };
  co_return co_await signed_broadcast(state, std::move(*password), kMigrationWord, std::move(build));
}

}  // namespace

void add_send_commands(Catalogue& c) {
  c.add("parse_recipient", parse_recipient);
  c.add("prepare_tx", prepare_tx);
  c.add("sign_and_broadcast", sign_and_broadcast);
  c.add("migrate_public", migrate_public);
}

}  // namespace nimbo
