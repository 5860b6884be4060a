// A fresh folder per test and small file helpers for the store tests.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six trailing X characters and rewrites them in place, so the template is a
    // mutable string, and dir_ takes it only once the folder exists.
    std::string templ = (fs::temp_directory_path() / "zphr-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // With an error_code, a failed removal is dropped instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    // lstat looks at a symbolic link itself, not at its target. The failure value 0xFFFF lies
    // above the 07777 mask, so it cannot equal a real mode.
    if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
  }
  // Names directly inside `folder`.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};
