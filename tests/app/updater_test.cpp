/*
 * Checks the updater from choosing a source address to starting an installer, against HTTP servers
 * on loopback and signatures made by the real minisign program. The plain tests cover the pure
 * rules: addresses, version order, manifest parsing, archive contents and the interval between
 * notices. The fixture's tests go through publish(), then check(), which leaves a pending update
 * in the shared state, then install(), which downloads, verifies and starts it. Host callbacks
 * stand between the updater and the program, so a test can open a wallet, record events and see a
 * requested exit without ending. Error texts are compared word for word, mostly in French, so
 * rewording a message means changing it here too.
 */
#include "app/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/minisign.hpp"
#include "app/update_key.hpp"
#include "platform/process.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/app/loopback_http.hpp"

namespace {
using namespace nimbo;
using app_testing::LoopbackHttp;
using app_testing::Route;
namespace fs = std::filesystem;

// Sodium counts a terminating zero in the encoded length, so the buffer starts one character too
// long: 3 bytes give a buffer of 5 and a result of 4 characters. The original variant has no line
// breaks or quotes, so the result can be put into a JSON string without escaping.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// Plain http is accepted for loopback hosts alone, whatever the letter case, port or IPv6 form.
// The host is compared whole, since localhost.example is refused although it begins like
// localhost.
TEST(UpdateSources, SchemeRuleAndUrlLists) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"https://updates.example/latest.json", true},  {"http://127.0.0.1:8080/x", true},
      {"http://127.9.8.7/x", true},                   {"http://LOCALHOST/x", true},
      {"http://[::1]:9/x", true},                     {"http://192.168.1.2/x", false},
      {"http://localhost.example/x", false},          {"ftp://updates.example/x", false},
      {"file:///etc/passwd", false},
  };
  // Even the refused addresses have to parse here. Being well formed and being allowed are
  // separate steps, and a failure in the first would hide what the second one answers.
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(bool(check_update_url_scheme(*url)), c.ok) << c.text;
  }
  EXPECT_EQ(check_update_url_scheme(*parse_url("http://192.168.1.2/x")).error(),
            "Adresse refusée (http://192.168.1.2/x) : http:// n'est permis que vers 127.0.0.1 ou localhost, utilisez "
            "https://.");
  EXPECT_EQ(check_update_url_scheme(*parse_url("ftp://a.example/x")).error(),
            "Adresse refusée (ftp://a.example/x) : seules les adresses https:// sont acceptées.");

  // Comma, semicolon and space all separate addresses, and a run of them counts as one separator:
  // the ", " after the first address adds no empty entry, so the size is 3.
  auto three = parse_update_urls("https://a.example/1, https://b.example/2;http://127.0.0.1:8080/3");
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[2].text, "http://127.0.0.1:8080/3");
  EXPECT_EQ(parse_update_urls("updates.example/latest.json").error(),
            "Adresse de mise à jour invalide : updates.example/latest.json");
  // Text made only of separators is a valid, empty list and not an error. The source choice below
  // relies on this to pass over a blank value.
  EXPECT_TRUE(parse_update_urls(" ,; ")->empty());

  // The order is environment, then settings, then config. A blank value falls through to the next
  // source, but a refused one stops with its error: the ftp override is not quietly replaced by
  // the good settings address.
  const std::vector<std::string> config = {"https://c.example/latest.json"};
  EXPECT_EQ(resolve_update_endpoints(std::string(" ,; "), "https://s.example/x", config)->source, "settings");
  EXPECT_EQ(resolve_update_endpoints(std::string("https://e.example/x"), "https://s.example/x", config)->source, "env");
  EXPECT_EQ(resolve_update_endpoints(std::string("ftp://e.example/x"), "https://s.example/x", config).error(),
            "Adresse refusée (ftp://e.example/x) : seules les adresses https:// sont acceptées.");
  EXPECT_EQ(resolve_update_endpoints(std::nullopt, "  ", config)->source, "config");
  EXPECT_EQ(resolve_update_endpoints(std::nullopt, "", {}).error(), "Aucune source de mise à jour configurée.");
}

