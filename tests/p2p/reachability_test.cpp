/*
 * Tests how a node decides whether others can reach it, and how it keeps a router's port mapping
 * alive. decide() runs the decision as a coroutine on a background runtime and waits for it, while
 * a FakeGateway plays the router and records the actions it is asked for. A decision ends up in
 * several places that must agree: the returned value, the status, the public_reachable flag, the
 * peer book and one printed line. Renewal reads the mode left in the status, so the tests for it
 * set that mode by hand or let detect_reachability do so. The local address and the gateway's URL
 * are passed in, so the results do not depend on the machine's network.
 */
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/p2p/reachability.hpp"
#include "tests/p2p/fake_gateway.hpp"

// Cases name only the fields that matter to them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvane {
namespace {

namespace asio = boost::asio;

using testing::FakeGateway;
using namespace std::chrono_literals;

// One runtime for the whole binary, never torn down, like the node's own: a mapping or a renewal
// left running by a finished test always has a live executor to return to.
asio::io_context& runtime() {
  // The static initialiser runs once, even if several threads arrive together. The context is
  // allocated and never deleted, because the detached thread uses it until the process ends.
  static auto* ioc = [] {
    auto* c = new asio::io_context;
    // Without the guard, run() would return as soon as the queue is empty, and coroutines spawned
    // later would never start.
    static auto guard = asio::make_work_guard(*c);
    std::thread([c] { c->run(); }).detach();
    return c;
  }();
  return *ioc;
}

constexpr std::uint16_t kPort = 18001;

// There is no chain here: a null pointer is passed, so reachability code that started to read
// blocks would break these tests.
P2pState make_state(const std::string& bind) {
  auto ctx = build_node_context(kPort, nullptr, std::make_shared<SharedPeerBook>());
  return init_p2p_state(ctx, {}, bind);
}

std::optional<SocketAddr> ip(const char* text) { return parse_ip(text); }

ReachabilityOptions upnp_options(std::optional<SocketAddr> local, const FakeGateway* gw) {
  ReachabilityOptions o;
  o.upnp = true;
  // Stands in for the address of the default route. nullopt means that the machine has no route at
  // all.
  o.gateway.local_ip = [local] { return local; };
  // A closed port on 127.0.0.1 stands for a network without a gateway.
  o.gateway.root_desc_url = gw ? gw->root_url() : "http://127.0.0.1:1/rootDesc.xml";
  return o;
}

// Blocks the calling thread, so it must not be called from the runtime's own thread: that thread
// is the only one running coroutines, and the wait could not end before the limit.
ReachabilityDecision decide(const P2pState& state, ReachabilityOptions options) {
  auto fut = asio::co_spawn(runtime(), decide_reachability(state, std::move(options)), asio::use_future);
  // A decision that hangs becomes a test failure after 20 seconds instead of blocking the whole
  // run.
  if (fut.wait_for(20s) != std::future_status::ready) throw std::runtime_error("decision never came");
  // get() also rethrows an exception that left the coroutine.
  return fut.get();
}

// Returns the printed text and hands the decision back through `out`, since the table compares
// both.
std::string captured_decision(const P2pState& state, ReachabilityOptions options, ReachabilityDecision& out) {
  ::testing::internal::CaptureStdout();
  out = decide(state, std::move(options));
  return ::testing::internal::GetCapturedStdout();
}

// The rows use designated initialisers, which must follow the order of declaration: moving a field
// here means reordering it in the rows as well.
struct DecisionCase {
  const char* name;
  std::string bind = "0.0.0.0";
  // nullopt means the variable is not set, while an empty string is a value that was given and is
  // invalid. The table has rows for both.
  std::optional<std::string> external;
  bool upnp = false;
  std::optional<SocketAddr> local;  // the default route's address
  bool gateway = true;              // a gateway answers at all
  FakeGateway::Config config;
  std::string mode;
  std::string detail;
  std::string reason;  // when set, `detail` is the start of the text and the reason must follow
  std::optional<std::string> external_addr;
  std::vector<std::string> actions;  // what the gateway was asked, in order
};

TEST(Reachability, DecisionTable) {
  const std::string port = std::to_string(kPort);
  FakeGateway::Config refuse_port;
  // In these pairs the first value is the error code the gateway answers with, 0 meaning success,
  // and the second is the value it returns on success.
  refuse_port.add_port = {718, ""};
  FakeGateway::Config refuse_both = refuse_port;
  refuse_both.add_any = {729, ""};
  // Starts from the refused port, because the request for any port is made only after the first
  // one fails. The gateway then reports success but grants port 0, which cannot be used.
  FakeGateway::Config bad_reserved = refuse_port;
  bad_reserved.add_any = {0, "0"};
  FakeGateway::Config no_external;
  no_external.external_ip = {501, ""};
  FakeGateway::Config cgnat;
  cgnat.external_ip = {0, "100.70.1.2"};
  FakeGateway::Config double_nat;
  double_nat.external_ip = {0, "192.168.0.1"};
  FakeGateway::Config unspecified;
  unspecified.external_ip = {0, "0.0.0.0"};
  const auto lan = ip("192.168.1.50");

  // The rows follow the order of the decision: the operator's address, then a loopback bind, then
  // the UPnP switch, then the host's own address, and last the gateway. An earlier answer ends the
  // search. An invalid operator address ends it too: the node goes outbound-only although UPnP is
  // on and a gateway would answer.
  const std::vector<DecisionCase> cases = {
      {.name = "operator address wins over loopback bind and disabled UPnP",
       .bind = "127.0.0.1", .external = " 203.0.113.9:8001 ", .mode = "public-manual",
       .detail = "adresse fournie par ZEPHYRIUM_EXTERNAL_ADDR", .external_addr = "203.0.113.9:8001"},
      {.name = "operator host name", .external = "node.example.org:9000", .upnp = true, .local = lan,
       .mode = "public-manual", .detail = "adresse fournie par ZEPHYRIUM_EXTERNAL_ADDR",
       .external_addr = "node.example.org:9000"},
      {.name = "operator IPv6 address", .external = "[2001:db8::5]:8001", .mode = "public-manual",
       .detail = "adresse fournie par ZEPHYRIUM_EXTERNAL_ADDR", .external_addr = "[2001:db8::5]:8001"},
      {.name = "operator address without port, UPnP on", .external = "203.0.113.9", .upnp = true, .local = lan,
       .mode = "outbound-only", .detail = "ZEPHYRIUM_EXTERNAL_ADDR invalide"},
      {.name = "empty operator address", .external = "", .mode = "outbound-only",
       .detail = "ZEPHYRIUM_EXTERNAL_ADDR invalide"},
      {.name = "loopback bind, UPnP on", .bind = "127.0.0.1", .upnp = true, .local = lan, .mode = "local-only",
       .detail = "ecoute limitee a 127.0.0.1 (ZEPHYRIUM_BIND) : joignable seulement depuis ce PC"},
      {.name = "UPnP off by default", .local = ip("198.51.100.20"), .mode = "outbound-only",
       .detail = "UPnP desactive (defaut ; ZEPHYRIUM_UPNP=1 pour l'activer)"},
      {.name = "bind that only looks like loopback", .bind = "127", .mode = "outbound-only",
       .detail = "UPnP desactive (defaut ; ZEPHYRIUM_UPNP=1 pour l'activer)"},
      {.name = "public host address, no gateway traffic", .upnp = true, .local = ip("198.51.100.20"),
       .mode = "public-direct", .detail = "joignable sur 198.51.100.20:" + port,
       .external_addr = "198.51.100.20:" + port},
      {.name = "gateway maps the port", .upnp = true, .local = lan, .mode = "public-upnp",
       .detail = "joignable sur 203.0.113.7:" + port, .external_addr = "203.0.113.7:" + port,
       .actions = {"AddPortMapping", "GetExternalIPAddress"}},
      {.name = "same port refused, any port granted", .upnp = true, .local = lan, .config = refuse_port,
       .mode = "public-upnp", .detail = "joignable sur 203.0.113.7:40123", .external_addr = "203.0.113.7:40123",
       .actions = {"AddPortMapping", "AddAnyPortMapping", "GetExternalIPAddress"}},
      {.name = "both mappings refused", .upnp = true, .local = lan, .config = refuse_both,
       .mode = "outbound-only", .detail = "le routeur refuse la redirection : ", .reason = "729",
       .actions = {"AddPortMapping", "AddAnyPortMapping"}},
      {.name = "any port granted as port 0", .upnp = true, .local = lan, .config = bad_reserved,
       .mode = "outbound-only", .detail = "le routeur refuse la redirection : ", .reason = "port",
       .actions = {"AddPortMapping", "AddAnyPortMapping"}},
      {.name = "external address unknown", .upnp = true, .local = lan, .config = no_external,
       .mode = "outbound-only", .detail = "IP externe inconnue : ", .reason = "501",
       .actions = {"AddPortMapping", "GetExternalIPAddress"}},
      {.name = "gateway without uplink", .upnp = true, .local = lan, .config = unspecified,
       .mode = "outbound-only", .detail = "IP externe inconnue : ", .reason = "invalide",
       .actions = {"AddPortMapping", "GetExternalIPAddress"}},
      {.name = "carrier-grade NAT", .upnp = true, .local = lan, .config = cgnat, .mode = "outbound-only",
       .detail = "double NAT / CGNAT (IP du routeur 100.70.1.2) : non joignable depuis Internet",
       .actions = {"AddPortMapping", "GetExternalIPAddress"}},
      {.name = "router behind a router", .upnp = true, .local = lan, .config = double_nat,
       .mode = "outbound-only",
       .detail = "double NAT / CGNAT (IP du routeur 192.168.0.1) : non joignable depuis Internet",
       .actions = {"AddPortMapping", "GetExternalIPAddress"}},
      {.name = "no route at all", .upnp = true, .local = std::nullopt, .mode = "outbound-only",
       .detail = "pas d'acces reseau"},
      {.name = "no gateway", .upnp = true, .local = lan, .gateway = false, .mode = "outbound-only",
       .detail = "aucune passerelle UPnP : ", .reason = "127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gateway for each row, so its list of requests starts empty. Rows without a gateway
    // still create one, but the URL they use points elsewhere.
    FakeGateway gw(c.config);
    auto state = make_state(c.bind);
    {
      std::lock_guard lock(state.context.peer_book->mutex);
      // Each row starts with this address as an ordinary seed, so that the rows naming it as the
      // node's own can show it being removed and the others show it being left alone.
      add_known_peer(state.context.peer_book->book, "203.0.113.9:8001", "seed");
    }
    auto options = upnp_options(c.local, c.gateway ? &gw : nullptr);
    options.upnp = c.upnp;
    options.external_addr = c.external;
    ReachabilityDecision d;
    std::string printed = captured_decision(state, options, d);

    // Read without the mutex: decide() has returned, and no other task of this test works on this
    // state.
    NodeStatus status = state.status->value;
    EXPECT_EQ(status.mode, c.mode);
    if (!c.reason.empty()) {
      EXPECT_TRUE(status.nat_detail.starts_with(c.detail)) << status.nat_detail;
      // The search starts behind the fixed prefix, so the reason must come from the part that
      // varies with the gateway or the network.
      EXPECT_NE(status.nat_detail.find(c.reason, c.detail.size()), std::string::npos) << status.nat_detail;
    } else {
      EXPECT_EQ(status.nat_detail, c.detail);
    }
    EXPECT_EQ(status.external_addr, c.external_addr);
    EXPECT_EQ(d.mode, status.mode);
    EXPECT_EQ(d.detail, status.nat_detail);
    // The flag announced to other peers follows from the mode: it is true for the three "public-"
    // modes and false for the rest.
    bool reachable = c.mode.starts_with("public-");
    EXPECT_EQ(state.context.public_reachable->load(), reachable);
    // The whole output is compared, which also proves that a decision prints one line and nothing
    // more.
    EXPECT_EQ(printed, "[p2p] mode " + c.mode + " — " + status.nat_detail + "\n");

    std::vector<std::string> actions;
    for (auto& r : gw.requests()) actions.push_back(r.action);
    // Order matters here: the external address is asked for only once a mapping exists. An empty
    // list means that the decision was made without asking the gateway for an action.
    EXPECT_EQ(actions, c.actions);

    std::lock_guard lock(state.context.peer_book->mutex);
    const PeerBook& book = state.context.peer_book->book;
    if (c.external_addr) {
      // Marked as the node's own address, so that hearing it later from a peer does not lead the
      // node to dial itself.
      EXPECT_TRUE(is_self_addr(book, *c.external_addr));
    }
    // The operator's address is the node itself: it is no longer a peer to dial.
    EXPECT_EQ(book.records.count("203.0.113.9:8001"), c.external_addr == "203.0.113.9:8001" ? 0u : 1u);
  }
}

TEST(Reachability, MappingRequestCarriesAddressLeaseAndDescription) {
  FakeGateway::Config refuse_port;
  refuse_port.add_port = {718, ""};
  FakeGateway gw(refuse_port);
  UpnpOptions o;
  o.root_desc_url = gw.root_url();
  o.local_ip = [] { return parse_ip("10.1.2.3"); };
  // Called directly and without a runtime: the mapping itself is blocking code.
  auto mapped = map_upnp_port(8001, o);
  ASSERT_TRUE(mapped) << mapped.error();
  // The external port is the one the gateway granted, 40123, not the 8001 that was asked for.
  EXPECT_EQ(mapped->text(), "203.0.113.7:40123");

  auto requests = gw.requests();
  // Two mapping attempts and then the query for the external address. The loop looks at the first
  // two only, as the query has no mapping arguments.
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(requests[i].action);
    // An argument that was not sent reads as an empty string through operator[] and fails the
    // comparison, so missing fields are caught as well.
    auto& a = requests[i].args;
    EXPECT_EQ(a["NewExternalPort"], "8001");
    EXPECT_EQ(a["NewInternalPort"], "8001");
    EXPECT_EQ(a["NewInternalClient"], "10.1.2.3");
    EXPECT_EQ(a["NewProtocol"], "TCP");
    // The lease is limited to 3,600 seconds, so a mapping lapses by itself unless the node renews
    // it.
    EXPECT_EQ(a["NewLeaseDuration"], "3600");
    EXPECT_EQ(a["NewPortMappingDescription"], "Zephyrium node");
  }
}

TEST(Reachability, SlowGatewayMissesTheDeadline) {
  FakeGateway::Config slow;
  // The gateway keeps back its device description until release(), so the mapping cannot get as
  // far as asking for a port.
  slow.hold_description = true;
  FakeGateway gw(slow);
  auto state = make_state("0.0.0.0");
  auto options = upnp_options(ip("192.168.1.50"), &gw);
  // Short enough to keep the test quick; the wait in decide() is far longer, so it is this limit
  // that expires.
  options.mapping_deadline = 100ms;
  ReachabilityDecision d;
  captured_decision(state, options, d);
  // The gateway has not answered anything yet: the decision came from the deadline.
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_EQ(d.mode, "outbound-only");
  EXPECT_EQ(d.detail, "UPnP : delai depasse");
  EXPECT_FALSE(state.context.public_reachable->load());
  EXPECT_EQ(state.status->value.external_addr, std::nullopt);
  gw.release();  // the late mapping finishes on the blocking pool; its result is dropped
}

TEST(Reachability, RenewalOnlyThroughTheRouter) {
  struct Case {
    const char* mode;
    std::size_t mappings;
  };
  // "public-upnp" is the only mode that rests on a router mapping. In the others a renewal must
  // not contact the gateway.
  for (const Case& c : {Case{"public-upnp", 1}, Case{"public-direct", 0}, Case{"public-manual", 0},
                        Case{"outbound-only", 0}, Case{"local-only", 0}}) {
    SCOPED_TRACE(c.mode);
    FakeGateway::Config refuse_all;  // a lapsed mapping: the renewal fails and changes nothing
    refuse_all.add_port = {501, ""};
    refuse_all.add_any = {501, ""};
    FakeGateway gw(refuse_all);
    auto state = make_state("0.0.0.0");
    // The mode is set by hand, without a decision, because it is all that renewal goes by.
    state.status->value.mode = c.mode;
    state.status->value.nat_detail = "avant";
    state.context.public_reachable->store(true);
    ::testing::internal::CaptureStdout();
    auto fut = asio::co_spawn(runtime(), renew_port_mapping(state, upnp_options(ip("192.168.1.50"), &gw)),
                              asio::use_future);
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    // A failed renewal prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gw.count("AddPortMapping"), c.mappings);
    // One failed renewal does not downgrade the node: mode, detail and flag stay as they were.
    EXPECT_EQ(state.status->value.mode, c.mode);
    EXPECT_EQ(state.status->value.nat_detail, "avant");
    EXPECT_TRUE(state.context.public_reachable->load());
  }
}

TEST(Reachability, TaskRenewsTheMappingEveryPeriod) {
  // Never torn down, so that a renewal still on its way when the test ends never meets another
  // test's gateway on a reused port.
  static std::vector<FakeGateway*> kept;
  kept.push_back(new FakeGateway);
  FakeGateway& gw = *kept.back();
  auto state = make_state("0.0.0.0");
  auto options = upnp_options(ip("192.168.1.50"), &gw);
  // Replaces the normal period of 1,800 seconds so that several renewals fit into the test.
  options.renewal_period = 20ms;
  // Takes the mutex because the detached task writes the status from the runtime's thread while
  // this thread polls it.
  auto mode = [&] {
    std::lock_guard lock(state.status->mutex);
    return state.status->value.mode;
  };
  ::testing::internal::CaptureStdout();
  // Detached because the task goes on renewing after its decision, so there is no end to wait for.
  asio::co_spawn(runtime(), detect_reachability(state, options), asio::detached);
  auto until = std::chrono::steady_clock::now() + 20s;
  // The first request comes from the decision itself, so a count of three means at least two
  // renewals. The time limit keeps a broken task from blocking the run; the checks below then
  // fail.
  while ((mode() == "detecting" || gw.count("AddPortMapping") < 3) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(mode(), "public-upnp");
  EXPECT_GE(gw.count("AddPortMapping"), 3u);
  // Renewals run only while the mode says so: this ends them for the rest of the run.
  {
    std::lock_guard lock(state.status->mutex);
    state.status->value.mode = "outbound-only";
  }
  // One decision line, none for the renewals.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[p2p] mode public-upnp — joignable sur 203.0.113.7:" + std::to_string(kPort) + "\n");
}

TEST(Reachability, PortMappingSwitches) {
  struct Case {
    std::optional<std::string> upnp, no_upnp;
    bool enabled;
  };
  // Both variables are read the same way: set means on, even when empty, unless the trimmed text
  // is a word for no such as "0", "off", "No" or "FALSE". Mapping is enabled when the first is on
  // and the second is not, so "1" with "" is off while "1" with "0" is on.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false}, {"1", std::nullopt, true},   {"", std::nullopt, true},
      {" yes ", std::nullopt, true},       {"off", std::nullopt, false}, {" FALSE ", std::nullopt, false},
      {"0", std::nullopt, false},          {"1", "yes", false},          {"1", "", false},
      {"1", "0", true},                    {"1", " No ", true},          {std::nullopt, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upnp.value_or("<unset>") + " / " + c.no_upnp.value_or("<unset>"));
    std::map<std::string, std::string> env;
    // Only variables that are set go into the map, which keeps "unset" and "set but empty" apart.
    if (c.upnp) env["ZEPHYRIUM_UPNP"] = *c.upnp;
    if (c.no_upnp) env["ZEPHYRIUM_NO_UPNP"] = *c.no_upnp;
    env["ZEPHYRIUM_EXTERNAL_ADDR"] = "198.51.100.1:8001";
    EnvLookup lookup = [&env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // Goes through the node settings as a real start does, so the test covers the reading of the
    // variables as well as their use.
    auto options = reachability_options(read_node_settings(lookup, {"zephyrium-node"}));
    EXPECT_EQ(options.upnp, c.enabled);
    EXPECT_EQ(options.external_addr, "198.51.100.1:8001");
    EXPECT_EQ(options.mapping_deadline, 15s);
    // Half of the 3,600-second lease asked for in the mapping request, so a renewal is due well
    // before the mapping lapses.
    EXPECT_EQ(options.renewal_period, 1800s);
  }
}

}  // namespace
}  // namespace corvane
