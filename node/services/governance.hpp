// Governance of the terminal wallet: proposals and votes kept by the wallet alone in
// zephyrium_governance.json, three built-in proposals while no file exists, and the dialog of
// menu entry L (list with tallies, vote, create). A vote weighs the wallet's balance; no coin moves.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/records/governance.hpp"
#include "node/services/service_file.hpp"

namespace corvane {

inline constexpr std::int64_t PROPOSAL_LIFETIME = 604'800;
inline constexpr std::uint64_t PROPOSAL_MINIMUM_BALANCE = 100;
inline constexpr std::uint64_t VOTE_MINIMUM_BALANCE = 10;

std::filesystem::path governance_path();
Proposal new_proposal(std::uint64_t id, std::string title, std::string description, std::string proposer,
                      std::string category);
std::vector<Proposal> default_proposals();
// The file's proposals; the built-in ones when it is missing, unreadable or unparsable.
std::vector<Proposal> load_governance();
// Answers the path an unparsable old file was kept under, if any; a failed write is ignored.
std::optional<std::filesystem::path> save_governance(const std::vector<Proposal>& proposals);

// Menu entry L, on the wallet's address and its balance held in memory.
void run_governance_entry(MenuConsole& io, const std::string& address, std::uint64_t balance);

}  // namespace corvane
