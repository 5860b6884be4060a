// A real Nostr relay (tests/integration/nostr_relay, installed by scripts/relay-deps) run by node.js
// on 127.0.0.1, over ws:// or wss:// with certificates made by openssl for the test, and the
// independent event checker beside it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/node_process.hpp"
#include "tests/p2p/net_harness.hpp"

namespace corvane::testing {

inline std::filesystem::path nostr_relay_dir() {
  return std::filesystem::path(ZPHR_GOLDEN_DIR).parent_path() / "integration" / "nostr_relay";
}
inline const char* NODE_JS = "/usr/bin/node";

inline bool relay_deps_present() { return std::filesystem::exists(nostr_relay_dir() / "node_modules" / "ws"); }

struct TlsFiles {
  std::filesystem::path cert, key;
};

// A test CA, and server certificates for 127.0.0.1: one it signed, one it signed for another
// host name, and one signed by nobody the client trusts.
struct TestCertificates {
  std::filesystem::path ca;
  TlsFiles good, wrong_host, self_signed;
  // The directory must exist already, and its path may hold no single quote because the script
  // wraps it in them.
  explicit TestCertificates(const std::filesystem::path& dir) {
    ca = dir / "ca.pem";
    good = {dir / "good.pem", dir / "good.key"};
    wrong_host = {dir / "other.pem", dir / "other.key"};
    self_signed = {dir / "self.pem", dir / "self.key"};
    const std::string d = dir.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // With set -e the first failing openssl call ends the script with a non-zero status. sign
    // takes file stem, common name and subjectAltName: "sign other relay.example
    // DNS:relay.example" yields other.pem, whose chain is good but whose name does not match
    // 127.0.0.1.
    std::string script = "set -e; cd '" + d + "'; exec 2>openssl.log\n" +
                         "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=ZephyriumTestCA\n" +
                         "sign() { openssl req " + ec + " -keyout $1.key -out $1.csr -subj /CN=$2 >/dev/null\n" +
                         "  printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\n' \"$3\" > $1.ext\n" +
                         "  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem -days 2 "
                         "-extfile $1.ext; }\n" +
                         "sign good 127.0.0.1 IP:127.0.0.1\n" + "sign other relay.example DNS:relay.example\n" +
                         "openssl req -x509 " + ec +
                         " -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before sh reads it.
    std::ofstream(dir / "certs.sh") << script;
    ok = std::system(("sh '" + (dir / "certs.sh").string() + "' >/dev/null").c_str()) == 0;
  }
  // The paths are filled in even when openssl fails, so check this before using them.
  bool ok = false;
};

class LocalRelay {
 public:
  LocalRelay(std::filesystem::path work, std::optional<TlsFiles> tls = std::nullopt, std::uint16_t port = 0,
             std::vector<std::string> options = {})
      : work_(std::move(work)), tls_(std::move(tls)), port_(port == 0 ? free_port() : port), options_(std::move(options)) {
    start();
  }
  // Port, options and certificate are kept, so a start after stop() serves the same URL. Stop a
  // running relay first: the new process is created before the old one is released, while the port
  // is still taken.
  void start() {
    std::vector<std::string> args = {(nostr_relay_dir() / "relay.mjs").string(), "--port", std::to_string(port_)};
    args.insert(args.end(), options_.begin(), options_.end());
    if (tls_) {
      args.insert(args.end(), {"--cert", tls_->cert.string(), "--key", tls_->key.string()});
    }
    process_ = std::make_unique<NodeProcess>(args, std::map<std::string, std::string>{}, work_, NODE_JS);
    // A relay that stays silent for 20 seconds leaves ready_ false and throws nothing; log() then
    // holds what node printed.
    ready_ = eventually([&] { return process_->out().find("READY") != std::string::npos; }, std::chrono::seconds(20));
  }
  // Needs a started process. Its output goes with it, so log() is empty afterwards, while ready_
  // keeps the result of the last start.
  void stop() {
    process_->kill_now();
    process_.reset();
  }
  bool ready() const { return ready_; }
  std::string url() const { return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  std::string log() const { return process_ ? process_->out() + process_->err() : std::string(); }

 private:
  std::filesystem::path work_;
  std::optional<TlsFiles> tls_;
  std::uint16_t port_;
  std::vector<std::string> options_;  // relay.mjs options beside the port and certificate
  std::unique_ptr<NodeProcess> process_;
  bool ready_ = false;
};

// nostr-tools' verifyEvent and getPow over every line of the file; the checker's output.
inline std::pair<int, std::string> verify_with_nostr_tools(const std::filesystem::path& events, unsigned difficulty) {
  const auto out = events.string() + ".out";
  const std::string cmd = std::string(NODE_JS) + " '" + (nostr_relay_dir() / "verify.mjs").string() + "' '" +
                          events.string() + "' " + std::to_string(difficulty) + " >'" + out + "' 2>&1";
  const int status = std::system(cmd.c_str());
  // A checker ended by a signal has no exit code and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

}  // namespace corvane::testing
