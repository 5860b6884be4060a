/*
 * Runs a faucet claim as a coroutine: check the address, reserve both keys, build and sign the
 * transfer, submit it, then record the claim. The two slow steps run on the blocking pool while
 * the coroutine waits, so other requests can run in between; the reservations keep them from
 * claiming with the same keys. A guard owns those reservations from the moment they are made, and
 * each exit before admission gives them back. A failed attempt therefore does not use up the day.
 */
#include "node/web/faucet.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <exception>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/record.hpp"
#include "node/keys/address.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/p2p/node_context.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/pools/txpool.hpp"
#include "node/wallet/broadcast.hpp"

namespace corvane {

namespace asio = boost::asio;

FaucetServices node_faucet_services(asio::any_io_executor relays) {
  FaucetServices s;
  s.keys = [] { return faucet_keys(); };
  // The pool admission, the activity-log line, the relay on the node's runtime and the mesh.
  s.broadcast = [relays](const Transaction& tx) { return broadcast_transaction(clone_transaction(tx), relays); };
  return s;
}

namespace {

FaucetReply failure(std::string message) { return FaucetReply{false, std::move(message), std::nullopt, std::nullopt}; }

// The two members tell the failures apart: no keys means the faucet is disabled, keys without a
// transaction means signing failed.
struct Built {
  bool keys = false;
  std::optional<Transaction> tx;
};

struct Submitted {
  bool admitted = false;
  std::optional<std::string> error;
};

// Taking the pointer by value puts a share of the work in this coroutine's own frame, so the
// function lives as long as the job that calls it.
template <class T>
asio::awaitable<T> job_body(std::shared_ptr<std::function<T()>> work) {
  co_return (*work)();
}

// Runs `work` on the blocking pool and resumes the caller with its result; what it throws comes
// back here as a job that did not complete.
template <class T>
asio::awaitable<T> run_job(std::function<T()> work) {
  auto shared = std::make_shared<std::function<T()>>(std::move(work));
  co_return co_await asio::co_spawn(blocking_pool(), job_body<T>(shared), asio::use_awaitable);
}

// Gives the reservations back unless the claim was admitted.
class ReservationGuard {
 public:
  ReservationGuard(FaucetClaims& c, std::string a, std::string k) : c_(c), a_(std::move(a)), k_(std::move(k)) {}
  // Runs on early returns, on exceptions and when a suspended claim is destroyed. The poisoned
  // error is swallowed because an exception leaving a destructor would end the process.
  ~ReservationGuard() {
    if (armed_) {
      try {
        c_.release(a_, k_);
      } catch (const FaucetClaimsPoisoned&) {
      }
    }
  }
  void commit() {
    // The registry's commit drops both reservations itself, so the destructor must not release
    // them a second time.
    armed_ = false;
    c_.commit(a_, k_);
  }
  ReservationGuard(const ReservationGuard&) = delete;
  ReservationGuard& operator=(const ReservationGuard&) = delete;

 private:
  FaucetClaims& c_;
  std::string a_, k_;
  bool armed_ = true;
};

}  // namespace

asio::awaitable<FaucetReply> api_faucet(FaucetClaims& claims, const FaucetServices& services, FaucetRequest request,
                                        std::string client_key) {
  // The trimmed text is the registry key as well as the recipient, so added surrounding white
  // space does not make a fresh address.
  const std::string address(trim_white_space(request.address));
  if (!address_parse(address)) co_return failure("Invalid address.");
  switch (claims.reserve(address, client_key)) {
    case FaucetClaims::Reservation::address_taken:
      co_return failure("Address already claimed in the last 24h.");
    case FaucetClaims::Reservation::client_taken:
      co_return failure("IP already claimed in the last 24h.");
    case FaucetClaims::Reservation::reserved:
      break;
  }
  // Created only after a successful reserve: a refused request holds nothing, and releasing here
  // would drop the reservations of the claim that blocked it.
  ReservationGuard guard(claims, address, client_key);

  // Deriving the keys (once per process) and signing are long work: off the I/O threads.
  std::function<Built()> build = [&services, address] {
    Built b;
    std::optional<FaucetKeys> keys = services.keys ? services.keys() : std::nullopt;
    if (!keys) return b;
    b.keys = true;
    try {
      b.tx = build_signed_transfer(keys->keys, keys->address, address, FAUCET_AMOUNT, FAUCET_FEE);
    } catch (const std::exception&) {
      b.tx.reset();
    }
    return b;
  };
  Built built = co_await run_job(std::move(build));
  if (!built.keys) co_return failure("Faucet disabled: no signing key configured (ZEPHYRIUM_FAUCET_SEED).");
  if (!built.tx) co_return failure("Faucet error: could not sign transaction.");

  // Copied out now, because the next statement moves the transaction into the job and the reply
  // still needs its id.
  const std::string tx_id = built.tx->tx_id;
  std::function<Submitted()> submit = [&services, tx = std::move(*built.tx)] {
    Submitted out;
    try {
      out.admitted = services.broadcast ? services.broadcast(tx) : false;
    } catch (const std::exception& e) {
      // An exception with empty text still gets a message, so the reply never ends at "Node error:
      // ".
      out.error = *e.what() ? e.what() : "submission task failed";
    }
    return out;
  };
  Submitted sent = co_await run_job(std::move(submit));
  // Checked before admission, since a throwing broadcast also leaves `admitted` false and would
  // otherwise be reported as a mempool rejection.
  if (sent.error) co_return failure("Node error: " + *sent.error);
  if (!sent.admitted) co_return failure("Faucet transaction rejected by the mempool.");

  guard.commit();
  co_return FaucetReply{true, std::to_string(FAUCET_AMOUNT) + " ZPHR sent to " + address, tx_id, FAUCET_AMOUNT};
}

}  // namespace corvane
