// A fresh data directory for each chain test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/random.hpp"

namespace corvane::testing {

// Points ZEPHYRIUM_DATA_DIR at a new empty folder for the test's lifetime.
class DataDirTest : public ::testing::Test {
protected:
    // Google Test builds the fixture, derived members included, before it calls this, so the
    // constructors of those members run while the variable does not yet point at the folder.
    void SetUp() override {
        std::uint64_t r = platform::random_u64();
        dir_ = std::filesystem::temp_directory_path() / ("zphr-chain-" + std::to_string(r));
        std::filesystem::create_directories(dir_);
        ::setenv("ZEPHYRIUM_DATA_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZEPHYRIUM_DATA_DIR");
        // With the error_code overload a failed removal does not throw out of TearDown, so
        // leftovers do not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    // A missing file reads as an empty string, just like an empty one.
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Replaces earlier content; the stream closes on return, so a following read() sees the text.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::path dir_;
};

}  // namespace corvane::testing