// A stable version is not offered a prerelease, while a prerelease moves on to later prereleases
// and to the final release. Numeric parts compare as numbers, so rc.10 follows rc.2, and a word
// ranks above a number. Unlike plain semantic versioning precedence, build metadata counts as
// well: 0.1.5+10 is newer than 0.1.5+2.
TEST(UpdateSources, VersionRule) {
  struct Case {
    std::string running, release;
    bool newer;
  } cases[] = {
      {"0.1.5", "0.1.6", true},           {"0.1.5", "v0.1.6", true},          {"0.1.5", "0.1.5", false},
      {"0.1.5", "0.1.4", false},          {"0.1.5", "0.2.0-rc.1", false},     {"0.2.0-rc.1", "0.2.0-rc.2", true},
      {"0.2.0-rc.1", "0.2.0", true},      {"0.2.0-rc.2", "0.2.0-rc.10", true}, {"0.2.0-rc.a", "0.2.0-rc.1", false},
      {"0.1.5", "0.1.5+build.1", true},   {"0.1.5+2", "0.1.5+10", true},      {"0.1.5+a", "0.1.5+9", false},
      {"0.1.9", "0.1.10", true},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.running), b = parse_version(c.release);
    ASSERT_TRUE(a && b) << c.running << " " << c.release;
    EXPECT_EQ(release_is_newer(*a, *b), c.newer) << c.running << " -> " << c.release;
  }
  // Refused in turn: a missing part, a leading zero, an empty prerelease, a leading zero in a
  // numeric prerelease part, a letter for a number, and empty text.
  for (std::string bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", ""}) EXPECT_FALSE(parse_version(bad)) << bad;
  // Leading v characters are dropped, even two of them, and do not come back in the text form.
  EXPECT_EQ(parse_version("vv1.2.3-rc.1+b")->text(), "1.2.3-rc.1+b");
}

// The field "name" is read as another spelling of "version", which is why giving both is reported
// as a duplicate of `version`. Unknown fields are skipped, even when they hold nested values.
TEST(UpdateSources, StrictManifest) {
  auto m = parse_manifest(R"({"name":"1.0.0","url":"https://a.example/f","signature":"s","extra":[1,{"x":2}]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.text(), "1.0.0");
  // Only the start of each message is compared, because some go on with details such as the
  // position in the text.
  struct Case {
    std::string json, error_start;
  } cases[] = {
      {R"({"version":"1.0.0","name":"1.0.0","url":"u","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"1.0.0","url":"u","url":"v","signature":"s"})", "duplicate field `url`"},
      {R"({"version":"1.0.0","platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"u","signature":"s"}}})",
       "duplicate field `a`"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"07/03/2025","url":"u","signature":"s"})", "invalid value for `pub_date`: "},
      {R"({"version":"banana","url":"u","signature":"s"})", "unexpected version format"},
      {R"({"version":1,"url":"u","signature":"s"})", "invalid type"},
      {R"({"url":"u","signature":"s"})", "missing field `version`"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
  }
  // The date is taken in the offset it was written with. 23:30 at -05:00 is already 04:30 on the
  // 8th in UTC, yet the expected day stays the 7th.
  auto dated = parse_manifest(R"({"version":"1.0.0","pub_date":"2025-03-07T23:30:00-05:00","url":"u","signature":"s"})");
  ASSERT_TRUE(dated);
  EXPECT_EQ(release_date(dated->pub_date), "2025-03-07");
  // Placeholders are found with plain braces and with percent-encoded ones. The inserted value is
  // encoded in turn: the + of 1.0.0+b becomes %2B, so that a server does not read it as a space.
  EXPECT_EQ(substitute_endpoint_variables("https://u.example/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/{{bundle_type}}",
                                          "1.0.0+b"),
            "https://u.example/windows/x86_64/1.0.0%2Bb/nsis");
}

