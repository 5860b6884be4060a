// Staking positions of the terminal wallet's staking service, kept together for all wallets
// in zephyrium_stakes.json as one indented array.
#pragma once
#include <cstdint>
#include <string>

#include "node/json/record.hpp"

namespace corvane {

struct Stake {
  std::string address;
  std::uint64_t amount = 0;
  std::int64_t locked_since = 0;
  std::int64_t unlock_time = 0;
  std::uint64_t rewards = 0;
  bool active = false;
  bool operator==(const Stake&) const = default;
};

constexpr auto json_record(json::Tag<Stake>) {
  using json::field;
  return json::record("Stake", field("address", &Stake::address), field("amount", &Stake::amount),
                      field("locked_since", &Stake::locked_since), field("unlock_time", &Stake::unlock_time),
                      field("rewards", &Stake::rewards), field("active", &Stake::active));
}

}  // namespace corvane
