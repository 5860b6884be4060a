/*
 * Tests the faucet from its claim book up to a full request. FaucetClaims is driven alone with a
 * settable clock, and the client key and body parsing are checked as plain functions. The
 * FaucetClaim tests then run api_faucet with replaceable services for keys and broadcasting. A
 * request reserves its address and client key, signs and broadcasts a transfer, and then either
 * records both keys or gives them up. The last tests use the node's own services, with state and
 * pool stored in the test's data directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "node/keys/address.hpp"
#include "node/p2p/node_context.hpp"
#include "node/web/faucet.hpp"
#include "tests/support/runtime.hpp"
#include "tests/web/web_fixture.hpp"

namespace corvane {
namespace {

// Derived once from a fixed seed, so the account that signs is the same one whose balance the
// later tests set.
const FaucetKeys& test_keys() {
  static const FaucetKeys keys = *faucet_keys_from_seed("web faucet test seed");
  return keys;
}

std::string some_address() { return address_encode(crypto::Point::base_mul(crypto::random_scalar()), false); }

// The time sits behind a shared pointer, so a clock function already handed to a FaucetClaims
// still sees later changes. It is atomic because claims may run on another thread. A negative
// value stands for a clock before 1970 and gives no time at all.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  FaucetClock clock() const {
    return [n = now]() -> std::optional<std::uint64_t> {
      std::int64_t v = n->load();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    };
  }
};

TEST(FaucetClaims, RepeatIntervalAndClockBefore1970) {
  FakeClock t;
  FaucetClaims claims(t.clock());
  EXPECT_TRUE(claims.can_claim("k"));
  claims.record_claim("k");
  const std::int64_t at = t.now->load();
  // A key is free again after exactly 86,400 seconds; one second less is refused. At offset -5 the
  // clock has gone back behind the claim, which must not free the key either.
  struct Case {
    std::int64_t offset;
    bool want;
  } cases[] = {{0, false}, {86'399, false}, {86'400, true}, {-5, false}};
  for (const auto& c : cases) {
    t.now->store(at + c.offset);
    EXPECT_EQ(claims.can_claim("k"), c.want) << c.offset;
  }
  t.now->store(at + 86'400 + 86'000);  // a repeat claim restarts the day
  claims.record_claim("k");
  // The second claim was made at 172,400 seconds after the first, so this moment is 86,399 seconds
  // into its own day. Counting from the first claim would wrongly allow it.
  t.now->store(at + 86'400 + 86'000 + 86'399);
  EXPECT_FALSE(claims.can_claim("k"));
  t.now->store(-1);
  // Without a usable time a recorded key stays refused, while an unknown key may still claim. A
  // claim recorded in that state gets time 0.
  EXPECT_FALSE(claims.can_claim("k"));
  EXPECT_TRUE(claims.can_claim("other"));
  claims.record_claim("early");
  EXPECT_EQ(claims.claimed_at("early"), 0u);
}

TEST(FaucetClaims, ReservationHoldsBothKeysUntilSettled) {
  FaucetClaims claims;
  ASSERT_EQ(claims.reserve("A", "ip"), FaucetClaims::Reservation::reserved);
  // The address is looked at before the client key, and a refused reservation leaves nothing
  // behind for its other key, as the count of 0 after the release shows.
  EXPECT_EQ(claims.reserve("A", "ip2"), FaucetClaims::Reservation::address_taken);
  EXPECT_EQ(claims.reserve("B", "ip"), FaucetClaims::Reservation::client_taken);
  claims.release("A", "ip");
  EXPECT_EQ(claims.entry_count(), 0u);
  ASSERT_EQ(claims.reserve("A", "ip"), FaucetClaims::Reservation::reserved);
  // Commit turns the reservation into two recorded claims, one for each key, so both are then
  // refused separately.
  claims.commit("A", "ip");
  EXPECT_EQ(claims.entry_count(), 2u);
  EXPECT_FALSE(claims.can_claim("A"));
  EXPECT_FALSE(claims.can_claim("ip"));
  // One text as both keys takes one entry.
  ASSERT_EQ(claims.reserve("same", "same"), FaucetClaims::Reservation::reserved);
  claims.commit("same", "same");
  EXPECT_EQ(claims.entry_count(), 3u);

  // Once settled, neither key stays reserved: a day later both may claim again.
  FakeClock t;
  FaucetClaims later(t.clock());
  ASSERT_EQ(later.reserve("A", "ip"), FaucetClaims::Reservation::reserved);
  later.commit("A", "ip");
  // If commit left a reservation in place, the keys would stay blocked even after the day had
  // passed.
  t.now->store(t.now->load() + 86'400);
  EXPECT_TRUE(later.can_claim("A"));
  EXPECT_TRUE(later.can_claim("ip"));
}

TEST(FaucetClientKey, TrustedProxyOnly) {
  const std::vector<std::string> proxy = {"127.0.0.1"};
  const std::vector<std::string> two = {"127.0.0.1", "10.0.0.1"};
  struct Case {
    const char* remote;
    const std::vector<std::string>* trusted;
    std::optional<std::string_view> xff, xri;
    const char* want;
  };
  const std::vector<std::string> none;
  const Case cases[] = {
      // Read from the right: what the client wrote itself stands left of what the proxy appended.
      {"127.0.0.1", &proxy, " 203.0.113.7 , 10.0.0.1", std::nullopt, "10.0.0.1"},
      {"127.0.0.1", &proxy, "6.6.6.6, 203.0.113.7", std::nullopt, "203.0.113.7"},
      {"127.0.0.1", &two, "6.6.6.6, 203.0.113.7 ,10.0.0.1", std::nullopt, "203.0.113.7"},
      {"127.0.0.1", &proxy, "203.0.113.7, ,", std::nullopt, "203.0.113.7"},
      {"127.0.0.1", &two, "10.0.0.1", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1", &none, "203.0.113.7", "198.51.100.2", "127.0.0.1"},  // no proxy named: own address
      {"192.0.2.9", &proxy, "203.0.113.7", std::nullopt, "192.0.2.9"},   // not the proxy: headers ignored
      {"127.0.0.1", &proxy, "", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1", &proxy, " , ", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1", &proxy, "203.0.113.7\xC3\xA9", " 198.51.100.2\t", "198.51.100.2"},
      {"127.0.0.1", &proxy, std::nullopt, "\x7f", "unknown"},
      {"127.0.0.1", &proxy, std::nullopt, "\x1f" "198.51.100.2", "unknown"},  // a control character
      {"127.0.0.1", &proxy, std::nullopt, "client~7", "client~7"},         // the last visible character
      {"127.0.0.1", &proxy, std::nullopt, std::nullopt, "unknown"},
      {"::1", &none, std::nullopt, std::nullopt, "::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(faucet_client_key(c.remote, *c.trusted, c.xff, c.xri), c.want) << c.remote;
}

TEST(FaucetBody, MediaTypesAndBodyErrors) {
  // Parameters and letter case don't matter, and a type ending in +json is accepted when something
  // stands before the plus.
  for (const char* ok : {"application/json", "Application/JSON; charset=utf-8", "application/problem+json", "application/x+json"})
    EXPECT_TRUE(is_json_media_type(ok)) << ok;
  for (const char* bad : {"text/plain", "application/jsonx", "application/+json", "json", "", "application/ json x"})
    EXPECT_FALSE(is_json_media_type(bad)) << bad;

  auto error = [](std::optional<std::string_view> ct, std::string_view body) {
    auto r = read_faucet_body(ct, body);
    // A body that was read without error becomes status 0 with an empty text, so an unexpected
    // success fails the comparisons below.
    return std::holds_alternative<FaucetBodyError>(r) ? std::get<FaucetBodyError>(r) : FaucetBodyError{0, ""};
  };
  // The body is valid JSON, so the refusal can come from the missing content type alone.
  EXPECT_EQ(error(std::nullopt, "{}").status, 415u);
  EXPECT_EQ(error("text/plain", R"({"address":"a"})").body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(error("application/json", "{\"address\":").body,
            "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 11");
  // The text is well-formed JSON that lacks the field, which gives 422. Column 12 is its closing
  // brace.
  auto missing = error("application/json", R"({"addr":"x"})");
  EXPECT_EQ(missing.status, 422u);
  EXPECT_EQ(missing.body, "Failed to deserialize the JSON body into the target type: missing field `address` at line 1 column 12");
  EXPECT_EQ(error("application/json", R"({"address":5})").status, 422u);
  // The request may also be an array, with the address as its first element.
  auto arr = read_faucet_body("application/json", R"(["CV1-x"])");
  ASSERT_TRUE(std::holds_alternative<FaucetRequest>(arr));
  EXPECT_EQ(std::get<FaucetRequest>(arr).address, "CV1-x");
  EXPECT_EQ(faucet_body_buffer_error(true, "body limit exceeded").status, 413u);
  // Absent values are written as null and their keys are kept, so a client finds the same four
  // fields after a failure.
  EXPECT_EQ(faucet_reply_json({false, "Invalid address.", std::nullopt, std::nullopt}),
            R"({"success":false,"message":"Invalid address.","tx_id":null,"amount":null})");
}

class FaucetClaim : public testing::WebDataDirTest {
 protected:
  testing::Runtime rt;
  FakeClock t;
  std::atomic<int> broadcasts{0};
  bool admit = true;

  FaucetServices services() {
    FaucetServices s;
    s.keys = [] { return std::optional<FaucetKeys>(test_keys()); };
    // Stands in for the node: it counts the attempts, checks amount, fee and sender, and answers
    // with admit, so a test can choose a refusal.
    s.broadcast = [this](const Transaction& tx) {
      ++broadcasts;
      EXPECT_EQ(tx.amount, 25u);
      EXPECT_EQ(tx.fee, 1u);
      EXPECT_EQ(tx.sender_address, test_keys().address);
      return admit;
    };
    return s;
  }
  FaucetReply claim(FaucetClaims& claims, const FaucetServices& s, std::string address, std::string key) {
    return rt.run(api_faucet(claims, s, FaucetRequest{std::move(address)}, std::move(key)));
  }
};

// Goes through the failures first, with one claim book and one client key. As a failure records
// nothing, each next call still reaches its own error and is not stopped as a repeat.
TEST_F(FaucetClaim, RuleOrderAndWhatIsRecorded) {
  FaucetClaims claims(t.clock());
  const FaucetServices s = services();
  const std::string a = some_address();

  EXPECT_EQ(claim(claims, s, "CV1-nope", "k1").message, "Invalid address.");

  FaucetServices disabled = s;
  disabled.keys = [] { return std::optional<FaucetKeys>(); };
  EXPECT_EQ(claim(claims, disabled, a, "k1").message, "Faucet disabled: no signing key configured (ZEPHYRIUM_FAUCET_SEED).");
  FaucetServices wrong_keys = s;
  wrong_keys.keys = [] {
    FaucetKeys k = test_keys();
    // The address no longer matches the signing keys, so building the transaction fails before the
    // broadcast is reached.
    k.address = some_address();  // not the keys' own account: the builder refuses
    return std::optional<FaucetKeys>(k);
  };
  EXPECT_EQ(claim(claims, wrong_keys, a, "k1").message, "Faucet error: could not sign transaction.");
  admit = false;
  EXPECT_EQ(claim(claims, s, a, "k1").message, "Faucet transaction rejected by the mempool.");
  FaucetServices failing = s;
  // An exception from the broadcast must come back as a normal reply, and the reservation has to
  // be given up on this path too.
  failing.broadcast = [](const Transaction&) -> bool { throw std::runtime_error("pool task stopped"); };
  EXPECT_EQ(claim(claims, failing, a, "k1").message, "Node error: pool task stopped");
  EXPECT_EQ(claims.entry_count(), 0u);  // nothing recorded for a failure

  admit = true;
  // Blanks around the address are trimmed, including the wide space U+3000. The claim is recorded
  // under the trimmed text; otherwise a padded address would pass as a new one.
  FaucetReply ok = claim(claims, s, "  " + a + "\u3000", "k1");
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.message, "25 ZPHR sent to " + a);
  EXPECT_EQ(ok.amount, 25u);
  ASSERT_TRUE(ok.tx_id);
  EXPECT_FALSE(ok.tx_id->empty());
  EXPECT_EQ(claims.claimed_at(a), static_cast<std::uint64_t>(t.now->load()));
  EXPECT_EQ(claims.claimed_at("k1"), static_cast<std::uint64_t>(t.now->load()));
  EXPECT_EQ(claims.entry_count(), 2u);

  // The address check comes first, then the client key.
  EXPECT_EQ(claim(claims, s, a, "k2").message, "Address already claimed in the last 24h.");
  EXPECT_EQ(claim(claims, s, some_address(), "k1").message, "IP already claimed in the last 24h.");
  // Even with the faucet disabled the answer is the repeated claim, so the claim book is asked
  // before the signing key.
  EXPECT_EQ(claim(claims, disabled, a, "k1").message, "Address already claimed in the last 24h.");
  t.now->fetch_add(86'399);
  EXPECT_EQ(claim(claims, s, a, "k2").message, "Address already claimed in the last 24h.");
  t.now->fetch_add(1);
  EXPECT_TRUE(claim(claims, s, a, "k2").success);
  // The three are the refused one, the first success and the claim a day later. The other failures
  // either stopped earlier or used a broadcast of their own.
  EXPECT_EQ(broadcasts.load(), 3);
}

// Two claims at once for one address, and for one client key: the first one's reservation makes
// the second fail its check while the first is still being sent.
TEST_F(FaucetClaim, ConcurrentClaimsCannotBothPass) {
  // The first pass shares address and client key, the second only the client key. The message
  // tells which of the two reservations stopped the later claim.
  for (bool same_address : {true, false}) {
    FaucetClaims claims(t.clock());
    std::promise<void> second_done;
    std::shared_future<void> release = second_done.get_future().share();
    std::atomic<int> sent{0};
    FaucetServices s = services();
    s.broadcast = [&](const Transaction&) {
      // Raised before the wait, so the main thread knows that the first claim has its reservation
      // and is now inside the broadcast.
      ++sent;
      // Held until the other claim has its answer (or long enough that it would have passed).
      release.wait_for(std::chrono::seconds(3));
      return true;
    };
    const std::string a = some_address();
    const std::string b = same_address ? a : some_address();
    auto first = std::async(std::launch::async, [&] { return claim(claims, s, a, "ip-1"); });
    while (sent.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Runs to its end while the first claim is still held. The promise is fulfilled afterwards;
    // doing it earlier would let the first claim finish, and the test would see an ordinary
    // repeat.
    FaucetReply second = claim(claims, s, b, "ip-1");
    second_done.set_value();
    FaucetReply winner = first.get();
    EXPECT_TRUE(winner.success);
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.message, same_address ? "Address already claimed in the last 24h." : "IP already claimed in the last 24h.");
    // One broadcast shows that the second claim was stopped before any transfer went out.
    EXPECT_EQ(sent.load(), 1);
  }
}

// The node's own submission: the signed transfer enters the pool file below the confidential
// height, and is refused from the height at which the pool takes no transparent transfers.
TEST_F(FaucetClaim, NodeServicesAdmitIntoThePool) {
  FaucetServices s = node_faucet_services(rt.ioc().get_executor());
  s.keys = [] { return std::optional<FaucetKeys>(test_keys()); };
  ChainState state = new_chain_state();
  // 58 is the last stored height at which the pool still takes this transfer; the same request is
  // refused below at 59.
  state.block_height = 58;
  // One claim costs 25 plus a fee of 1, so 26 is exactly enough for the first transfer and leaves
  // nothing for a second.
  state.balances[test_keys().address] = FAUCET_AMOUNT + FAUCET_FEE;  // one claim's worth
  write_state(state);
  FaucetClaims claims(t.clock());
  const std::string a = some_address();
  FaucetReply ok = claim(claims, s, a, "ip");
  ASSERT_TRUE(ok.success) << ok.message;
  // The next one is beyond what the faucet holds less what it has pending: refused, and not
  // counted as a claim, so the same address and client may claim once the faucet is paid.
  const std::string b = some_address();
  FaucetReply unpaid = claim(claims, s, b, "ip-b");
  EXPECT_FALSE(unpaid.success);
  EXPECT_EQ(unpaid.message, "Faucet transaction rejected by the mempool.");
  // The two entries are the address and client key of the first claim; the unpaid one added none.
  EXPECT_EQ(claims.entry_count(), 2u);
  std::vector<MempoolTx> pool = load_mempool();
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].tx_id, *ok.tx_id);
  EXPECT_EQ(pool[0].receiver, a);
  EXPECT_EQ(pool[0].size_bytes, 250u);

  state.block_height = 59;
  write_state(state);
  FaucetReply refused = claim(claims, s, some_address(), "ip2");
  EXPECT_EQ(refused.message, "Faucet transaction rejected by the mempool.");
  EXPECT_EQ(claims.entry_count(), 2u);

  state.block_height = 58;
  // The balance is now 52. The first transfer is still pending and takes 26, which leaves 26 for
  // b. Its success with the same address and client key proves that the earlier refusal was not
  // recorded.
  state.balances[test_keys().address] = 2 * (FAUCET_AMOUNT + FAUCET_FEE);
  write_state(state);
  EXPECT_TRUE(claim(claims, s, b, "ip-b").success);
}

// The faucet goes through the wallet's broadcast: an admitted claim is published on the mesh as a
// local transaction; a refused one is not.
TEST_F(FaucetClaim, NodeServicesPublishAnAdmittedClaimOnTheMesh) {
  std::vector<std::pair<std::string, std::string>> published;
  std::mutex m;
  // The peer tasks are shared by the whole process, so the old set is kept and put back later.
  PeerTasks saved = peer_tasks();
  PeerTasks tasks = saved;
  tasks.mesh_publish_tx = [&](const MempoolTx& tx, std::string_view origin) {
    // The hook may be called from another thread than the test's, so the list is locked both here
    // and where it is read.
    std::lock_guard lock(m);
    published.emplace_back(tx.tx_id, std::string(origin));
  };
  set_peer_tasks(tasks);
  FaucetServices s = node_faucet_services(rt.ioc().get_executor());
  s.keys = [] { return std::optional<FaucetKeys>(test_keys()); };
  ChainState state = new_chain_state();
  state.block_height = 58;
  // Far more than a claim costs, so the refusal at height 59 can't come from a lack of funds.
  state.balances[test_keys().address] = 1000;
  write_state(state);
  FaucetClaims claims(t.clock());
  FaucetReply ok = claim(claims, s, some_address(), "ip");
  state.block_height = 59;
  write_state(state);
  FaucetReply refused = claim(claims, s, some_address(), "ip2");
  // Restored before the first ASSERT, which could leave the test early while the hook still refers
  // to its local list and mutex.
  set_peer_tasks(saved);
  ASSERT_TRUE(ok.success) << ok.message;
  EXPECT_FALSE(refused.success);
  std::lock_guard lock(m);
  // One entry after two claims: the refused transfer was not announced, and the published one
  // carries the id given in the reply.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, *ok.tx_id);
  EXPECT_EQ(published[0].second, "local");
}

}  // namespace
}  // namespace corvane