// An update server on loopback with releases signed by minisign with the build's test key.
class UpdaterTest : public app_testing::TempDirTest {
 protected:
  // The callbacks read the fixture's members at the time of the call, so a test can change
  // endpoint_ or wallet_open_ after setup and the next check or install sees it.
  void SetUp() override {
    TempDirTest::SetUp();
    config_.current_version = "0.1.5";
    config_.public_key = std::string(UPDATE_PUBLIC_KEY);
    config_.check_timeout = std::chrono::milliseconds(5000);
    host_.update_settings = [this]() -> Result<std::pair<std::string, std::optional<bool>>> {
      return std::pair{endpoint_, std::optional<bool>{}};
    };
    host_.wallet_is_open = [this] { return wallet_open_(); };
    // One test runs install() on a second thread, so events are added under the lock and events()
    // hands out a copy taken under the same lock.
    host_.emit = [this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::string(name) + " " + payload);
    };
    // Only a flag is set, so the code after a successful install goes on running here. That is why
    // tests that install twice must clear state_.installing themselves.
    host_.exit_program = [this] { exited_ = true; };
    // No environment override, so the address in endpoint_ is the one used and results name
    // "settings" as their source.
    host_.env_override = [] { return std::optional<std::string>{}; };
    marker_ = root_ / "installed";
    // The installer is a shell script that writes its first argument to the marker file. The
    // marker therefore shows both that it ran and what it was started with.
    installer_ = "#!/bin/sh\necho \"$1\" > '" + marker_.string() + "'\n";
  }

  // base64 of the .minisig file of `bytes`.
  std::string sign(const std::string& bytes, const std::string& trusted, bool legacy = false,
                   const std::string& key = ZPHR_UPDATE_TEST_KEY) {
    // The payload and its signature keep the same names on each call, so a later call overwrites
    // them. The file stays after the call, and the test of the three checks reads it again from
    // root_ / "payload".
    const fs::path file = root_ / "payload", sig = root_ / "payload.minisig";
    app_testing::write_file(file, bytes);
    std::vector<std::string> args = {"-S", "-s", key, "-m", file.string(), "-x", sig.string(), "-t", trusted};
    // The legacy switch goes in right after -S. Without it minisign signs a hash of the file; with
    // it, the bytes of the file themselves.
    if (legacy) args.insert(args.begin() + 1, "-l");
    auto r = platform::run_captured("/usr/bin/minisign", args);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return base64(app_testing::read_file(sig));
  }
  // The signature goes into the JSON text unescaped, so it must hold no quote, backslash or line
  // break. A test may replace the /f route after this call to change how the file is delivered
  // while keeping the manifest.
  void publish(const std::string& version, const std::string& file, const std::string& signature) {
    server_.route("/f", Route{200, file});
    server_.route("/latest.json", Route{200, R"({"version":")" + version + R"(","notes":"n","platforms":{"windows-x86_64":{"url":")" +
                                                 server_.url("/f") + R"(","signature":")" + signature + R"("}}})"});
    endpoint_ = server_.url("/latest.json");
  }
  // A successful check that finds a release fills state_.pending, and install() works from that.
  // Calling install() without it gives an error and downloads nothing.
  Result<UpdateInfo> check() { return check_for_update(config_, host_, state_); }
  Result<void> install() { return update_install(config_, host_, state_); }
  // The installer's shell creates the marker before it writes the line: wait for the line.
  bool installed() {
    auto written = [&] {
      std::error_code ec;
      // On a missing file file_size returns the largest possible value, which is above zero, so
      // the error code has to be looked at as well. The size comes first because that call sets
      // the code.
      return fs::file_size(marker_, ec) > 0 && !ec;
    };
    // The installer runs as a process of its own and may finish after install() has returned. The
    // wait ends after about five seconds (500 times 10 ms), and the last call decides the answer.
    for (int i = 0; i < 500 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return written();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  UpdaterConfig config_;
  UpdateHost host_;
  UpdateState state_;
  LoopbackHttp server_;
  std::string endpoint_;
  std::function<bool()> wallet_open_ = [] { return false; };
  std::mutex events_mutex_;
  std::vector<std::string> events_;
  // Atomic because exit_program may be called from the thread that runs install().
  std::atomic<bool> exited_{false};
  fs::path marker_;
  std::string installer_;
};

// Several addresses are tried in order, and the kind of answer decides whether the next one is
// asked. Any well-formed manifest or a 204 settles the check.
TEST_F(UpdaterTest, CheckFollowsTheStatusRulesOverEndpoints) {
  LoopbackHttp second;
  // The file address points to a port where nothing is expected to listen: a check reads the
  // manifest and does not fetch the file. The notes are 2500 characters long so that the cut to
  // 2000 shows.
  second.route("/m", Route{200, R"({"version":"v0.1.6","url":"http://127.0.0.1:1/f","signature":"s","pub_date":"2025-03-07T23:30:00-05:00","notes":")" +
                                    std::string(2500, 'x') + R"("})"});
  // Status 204 means there is no update and ends the search, so the second server sees no request.
  server_.route("/none", Route{204, ""});
  endpoint_ = server_.url("/none") + " " + second.url("/m");
  auto none = check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->available);
  EXPECT_EQ(second.hits("/m"), 0);
  EXPECT_EQ(server_.last_accept(), "application/json");

  // No route exists for /missing, so the check moves on to the second server and takes its
  // release.
  endpoint_ = server_.url("/missing") + "," + second.url("/m");
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->available);
  EXPECT_EQ(found->version, "0.1.6");
  EXPECT_EQ(found->notes->size(), 2000u);
  EXPECT_EQ(found->date, "2025-03-07");
  EXPECT_EQ(found->source, "settings");
  EXPECT_TRUE(state_.pending.value.has_value());
  EXPECT_EQ(serialize_update_info(*none),
            R"({"available":false,"current_version":"0.1.5","version":null,"notes":null,"date":null,"auto_install":true,"wallet_open":false,"source":"settings"})");

  // Addresses that answer without a manifest and a platform list without a usable entry give the
  // same message. One address that cannot be reached changes the answer to unreachable, even if
  // the next one does respond. The paths /a and /b are left without routes on purpose.
  struct Case {
    std::string endpoints, answer;
  } cases[] = {
      {server_.url("/a") + " " + server_.url("/b"), "Aucune version pour Windows x64 dans le fichier de mise à jour."},
      {"http://127.0.0.1:1/x " + server_.url("/b"), "Serveur de mises à jour injoignable."},
      {server_.url("/text") + " " + second.url("/m"), "Serveur de mises à jour injoignable."},
      {server_.url("/msi"), "Aucune version pour Windows x64 dans le fichier de mise à jour."},
      {server_.url("/remote"), "Mise à jour ignorée. Adresse refusée (http://192.0.2.1/f) : http:// n'est permis que vers "
                               "127.0.0.1 ou localhost, utilisez https://."},
      {server_.url("/big"), "Mise à jour impossible : the answer is larger than 1048576 bytes"},
      {server_.url("/bad"), "Mise à jour impossible : duplicate field `version` at line 1 column 26"},
  };
  server_.route("/text", Route{200, "<html>"});
  server_.route("/msi", Route{200, R"({"version":"0.1.6","platforms":{"windows-x86_64-msi":{"url":"u","signature":"s"}}})"});
  server_.route("/remote", Route{200, R"({"version":"0.1.6","url":"http://192.0.2.1/f","signature":"s"})"});
  // Two MiB of blanks sent without an announced length, so the limit of 1048576 bytes has to be
  // applied while the answer is being read.
  server_.route("/big", Route{200, "[" + std::string(2 << 20, ' ') + "]", true});
  // Column 26 in the expected message, counted from 1, is the colon right after the second field
  // name, "name". Changing this JSON text moves that number.
  server_.route("/bad", Route{200, R"({"version":"0.1.6","name":"0.1.6","url":"u","signature":"s"})"});
  for (const auto& c : cases) {
    endpoint_ = c.endpoints;
    auto r = check();
    ASSERT_FALSE(r) << c.endpoints;
    EXPECT_EQ(r.error(), c.answer) << c.endpoints;
  }
  EXPECT_EQ(second.hits("/m"), 1);  // the non-JSON answer ended the check before it
  EXPECT_TRUE(state_.pending.value.has_value());  // failed checks leave the pending update alone
}

// Both signature forms must lead all the way to a started installer. The expected marker text is
// /P, the argument the updater passes.
TEST_F(UpdaterTest, LegacyAndPrehashedSignaturesInstall) {
  for (bool legacy : {true, false}) {
    // The marker of the first pass would make installed() true at once in the second pass, whether
    // or not the installer ran again.
    fs::remove(marker_);
    exited_ = false;
    publish("0.1.6", installer_, sign(installer_, "timestamp:1\tversion:0.1.6", legacy));
    ASSERT_TRUE(check());
    auto r = install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(exited_);
    ASSERT_TRUE(installed());
    EXPECT_EQ(app_testing::read_file(marker_), "/P\n");
    state_.installing.value = false;  // the program would have ended
  }
  // The list is not emptied between the passes: ev[0] belongs to the legacy install and the last
  // two entries to the prehashed one. The script is small enough to arrive in one piece, so its
  // first event already shows the full size as downloaded.
  auto ev = events();
  ASSERT_GE(ev.size(), 3u);
  const std::string n = std::to_string(installer_.size());
  EXPECT_EQ(ev[0], "update_progress {\"downloaded\":" + n + ",\"phase\":\"download\",\"total\":" + n + "}");
  EXPECT_EQ(ev[ev.size() - 2], "update_progress {\"downloaded\":" + n + ",\"phase\":\"verified\",\"total\":" + n + "}");
  EXPECT_EQ(ev.back(), "update_progress {\"phase\":\"install\"}");
  EXPECT_EQ(server_.last_accept(), "application/octet-stream");
}

TEST_F(UpdaterTest, RefusedDownloadsLeaveTheUpdatePendingAndNothingRuns) {
  const fs::path other_pub = root_ / "other.pub", other_key = root_ / "other.key";
  // The key is made with -W, without a password, so that sign() can use it with no one to answer a
  // prompt.
  ASSERT_EQ(platform::run_captured("/usr/bin/minisign", {"-G", "-W", "-p", other_pub.string(), "-s", other_key.string()})->exit_code, 0);
  const std::string invalid =
      "Signature invalide : la mise à jour a été refusée (fichier modifié ou non signé par Zephyrium).";
  std::string flipped = installer_;
  // Byte 12 is the h of echo, which becomes an i. The length stays the same, so the size cannot
  // give the change away and only the signature can.
  flipped[12] ^= 1;
  std::string good = sign(installer_, "version:0.1.6");
  std::string sig_file, other_id;
  {
    // The trusted comment edited after signing.
    std::vector<unsigned char> raw(good.size());
    // Decoded bytes are fewer than the base64 characters they come from, so a buffer as long as
    // the text is large enough, and len then gives the real size.
    std::size_t len = 0;
    sodium_base642bin(raw.data(), raw.size(), good.data(), good.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    sig_file.assign(reinterpret_cast<char*>(raw.data()), len);
    // The same valid signature announced under another key id.
    auto start = sig_file.find('\n') + 1, end = sig_file.find('\n', start);
    // The second line of the file holds the binary signature: 2 bytes of algorithm, 8 of key id
    // and 64 of signature, 74 in all.
    std::string line = sig_file.substr(start, end - start);
    std::vector<unsigned char> sig_raw(line.size());
    sodium_base642bin(sig_raw.data(), sig_raw.size(), line.data(), line.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // Byte 2 is the first byte of the key id. The 64 signature bytes stay as minisign made them,
    // so the id alone must cause the refusal.
    sig_raw[2] ^= 1;
    other_id = sig_file.substr(0, start) + base64(std::string(reinterpret_cast<char*>(sig_raw.data()), len)) +
               sig_file.substr(end);
    // This edit comes after other_id has been built from the same text, so each sample differs
    // from the good file in one respect only. Old and new text are both 13 characters long.
    sig_file.replace(sig_file.find("version:0.1.6"), 13, "version:0.1.7");
  }
  // The signature is judged before the version it names. An edited comment is thus an invalid
  // signature, whereas a comment properly signed for 0.1.7 passes that step and is refused for the
  // mismatch with 0.1.6.
  struct Case {
    std::string name, file, signature, answer;
  } cases[] = {
      {"flipped byte", flipped, good, invalid},
      {"another key", installer_, sign(installer_, "version:0.1.6", false, other_key.string()), invalid},
      {"edited comment", installer_, base64(sig_file), invalid},
      {"other key id", installer_, base64(other_id), invalid},
      {"not base64", installer_, "%%%", invalid},
      {"no version", installer_, sign(installer_, "timestamp:1\tfile:x"),
       "Mise à jour impossible : the signature does not name a version"},
      {"other version", installer_, sign(installer_, "version:0.1.7"),
       "Mise à jour impossible : the signature is for version 0.1.7, not 0.1.6"},
  };
  for (const auto& c : cases) {
    publish("0.1.6", c.file, c.signature);
    ASSERT_TRUE(check()) << c.name;
    auto r = install();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.answer) << c.name;
    // A refused install must clear the running flag and keep the pending update. Otherwise a retry
    // would be answered as already in progress, or as having nothing to install.
    EXPECT_FALSE(state_.installing.value) << c.name;
    EXPECT_TRUE(state_.pending.value.has_value()) << c.name;
  }
  EXPECT_FALSE(exited_);
  EXPECT_FALSE(fs::exists(marker_));
  state_.pending.value.reset();
  EXPECT_EQ(install().error(), "Aucune mise à jour en attente : relancez la vérification.");
}

TEST_F(UpdaterTest, WalletOpenedMidDownloadAndASecondInstallAreRefused) {
  // Slow and without a length: progress events without a total.
  std::string big = installer_ + std::string(64 << 10, '#');
  publish("0.1.6", big, sign(big, "version:0.1.6"));
  server_.route("/f", Route{200, big, true, 60});
  ASSERT_TRUE(check());
  // The download thread reads this while the test thread sets it, hence the atomic. The callback
  // itself is replaced only before the thread starts and after it has been joined.
  std::atomic<bool> open{false};
  wallet_open_ = [&] { return open.load(); };
  std::optional<Result<void>> first;
  std::thread t([&] { first = install(); });
  // The pause gives the first install time to begin, and the slow route keeps it busy. Both are
  // needed: the next line expects the running flag to be set, and the wallet must open before the
  // file is complete.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(install().error(), "Mise à jour déjà en cours.");
  open = true;  // a wallet is opened while the file still arrives
  t.join();
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error(),
            "Un wallet est ouvert : verrouillez-le d'abord (vos fichiers sont déjà enregistrés), puis relancez la mise à "
            "jour.");
  EXPECT_FALSE(state_.installing.value);
  EXPECT_FALSE(fs::exists(marker_));
  auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_NE(ev.front().find("\"total\":null"), std::string::npos);
  EXPECT_NE(ev.back().find("\"phase\":\"verified\""), std::string::npos);  // checked, then refused

  // Locked again: the same pending update installs without a new check.
  server_.route("/f", Route{200, big});
  wallet_open_ = [] { return false; };
  ASSERT_TRUE(install());
  EXPECT_TRUE(installed());
}

TEST_F(UpdaterTest, SelfSignedHttpsRemoteHttpRedirectsAndOversizedFilesAreRefused) {
  // A loopback address does not excuse a certificate that cannot be verified: https is still
  // checked, and the failure is reported as an unreachable server.
  LoopbackHttp tls(true);
  endpoint_ = tls.url("/latest.json");
  EXPECT_EQ(check().error(), "Serveur de mises à jour injoignable.");

  publish("0.1.6", installer_, sign(installer_, "version:0.1.6"));
  // The target of a redirect goes through the same address rule as a configured one. The refusal
  // names the target, not /hop.
  server_.route("/hop", Route{302, "", false, 0, "http://192.0.2.1/latest.json"});
  endpoint_ = server_.url("/hop");
  EXPECT_EQ(check().error(),
            "Mise à jour impossible : Adresse refusée (http://192.0.2.1/latest.json) : http:// n'est permis que vers "
            "127.0.0.1 ou localhost, utilisez https://.");
  server_.route("/hop", Route{302, "", false, 0, server_.url("/latest.json")});
  ASSERT_TRUE(check());  // a loopback redirect is followed

  // One byte below the file's size is the tightest limit that must still refuse it.
  config_.max_download_bytes = installer_.size() - 1;
  EXPECT_EQ(install().error(), "Mise à jour impossible : the answer is larger than " +
                                   std::to_string(installer_.size() - 1) + " bytes");
  EXPECT_FALSE(state_.installing.value);
}

// A ustar archive of the given entries.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Each entry is a 512-byte header, the body, and zeros up to the next multiple of 512. The
  // fields are replaced by text of equal length, so the header keeps its size and the later
  // offsets stay right.
  std::string out;
  for (const auto& [name, body] : entries) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    char size[12];
    // Eleven octal digits and the closing zero fill the 12 bytes exactly. A body of 17 bytes gives
    // 00000000021.
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(body.size()));
    h.replace(124, 11, size);
    h[156] = '0';
    h.replace(257, 5, "ustar");
    // A body of 17 bytes gets 495 zeros. The outer remainder matters for a body that is already a
    // multiple of 512: it turns 512 into 0, so no stray block follows.
    out += h + body + std::string((512 - body.size() % 512) % 512, '\0');
  }
  // Two blocks of zeros mark the end of a tar archive.
  return out + std::string(1024, '\0');
}

