// The local web site's faucet records: the claim posted to /api/faucet and the answer to it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "node/json/record.hpp"

namespace corvane {

// Only ever read, from the client's request body.
struct FaucetRequest {
  std::string address;
  bool operator==(const FaucetRequest&) const = default;
};

constexpr auto json_record(json::Tag<FaucetRequest>) {
  return json::record("FaucetRequest", json::field("address", &FaucetRequest::address));
}

// Written in this order; `tx_id` and `amount` are null on a failure.
struct FaucetReply {
  bool success = false;
  std::string message;
  std::optional<std::string> tx_id;
  std::optional<std::uint64_t> amount;
  bool operator==(const FaucetReply&) const = default;
};

constexpr auto json_record(json::Tag<FaucetReply>) {
  return json::record("FaucetReply", json::field("success", &FaucetReply::success),
                      json::field("message", &FaucetReply::message),
                      json::field("tx_id", &FaucetReply::tx_id).optional(),
                      json::field("amount", &FaucetReply::amount).optional());
}

}  // namespace corvane
