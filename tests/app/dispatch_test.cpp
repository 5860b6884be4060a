// The command catalogue, the typed reading of arguments with its rejection texts, and the compact
// forms of the result records.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dispatch.hpp"
#include "app/records.hpp"
#include "tests/app/app_harness.hpp"

namespace nimbo {
namespace {

// Pins the texts and names that callers outside the program depend on, from the catalogue down to
// the bytes of the results. Argument tests parse one JSON object and read typed values from it by
// key, so a fault in a value shows at the read, not at the parse. The fixture test sends whole
// calls through the same path and then looks at the state to see what ran. Its steps build on each
// other and must keep their order. The record tests compare serialized text, so field order, null
// and absence are part of what is fixed.
TEST(Catalogue, AllThirtyTwoNamesRoute) {
  std::vector<std::string> want = {
      "get_settings", "save_settings", "unlock", "lock", "create_wallet", "restore_wallet", "list_wallets",
      "wallet_info", "touch_activity", "reveal_seed", "reveal_view_key", "net_status", "refresh_now", "app_info",
      "parse_recipient", "prepare_tx", "sign_and_broadcast", "migrate_public", "balance", "history", "explorer",
      "receive_address", "address_qr", "mine_one", "discover_wallets", "node_setup_status", "node_accept_local",
      "node_use_remote", "update_check", "update_install", "update_prefs", "update_set_prefs"};
  // The comparison goes element by element, so names() must come back sorted and without
  // duplicates. Adding, removing or renaming a command fails here until the list above follows.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(catalogue().names(), want);
  EXPECT_EQ(catalogue().find("Lock"), nullptr);  // whole name, case-sensitive
  // A prefix of an existing name, here of "lock", must find nothing.
  EXPECT_EQ(catalogue().find("loc"), nullptr);
}

// One row: the call's arguments, and the value read or the rejection text.
struct U64Case {
  const char* args;
  // An empty value sends the row to the rejection branch of the loop below.
  std::optional<std::uint64_t> value;
  // Must be set whenever value is empty, because it is appended to the common head. It is null
  // only in rows that expect a value.
  const char* rejection;
};

TEST(Args, UnsignedAmountsAreTold) {
  const std::string head = "invalid args `amount` for command `prepare_tx`: ";
  // The rows stand on both sides of the range limit: 18446744073709551615 is the largest u64 and
  // is read exactly, while one more no longer fits, is taken as a floating point number and is
  // refused in that form. 5e0 is reported as `5.0`, so the text shows the value read and not the
  // spelling sent.
  const U64Case cases[] = {
      {R"({"amount":5})", 5, nullptr},
      {R"({"amount":18446744073709551615})", UINT64_MAX, nullptr},
      {R"({"amount":"5"})", std::nullopt, "invalid type: string \"5\", expected u64"},
      {R"({"amount":5.0})", std::nullopt, "invalid type: floating point `5.0`, expected u64"},
      {R"({"amount":5e0})", std::nullopt, "invalid type: floating point `5.0`, expected u64"},
      {R"({"amount":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"amount":18446744073709551616})", std::nullopt,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"amount":null})", std::nullopt, "invalid type: null, expected u64"},
      {R"({"fee":1})", std::nullopt, "command prepare_tx missing required key amount"},
  };
  for (const auto& c : cases) {
    auto args = Args::parse("prepare_tx", c.args);
    // Parsing must succeed even in the rows that end in a rejection. It checks the object, and
    // get() checks the type and presence of the key.
    ASSERT_TRUE(args) << c.args;
    auto v = args->get<std::uint64_t>("amount");
    if (c.value) {
      ASSERT_TRUE(v) << c.args << ": " << v.error();
      EXPECT_EQ(*v, *c.value);
    } else {
      ASSERT_FALSE(v) << c.args;
      // The whole text is compared, with the argument and the command both named in the head.
      EXPECT_EQ(v.error(), head + c.rejection) << c.args;
    }
  }
}

TEST(Args, OptionalsStringsAndLists) {
  auto a = Args::parse("prepare_tx", R"({"to":"CV1x","known_extra":["a"],"limit":null,"remember":true})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->get<std::string>("to"), "CV1x");
  // Keys are case-sensitive and exact: known_extra is not knownExtra.
  auto known = a->get_optional<std::vector<std::string>>("knownExtra");
  ASSERT_TRUE(known);
  EXPECT_FALSE(known->has_value());
  // For an optional, null and an absent key read alike, whereas get() refuses null as a wrong type
  // in the table above.
  EXPECT_FALSE(a->get_optional<std::uint64_t>("limit")->has_value());  // null: not given
  EXPECT_EQ(a->get_optional<bool>("remember")->value(), true);

  // Four wrongly typed values share one object, which still parses. Reading one key reports only
  // that key's fault.
  auto bad = Args::parse("unlock", R"({"remember":"true","path":5,"knownExtra":["a",1],"limit":2.5})");
  ASSERT_TRUE(bad);
  // Optional covers absence and null only. A value that is present with the wrong type is still an
  // error, and the string "true" is not converted.
  EXPECT_EQ(bad->get_optional<bool>("remember").error(),
            "invalid args `remember` for command `unlock`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(bad->get<std::string>("path").error(),
            "invalid args `path` for command `unlock`: invalid type: integer `5`, expected a string");
  // The fault lies in the second element, yet the message names the list's key. Only the start is
  // compared, so the end of the text is left open.
  EXPECT_TRUE(bad->get_optional<std::vector<std::string>>("knownExtra").error().starts_with(
      "invalid args `knownExtra` for command `unlock`: invalid type: integer `1`"));
  EXPECT_TRUE(bad->get_optional<std::uint64_t>("limit").error().starts_with("invalid args `limit`"));
  // An empty object is valid input for the parse, and the missing key is reported when it is read.
  EXPECT_EQ(Args::parse("update_set_prefs", "{}")->get<bool>("autoInstall").error(),
            "invalid args `autoInstall` for command `update_set_prefs`: command update_set_prefs missing required key "
            "autoInstall");
}

using DispatchTest = testing::AppTest;

TEST_F(DispatchTest, CallsRejectUnknownNamesAndBadArgumentsBeforeTheBody) {
  make_state();
  // No wallet is open yet, so an unknown name is answered without needing one.
  EXPECT_EQ(call("nope").error(), unknown_command_text("nope"));
  EXPECT_FALSE(call("lock", "[1]"));  // the arguments must be an object
  // The wallet is opened before the faulty unlock, so that the check on open_wallet below can show
  // that the refused call left it in place.
  open_fixed_wallet();
  // A bad argument ends the call before anything runs: the failed count stays, no delay.
  EXPECT_EQ(call("unlock", R"({"path":"x.zphr"})").error(),
            "invalid args `password` for command `unlock`: command unlock missing required key password");
  EXPECT_TRUE(taken_sleeps().empty());
  EXPECT_TRUE(state->open_wallet->wallet.has_value());
  // Bare results.
  EXPECT_EQ(*call("touch_activity"), "null");
  // A key the command does not read is ignored and does not make the call fail.
  EXPECT_EQ(*call("lock", R"({"ignored":1})"), "null");
  // Relies on the lock call just above. With the wallet still open, balance would not give this
  // text.
  EXPECT_EQ(call("balance").error(), "Aucun wallet déverrouillé.");  // lock emptied the slot
}

TEST(Records, CompactFormsAreByteExact) {
  NetStatus st;
  st.addr = "127.0.0.1:8001";
  st.online = true;
  st.peers = 3;
  st.mempool = 1;
  st.node_height = 42;
  // 2^100 does not fit in 64 bits. It must come out as a plain integer with its 31 digits, neither
  // rounded to a floating point form nor quoted.
  st.latency_ms = static_cast<u128>(1) << 100;
  EXPECT_EQ(corvane::json::to_compact(st),
            R"({"addr":"127.0.0.1:8001","online":true,"peers":3,"mempool":1,"node_height":42,)"
            R"("latency_ms":1267650600228229401496703205376,"error":null})");
  SyncReport r;
  r.error = "hors ligne";
  // The two parts nest under their own keys, and a default NetStatus writes its zeros and empty
  // address instead of leaving fields out.
  EXPECT_EQ(corvane::json::to_compact(StatusView{r, NetStatus{}}),
            R"({"sync":{"online":false,"local_height":0,"node_height":0,"added":0,"synced":false,"error":"hors ligne"},)"
            R"("node":{"addr":"","online":false,"peers":0,"mempool":0,"node_height":0,"latency_ms":0,"error":null}})");
  // Optional fields left unset are written as null, while note stays an empty string and
  // confirmations a zero.
  HistoryEntry h;
  h.kind = "envoi";
  h.amount = 5;
  h.status = "diffusion";
  h.time_ms = static_cast<u128>(1700000000000);
  EXPECT_EQ(corvane::json::to_compact(h),
            R"({"kind":"envoi","tx_id":null,"amount":5,"fee":null,"block":null,"block_hash":null,"confirmations":0,)"
            R"("status":"diffusion","counterparty":null,"time_ms":1700000000000,"output_index":null,"spent":false,)"
            R"("note":""})");
  // The values are given by position, and the first four are all texts. Swapping two such members
  // would still compile, and the comparison below would catch it.
  AppInfo info{"0.1.5", "0123456789", "/d", "127.0.0.1:8001", true, 8};
  EXPECT_EQ(corvane::json::to_compact(info),
            R"({"version":"0.1.5","engine_commit":"0123456789","data_dir":"/d","node":"127.0.0.1:8001",)"
            R"("wallet_open":true,"min_password_len":8})");
  Settings s;
  s.node = "n:1";
  s.data_dir = "d";
  SettingsView v{s, "d", false};
  EXPECT_EQ(corvane::json::to_compact(v),
            R"({"settings":{"node":"n:1","data_dir":"d","extra_wallet_dirs":[],"autolock_minutes":10,)"
            R"("update_endpoint":"","auto_install_updates":false,"node_mode":"","node_consent_at":0},)"
            R"("active_data_dir":"d","restart_needed":false})");
  // An unset choice is left out of the text above altogether, unlike the null of other records.
  // Once set, even to false, it appears right after auto_install_updates, so "not chosen" and
  // "chosen: no" stay distinct.
  v.settings.auto_install_choice = false;
  EXPECT_NE(corvane::json::to_compact(v).find(R"("auto_install_updates":false,"auto_install_choice":false,)"),
            std::string::npos);
  EXPECT_EQ(corvane::json::to_compact(SyncPhase{7, "sync"}), R"({"local_height":7,"phase":"sync"})");
  // An empty node_accepted is written as null, which keeps "no answer known" apart from false.
  EXPECT_EQ(corvane::json::to_compact(BroadcastResult{"ab", std::nullopt, "m"}),
            R"({"tx_id":"ab","node_accepted":null,"message":"m"})");
}

}  // namespace
}  // namespace nimbo
