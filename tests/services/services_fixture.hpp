// Shared set-up of the service tests: a fresh data directory, a fixed clock, and a dialog fed
// from typed lines whose screens are collected.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "node/services/service_file.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {

inline constexpr std::int64_t kServiceNow = 1'800'000'000;
inline constexpr std::int64_t kDay = 86'400;

class ServiceTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    service_testing::set_now(kServiceNow);
  }
  void TearDown() override {
    service_testing::set_now(std::nullopt);
    DataDirTest::TearDown();
  }

  // Runs `dialog` with the given answers, one per line; answers what it printed.
  template <class Fn>
  std::string session(const std::string& answers, Fn&& dialog) {
    std::istringstream in(answers);
    std::ostringstream out;
    MenuConsole io(in, out);
    dialog(io);
    return out.str();
  }

  // The files of the data directory whose name starts with `prefix`.
  std::vector<std::string> files_starting(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

inline bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

}  // namespace corvane::testing
