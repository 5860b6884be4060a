// Staking and masternodes of the terminal wallet: book-keeping of the wallet alone, in
// zephyrium_stakes.json and zephyrium_masternodes.json (all owners together). A stake or a
// collateral leaves only the balance held in memory; no transaction is built and nothing reaches
// the network. Rewards accrue from the clock at 12 % a year.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "node/records/masternode.hpp"
#include "node/records/staking.hpp"
#include "node/services/service_file.hpp"

namespace corvane {

inline constexpr std::uint64_t STAKE_MINIMUM = 100;
inline constexpr std::uint64_t STAKE_APY = 12;
inline constexpr std::int64_t STAKE_LOCK_SECONDS = 2'592'000;
inline constexpr double STAKE_DAILY_RATE = 12.0 / 36'500.0;
inline constexpr std::uint64_t MASTERNODE_COLLATERAL = 1'000;
inline constexpr std::uint64_t MASTERNODE_REWARD_SHARE = 60;

std::filesystem::path stakes_path();
std::filesystem::path masternodes_path();

// A missing, unreadable or unparsable file is an empty list.
std::vector<Stake> load_stakes();
std::vector<Masternode> load_masternodes();
// Answer the path an unparsable old file was kept under, if any; a failed write is ignored.
std::optional<std::filesystem::path> save_stakes(const std::vector<Stake>& stakes);
std::optional<std::filesystem::path> save_masternodes(const std::vector<Masternode>& nodes);

// What the owner's active stakes and active masternode collateral hold out of its spendable
// balance, read from both files.
std::uint64_t locked_in_services(const std::string& address);

// What the stake has earned since it was locked, at `now`.
std::uint64_t stake_accrual(const Stake& stake, std::int64_t now);
// What is still to pay: the accrual less what claims have already paid (kept in `rewards`).
std::uint64_t stake_unpaid(const Stake& stake, std::int64_t now);

bool stake_create(std::ostream& out, std::vector<Stake>& stakes, const std::string& address,
                  std::uint64_t amount, std::uint64_t& balance);
std::uint64_t stake_claim_rewards(std::ostream& out, std::vector<Stake>& stakes, const std::string& address,
                                  std::uint64_t& balance);
bool stake_withdraw(std::ostream& out, std::vector<Stake>& stakes, const std::string& address,
                    std::uint64_t& balance);
void stake_info(std::ostream& out, const Stake& stake);

bool masternode_register(std::ostream& out, std::vector<Masternode>& nodes, const std::string& owner,
                         const std::string& network_address, std::uint64_t& balance);
bool masternode_deactivate(std::ostream& out, std::vector<Masternode>& nodes, const std::string& owner,
                           std::uint64_t& balance);
void masternode_list(std::ostream& out, const std::vector<Masternode>& nodes);

// Menu entries K and M, on the wallet's address and its balance held in memory.
void run_staking_entry(MenuConsole& io, const std::string& address, std::uint64_t& balance);
void run_masternode_entry(MenuConsole& io, const std::string& address, std::uint64_t& balance);

}  // namespace corvane
