// The local web site's request bodies: the faucet claim posted to /api/faucet.
#pragma once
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

}  // namespace corvane