// An installer is recognised by its content, not its name: the scripts called a and b both count,
// while README is passed over. Entry names are held to the archive's folder even when the way out
// is hidden, as in a/../../b, which goes down one level and up two.
TEST(UpdateArchive, InstallerInsideAnArchive) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  EXPECT_EQ(extract_installer(tar_of({{"README", "hello"}, {"nimbo/setup.sh", script}})), script);
  EXPECT_EQ(extract_installer(tar_of({{"../setup.sh", script}})).error(),
            "the archive holds an entry outside its folder: ../setup.sh");
  EXPECT_EQ(extract_installer(tar_of({{"/tmp/setup.sh", script}})).error(),
            "the archive holds an entry outside its folder: /tmp/setup.sh");
  EXPECT_EQ(extract_installer(tar_of({{"a/../../b", script}})).error(),
            "the archive holds an entry outside its folder: a/../../b");
  EXPECT_EQ(extract_installer(tar_of({{"a", script}, {"b", script}})).error(), "the archive holds more than one installer");
  EXPECT_EQ(extract_installer("plain text").error(), "the downloaded file is not an installer");
  EXPECT_EQ(extract_installer(script), script);
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The figure follows the 6 characters of the label and is given in kB, hence the factor 1024.
    // stoull skips the blanks before it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A large file arrives in a private file of its own, never whole in memory, for a plain installer
