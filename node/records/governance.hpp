// Governance proposals and the votes cast on them, kept in zephyrium_governance.json as one
// indented array of proposals.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "node/json/record.hpp"

namespace corvane {

// An enumerator's number does not reach the file: the name table below decides the text, so the
// order here can change freely.
enum class ProposalStatus { Active, Passed, Rejected, Expired };
enum class VoteChoice { Yes, No, Abstain };

// Each status is paired with its text explicitly, so a new enumerator needs its own pair here
// before it can be stored. Changing a text breaks files already written with the old one.
constexpr auto json_enum(json::Tag<ProposalStatus>) {
  using json::name;
  return json::unit_enum("ProposalStatus", name("Active", ProposalStatus::Active),
                         name("Passed", ProposalStatus::Passed), name("Rejected", ProposalStatus::Rejected),
                         name("Expired", ProposalStatus::Expired));
}
constexpr auto json_enum(json::Tag<VoteChoice>) {
  using json::name;
  return json::unit_enum("VoteChoice", name("Yes", VoteChoice::Yes), name("No", VoteChoice::No),
                         name("Abstain", VoteChoice::Abstain));
}

struct Vote {
  std::string voter;
  VoteChoice choice = VoteChoice::Yes;
  std::uint64_t weight = 0;  // the voter's balance when the vote was cast
  std::int64_t time = 0;
  bool operator==(const Vote&) const = default;
};

// Vote::choice starts as Yes in memory, yet no field here is marked defaulted, so that initial
// value is not declared as a fallback for a vote whose text lacks a choice.
constexpr auto json_record(json::Tag<Vote>) {
  using json::field;
  return json::record("Vote", field("voter", &Vote::voter), field("choice", &Vote::choice),
                      field("weight", &Vote::weight), field("time", &Vote::time));
}

struct Proposal {
  std::uint64_t id = 0;
  std::string title;
  std::string description;
  std::string proposer;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::vector<Vote> votes;  // in the order cast
  // Plain stored data: nothing in the record derives it from expires_at or from the votes, so code
  // that closes a proposal has to set it.
  ProposalStatus status = ProposalStatus::Active;
  std::string category;
  bool operator==(const Proposal&) const = default;
};

// Votes nest through Vote's json_record and the status through its name table, so a key changed in
// either place also changes the proposals file.
constexpr auto json_record(json::Tag<Proposal>) {
  using json::field;
  return json::record("Proposal", field("id", &Proposal::id), field("title", &Proposal::title),
                      field("description", &Proposal::description), field("proposer", &Proposal::proposer),
                      field("created_at", &Proposal::created_at), field("expires_at", &Proposal::expires_at),
                      field("votes", &Proposal::votes), field("status", &Proposal::status),
                      field("category", &Proposal::category));
}

}  // namespace corvane
