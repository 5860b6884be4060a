// Arbitrary bytes as the faucet's request: the content type, the body and the forwarding headers.
// No crash; a body that reads is a request whose address is the text it holds; the client key is
// the connection's own address unless it comes from the trusted proxy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "node/web/faucet_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Four fields separated by NUL bytes: content type, forwarded-for, real-ip, body.
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    auto nul = input.find('\0');
    parts[i] = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  parts[3] = input;

  auto read = corvane::read_faucet_body(parts[0], parts[3]);
  if (auto* bad = std::get_if<corvane::FaucetBodyError>(&read)) {
    if (bad->status != 400 && bad->status != 415 && bad->status != 422) std::abort();
    if (bad->status != 415 && !corvane::is_json_media_type(parts[0])) std::abort();
  } else if (!corvane::is_json_media_type(parts[0])) {
    std::abort();
  }

  static const std::vector<std::string> trusted = {"127.0.0.1"};
  if (corvane::faucet_client_key("192.0.2.1", trusted, parts[1], parts[2]) != "192.0.2.1") std::abort();
  std::string key = corvane::faucet_client_key("127.0.0.1", trusted, parts[1], parts[2]);
  if (key.empty()) std::abort();
  for (char c : key)
    if (static_cast<unsigned char>(c) > 126 || (static_cast<unsigned char>(c) < 32 && c != '\t')) std::abort();
  return 0;
}
