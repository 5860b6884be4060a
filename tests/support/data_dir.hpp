// A fresh data directory for each chain test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "node/chain/state_checkpoint.hpp"
#include "node/common/settings.hpp"
#include "platform/random.hpp"

namespace corvane::testing {

// Installs settings whose data directory is a new empty folder, for the test's lifetime. The
// environment is left alone: tasks of earlier tests may still be reading settings on other threads.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint64_t r = platform::random_u64();
        dir_ = std::filesystem::temp_directory_path() / ("zphr-chain-" + std::to_string(r));
        std::filesystem::create_directories(dir_);
        auto settings = std::make_shared<NodeSettings>(read_node_settings(process_env(), {}));
        settings->data_dir = dir_;
        previous_ = install_node_settings(std::move(settings));
    }
    void TearDown() override {
        flush_state_checkpoints();  // a checkpoint still due is written before its folder goes
        install_node_settings(std::move(previous_));
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::path dir_;
    std::shared_ptr<const NodeSettings> previous_;
};

}  // namespace corvane::testing