// and for one inside an archive; a refused download leaves nothing behind.
TEST_F(UpdaterTest, ALargeDownloadGoesToAPrivateFileNotToMemory) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  const char* old_tmp = std::getenv("TMPDIR");
  // The value is copied because changing the environment may invalidate the pointer from getenv.
  // Afterwards old_tmp only tells whether the variable was set at all.
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto leftovers = [&] { return std::distance(fs::directory_iterator(tmp), fs::directory_iterator{}); };

  // At 48 MiB, a copy held in memory would stand out clearly from the ordinary changes in the
  // process's memory.
  const std::size_t size = std::size_t{48} << 20;
  // The shell stops at exit 0 and does not run into the padding that fills the script up to the
  // exact size.
  std::string script = installer_ + "exit 0\n";
  script += std::string(size - script.size(), '#');
  // Seen by the progress events of each install.
  std::size_t at_start = 0, peak = 0;
  bool private_file = true;
  std::uint64_t on_disk = 0;
  for (bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "archive" : "plain");
    const std::string file = archive ? tar_of({{"README", "hello"}, {"nimbo/setup.sh", script}}) : script;
    publish("0.1.6", file, sign(file, "version:0.1.6"));
    server_.route("/f", Route{200, file, false, 20});
    ASSERT_TRUE(check());

    config_.max_download_bytes = file.size() - 1;
    EXPECT_NE(install().error().find("larger than"), std::string::npos);
    EXPECT_EQ(leftovers(), 0);  // the cut download is gone with its folder
    config_.max_download_bytes = UpdaterConfig{}.max_download_bytes;

    // Zero in at_start means no figure has been taken yet, so each pass needs a fresh start.
    at_start = 0, peak = 0;
    private_file = true;
    on_disk = 0;
    // The first event sets the baseline. The test's own copies of the file are in memory by then
    // and do not count as growth caused by the download.
    host_.emit = [&](std::string_view, const std::string& payload) {
      const std::size_t now = resident_bytes();
      if (at_start == 0) at_start = now;
      peak = std::max(peak, now);
      if (payload.find("\"phase\":\"download\"") == std::string::npos) return;
      for (const auto& folder : fs::directory_iterator(tmp)) {
        // The folder must be open to its owner alone (0700) and the file readable and writable by
        // its owner alone (0600). One wrong sample keeps the flag false for the rest of the pass.
        private_file = private_file && (fs::status(folder).permissions() & fs::perms::all) == fs::perms::owner_all;
        for (const auto& f : fs::directory_iterator(folder)) {
          private_file = private_file && (fs::status(f).permissions() & fs::perms::all) ==
                                             (fs::perms::owner_read | fs::perms::owner_write);
          on_disk = std::max<std::uint64_t>(on_disk, fs::file_size(f));
        }
      }
    };
    fs::remove(marker_);
    exited_ = false;
    auto r = install();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(installed());
    EXPECT_TRUE(private_file);
    EXPECT_GT(on_disk, 0u);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed blocks resident for a while: no figure of ours there.)
    EXPECT_LT(peak - at_start, file.size() / 2) << "resident memory grew with the download";
