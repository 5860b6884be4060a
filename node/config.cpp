/*
 * Works out from the environment where the data files lie and whether debugging is on. Nothing is
 * cached, so each call reads its variable again. The chain and block paths both build on data_dir,
 * and no folder is created or checked here.
 */
#include "node/config.hpp"

#include <cstdlib>
#include <string_view>

namespace corvane {

namespace {
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

std::filesystem::path data_dir() {
    const char* v = std::getenv("ZEPHYRIUM_DATA_DIR");
    if (v != nullptr) return std::filesystem::path(v);
    return std::filesystem::path("./data");
}

std::filesystem::path chain_state_path() { return data_dir() / "zephyrium_chain.json"; }
std::filesystem::path blocks_file_path() { return data_dir() / "zephyrium_blocks.json"; }

bool debug_enabled() {
    const char* v = std::getenv("ZEPHYRIUM_DEBUG");
    if (v == nullptr) return false;
    std::string_view s(v);
    // Case is ignored for ASCII letters, so "TRUE" and "Yes" count; other values, such as "on",
    // leave it off.
    return ascii_iequals(s, "1") || ascii_iequals(s, "yes") || ascii_iequals(s, "true");
}

}  // namespace corvane
