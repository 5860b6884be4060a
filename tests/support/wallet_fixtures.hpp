// The byte-level wallet-file fixtures of tests/wallet/fixtures/wallet_fixtures.tsv (made once by
// make_fixtures.py beside it, independently of our code): name, password, file bytes.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "node/crypto/hex.hpp"

namespace corvane::testing {

// Both fields hold bytes decoded from hex, so a password may contain tabs, newlines or non-ASCII
// bytes without disturbing the tab-separated table.
struct WalletFixture {
  std::string password;
  std::vector<std::uint8_t> file;
};

inline const std::map<std::string, WalletFixture>& wallet_fixtures() {
  // Built on the first call and shared afterwards; if the lambda throws, the static stays
  // uninitialised and the next call reads the file again.
  static const std::map<std::string, WalletFixture> table = [] {
    std::map<std::string, WalletFixture> t;
    std::ifstream in(std::filesystem::path(ZPHR_GOLDEN_DIR).parent_path() / "wallet" / "fixtures" /
                     "wallet_fixtures.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name, password, file;
      std::getline(fields, name, '\t');
      std::getline(fields, password, '\t');
      std::getline(fields, file, '\t');
      auto pw = crypto::from_hex_lower(password);
      auto bytes = crypto::from_hex_lower(file);
      if (!pw || !bytes) throw std::runtime_error("bad fixture line " + name);
      // A name that appears twice keeps its last line.
      t[name] = WalletFixture{std::string(pw->begin(), pw->end()), *bytes};
    }
    // A file that can't be opened makes the first getline fail, so the loop is skipped and the
    // empty table is the sign of it.
    if (t.empty()) throw std::runtime_error("wallet fixtures not found");
    return t;
  }();
  return table;
}

// An unknown name throws std::out_of_range.
inline const WalletFixture& wallet_fixture(const std::string& name) { return wallet_fixtures().at(name); }

}  // namespace corvane::testing