#endif
    state_.installing.value = false;  // the program would have ended
    // A successful install leaves its folder because the started installer runs from it. It is
    // removed here so that the next pass can again expect no leftovers after its cut download.
    for (const auto& folder : fs::directory_iterator(tmp)) fs::remove_all(folder);  // the started installer's
  }
  // The callback above refers to local variables of this test, while host_ outlives them, so it is
  // replaced before they go away.
  host_.emit = [](std::string_view, const std::string&) {};
  if (old_tmp) ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// With no end pointer given, sodium accepts the text only if all of it is valid base64. A failure
// is recorded by the expectation, but the function still returns.
std::string unbase64(const std::string& text) {
  std::vector<unsigned char> raw(text.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL), 0);
  return std::string(reinterpret_cast<char*>(raw.data()), len);
}

// The three ways a signature is checked (bytes in memory, a file, a hash) each refuse another key id;
// a signature file saved with CR LF line ends still reads, and an empty file can be signed too.
TEST_F(UpdaterTest, EveryCheckRefusesAnotherKeyIdAndSignatureFilesMayEndLinesWithCrLf) {
  // Each sample is signed in both forms, and an empty file is included because hashing and file
  // reading have to cope with no data.
  auto key = parse_minisign_public_key(UPDATE_PUBLIC_KEY);
  ASSERT_TRUE(key) << key.error();
  struct Case {
    std::string data;
    bool legacy;
  } cases[] = {{"an installer's bytes", true}, {"an installer's bytes", false}, {"", true}, {"", false}};
  for (const Case& c : cases) {
    const std::string name = (c.legacy ? "legacy, " : "prehashed, ") + std::to_string(c.data.size()) + " bytes";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size());
    std::string crlf;
    for (char ch : unbase64(sign(c.data, "version:0.1.6", c.legacy))) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    auto sig = parse_minisign_signature(base64(crlf));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->trusted_comment, "version:0.1.6");
    MinisignPrehash hash;
    hash.update(bytes);
    const auto digest = hash.finish();
    auto in_memory = verify_minisign(*key, *sig, bytes);
    EXPECT_TRUE(in_memory) << name << ": " << in_memory.error();
    auto from_file = verify_minisign_file(*key, *sig, root_ / "payload");
    EXPECT_TRUE(from_file) << name << ": " << from_file.error();
    // A digest can confirm only a prehashed signature. A legacy one was made over the bytes
    // themselves, so the same call must fail for it.
    EXPECT_EQ(verify_minisign_prehashed(*key, *sig, digest).has_value(), !c.legacy) << name;

    // Only the stored id changes, and the signature would still match the key. The shared error
    // text shows that each of the three ways compares ids.
    sig->key_id[0] ^= 1;
    for (const auto& r : {verify_minisign(*key, *sig, bytes), verify_minisign_file(*key, *sig, root_ / "payload"),
                          verify_minisign_prehashed(*key, *sig, digest)}) {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), "the signature was made with another key") << name;
    }
  }
}

