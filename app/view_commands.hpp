// What the view, mining and send commands share: the texts of their refusals and the explorer's
// limit rule.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbo {

inline constexpr std::string_view kNoWalletOpen = "Aucun wallet déverrouillé.";
inline constexpr std::string_view kMiningBusy = "Minage déjà en cours.";
inline constexpr std::uint64_t kExplorerDefaultBlocks = 300;
inline constexpr std::uint64_t kExplorerMaxBlocks = 5000;

// The number of recent blocks the explorer asks for: 300 when not given, else at most 5,000.
std::uint64_t explorer_block_count(std::optional<std::uint64_t> limit);

}  // namespace nimbo
