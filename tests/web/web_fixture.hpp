// A data directory for web tests, with settings that keep every relay on a closed loopback port,
// pool entries and chain states to write into it, and a plain HTTP client over one connection.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/keys/address.hpp"
#include "node/keys/keys.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/common/pool_clock.hpp"
#include "node/common/store_file.hpp"
#include "node/pools/txpool.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {

class WebDataDirTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    auto s = std::make_shared<NodeSettings>(*node_settings());
    s->seeds = {"127.0.0.1:9"};
    s->seeds_given = true;
    s->bootstrap_peers.clear();
    install_node_settings(std::move(s));
  }
  void write_state(const ChainState& state) { ASSERT_TRUE(try_save_chain_state(state)); }
  void write_pool(const std::vector<MempoolTx>& pool) {
    std::string text;
    write_mempool_file_json(pool, text);
    write("zephyrium_mempool.json", text);
  }
};

inline MempoolTx pool_entry(std::string id, std::uint64_t fee, std::uint64_t size, std::int64_t timestamp) {
  MempoolTx e;
  e.tx_id = std::move(id);
  e.sender = "CV1-sender";
  e.receiver = "CV1-receiver";
  e.amount = 10;
  e.fee = fee;
  e.fee_rate = fee / (size == 0 ? 1 : size);
  e.size_bytes = size;
  e.timestamp = timestamp;
  return e;
}

// A pool entry the pool keeps when it reads its file: a transfer signed by a test account, stamped
// with the pool clock.
inline MempoolTx signed_entry(std::uint64_t fee) {
  static const FaucetKeys keys = *faucet_keys_from_seed("web fixture sender");
  auto tx = build_signed_transfer(keys.keys, keys.address,
                                  address_encode(crypto::Point::base_mul(crypto::random_scalar()), false), 10, fee);
  return transaction_to_mempool_tx(*tx);
}

// One connection, from 127.0.0.1 or the loopback address given (a host of its own); each
// exchange writes the bytes given and reads one answer (header and the body its Content-Length
// announces), or everything up to the close when `to_close`.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, const std::string& from = "127.0.0.1") : socket_(ioc_) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind({boost::asio::ip::make_address(from), 0});
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  std::string exchange(const std::string& request, bool head = false) {
    boost::asio::write(socket_, boost::asio::buffer(request));
    return read_answer(head);
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  std::string read_answer(bool head = false) {
    boost::system::error_code ec;
    for (;;) {
      auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t body = 0;
        auto cl = pending_.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) body = std::stoul(pending_.substr(cl + 16));
        if (head) body = 0;
        if (pending_.size() >= end + 4 + body) {
          std::string answer = pending_.substr(0, end + 4 + body);
          pending_.erase(0, end + 4 + body);
          return answer;
        }
      }
      char buf[65536];
      std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec) {
        std::string rest = std::move(pending_);
        pending_.clear();
        return rest;
      }
      pending_.append(buf, n);
    }
  }
  // True when the server closed the connection (read gives end of file or a reset).
  bool closed_by_server() {
    boost::system::error_code ec;
    char c;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return static_cast<bool>(ec);
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
};

inline std::string get(std::uint16_t port, const std::string& path, const std::string& method = "GET") {
  HttpClient c(port);
  return c.exchange(method + " " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", method == "HEAD");
}

inline std::string body_of(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

}  // namespace corvane::testing
