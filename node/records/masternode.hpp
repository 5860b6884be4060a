// Masternode registrations of the terminal wallet, kept together for all wallets in
// zephyrium_masternodes.json as one indented array.
#pragma once
#include <cstdint>
#include <string>

#include "node/json/record.hpp"

namespace corvane {

enum class MasternodeStatus { Active, Inactive, Waiting };

// The stored text comes from these pairs, not from the enumerators' order, so a new status needs a
// pair of its own.
constexpr auto json_enum(json::Tag<MasternodeStatus>) {
  using json::name;
  return json::unit_enum("MasternodeStatus", name("Active", MasternodeStatus::Active),
                         name("Inactive", MasternodeStatus::Inactive),
                         name("Waiting", MasternodeStatus::Waiting));
}

struct Masternode {
  std::string id;  // "mn_" and 16 lowercase hex digits
  std::string owner;
  std::string address;
  std::uint64_t collateral = 0;
  std::int64_t started_at = 0;
  std::int64_t last_reward = 0;
  std::uint64_t total_earned = 0;
  // A fresh record counts as Active even though Waiting exists; code that registers a node in
  // another state has to set it explicitly.
  MasternodeStatus status = MasternodeStatus::Active;
  bool operator==(const Masternode&) const = default;
};

// Keys are separate from member names: a member can be renamed without touching stored files, but
// a changed key no longer matches the arrays already written. None of the fields is marked
// defaulted.
constexpr auto json_record(json::Tag<Masternode>) {
  using json::field;
  return json::record("Masternode", field("id", &Masternode::id), field("owner", &Masternode::owner),
                      field("address", &Masternode::address), field("collateral", &Masternode::collateral),
                      field("started_at", &Masternode::started_at),
                      field("last_reward", &Masternode::last_reward),
                      field("total_earned", &Masternode::total_earned), field("status", &Masternode::status));
}

}  // namespace corvane
