// The terminal wallet's service entries, plugged into the menu table: A swap, K staking,
// L governance, M masternodes, O MimbleWimble, P portfolio, R confidential.
#pragma once
#include <utility>
#include <vector>

#include "node/program/wallet_menu.hpp"

namespace corvane {

std::vector<std::pair<char, MenuAction>> service_menu_entries();

}  // namespace corvane