// Each line of a key or signature file, and each field of its binary parts, is checked.
TEST_F(UpdaterTest, MalformedKeysAndSignaturesAreRefused) {
  const std::string key_text = unbase64(std::string(UPDATE_PUBLIC_KEY));
  const std::string sig_text = unbase64(sign("bytes", "version:0.1.6"));
  // A last line without a newline is kept, and a final newline adds no empty line. join() ends
  // each line with a newline, so a file that goes through both keeps its line count.
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
  };
  auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // The file with line `i` replaced by `f(line)`; for a base64 line, f sees and gives its bytes.
  auto edit = [&](const std::string& text, std::size_t i, auto f, bool binary) {
    auto lines = split(text);
    lines[i] = binary ? base64(f(unbase64(lines[i]))) : f(lines[i]);
    return join(lines);
  };
  // Takes the bytes by value and returns the changed copy, so the source text stays intact for the
  // next sample. at() throws if the position lies outside the decoded line.
  auto set = [](std::size_t at, char c) { return [at, c](std::string b) { return b.at(at) = c, b; }; };
  auto cut = [](std::string b) { return b.substr(0, b.size() - 1); };
  auto longer = [](std::string b) { return b + '\0'; };

  const auto key = parse_minisign_public_key(std::string(UPDATE_PUBLIC_KEY));
  ASSERT_TRUE(key) << key.error();
  const auto from_text = parse_minisign_public_key(key_text);  // the file's text itself, not its base64
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(from_text->key, key->key);
  EXPECT_EQ(from_text->key_id, key->key_id);
  ASSERT_TRUE(parse_minisign_signature(base64(sig_text)));

  // A key line holds 42 bytes: 2 of algorithm, 8 of key id and 32 of key, so 41 and 43 test both
  // sides. ED marks a prehashed signature and is not a key algorithm, although it differs from Ed
  // only by case.
  const std::vector<std::pair<std::string, std::string>> bad_keys = {
      {"one line", split(key_text)[0] + "\n"},
      {"no untrusted comment", edit(key_text, 0, [](std::string) { return std::string("comment: x"); }, false)},
      {"41 bytes", edit(key_text, 1, cut, true)},
      {"43 bytes", edit(key_text, 1, longer, true)},
      {"algorithm X", edit(key_text, 1, set(0, 'X'), true)},
      {"algorithm ED", edit(key_text, 1, set(1, 'D'), true)},
      {"a zero byte", key_text + std::string(1, '\0')},
  };
  for (const auto& [name, text] : bad_keys) EXPECT_FALSE(parse_minisign_public_key(base64(text))) << name;

  const std::vector<std::string> sig_lines = split(sig_text);
  ASSERT_EQ(sig_lines.size(), 4u);
  // The binary signature is 74 bytes and the global one, which covers the trusted comment, is 64,
  // each tried one byte short and one byte long. substr(17) drops "trusted comment: " and keeps
  // the rest, so only the label is wrong.
  const std::vector<std::pair<std::string, std::string>> bad_signatures = {
      {"three lines", join({sig_lines.begin(), sig_lines.begin() + 3})},
      {"no untrusted comment", edit(sig_text, 0, [](std::string) { return std::string("comment: x"); }, false)},
      {"no trusted comment", edit(sig_text, 2, [](std::string l) { return "trusted: " + l.substr(17); }, false)},
      {"73 bytes", edit(sig_text, 1, cut, true)},
      {"75 bytes", edit(sig_text, 1, longer, true)},
      {"algorithm X", edit(sig_text, 1, set(0, 'X'), true)},
      {"algorithm Ex", edit(sig_text, 1, set(1, 'x'), true)},
      {"global of 63 bytes", edit(sig_text, 3, cut, true)},
      {"global of 65 bytes", edit(sig_text, 3, longer, true)},
      {"global not base64", edit(sig_text, 3, [](std::string) { return std::string("%%%"); }, false)},
      {"a zero byte", sig_text + std::string(1, '\0')},
  };
  for (const auto& [name, text] : bad_signatures) EXPECT_FALSE(parse_minisign_signature(base64(text))) << name;
}

TEST(UpdateKey, BuiltInKeyIsAMinisignKey) {
  EXPECT_EQ(UPDATE_PUBLIC_KEY.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(UPDATE_PUBLIC_KEY));
  // Fields of the trusted comment are separated by tabs, and the first version field wins. The
  // label must begin the field, so xversion does not count.
  EXPECT_EQ(signed_version("a:1\tversion:0.1.6\tversion:9"), "0.1.6");
  EXPECT_EQ(signed_version("timestamp:1"), std::nullopt);
  EXPECT_EQ(signed_version("timestamp:1\txversion:0.1.6"), std::nullopt);
}

TEST(UpdateNotice, DueAtMostEvery120Seconds) {
  UpdateState state;
  int due = 0;
  UpdateHost host;
  host.emit = [&](std::string_view name, const std::string& payload) {
    EXPECT_EQ(name, "update_due");
    EXPECT_EQ(payload, "null");
    ++due;
  };
  // Times are built from the state's own starting point and not from the clock, so the limits are
  // exact. 119 seconds is too early and 120 is due; 200 is only 80 after that notice, and 240 is
  // due again.
  const auto start = state.last_due.value;
  update_due_tick(host, state, start + std::chrono::seconds(119));
  EXPECT_EQ(due, 0);
  update_due_tick(host, state, start + std::chrono::seconds(120));
  update_due_tick(host, state, start + std::chrono::seconds(200));
  EXPECT_EQ(due, 1);
  update_due_tick(host, state, start + std::chrono::seconds(240));
  EXPECT_EQ(due, 2);
}

}  // namespace
