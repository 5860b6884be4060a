// Runs the built node program as a child process with a clean environment, its output captured in
// files, and talks to it over the peer protocol on 127.0.0.1.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/records/messages.hpp"
#include "platform/random.hpp"
#include "tests/support/ephemeral_port.hpp"

namespace corvane::testing {

// The settings of a test node on 127.0.0.1 that reaches nothing past it: server mode, no web site,
// no port mapping, no relay, no DHT, one dead seed. `extra` adds settings or replaces these.
inline std::map<std::string, std::string> loopback_node_env(const std::filesystem::path& data_dir, std::uint16_t port,
                                                            const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> e = {{"ZEPHYRIUM_DATA_DIR", data_dir.string()},
                                          {"ZEPHYRIUM_SERVER", "1"},
                                          {"ZEPHYRIUM_P2P_PORT", std::to_string(port)},
                                          {"ZEPHYRIUM_WEB", "0"},
                                          {"ZEPHYRIUM_NO_UPNP", "1"},
                                          {"ZEPHYRIUM_DHT", "0"},
                                          {"ZEPHYRIUM_NOSTR", "0"},
                                          {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"}};
  for (auto& [k, v] : extra) e[k] = v;
  return e;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::filesystem::path fresh_dir(const std::string& tag) {
  auto d = std::filesystem::temp_directory_path() / ("zphr-" + tag + "-" + std::to_string(platform::random_u64()));
  std::filesystem::create_directories(d);
  return d;
}

// A port that was free a moment ago on every address of this machine. It is taken below the range
// the system hands out to outgoing connections: a port from that range can be taken as the local
// port of any client socket (of this test, or of another run at once) before the node binds it.
inline std::uint16_t free_port() {
  auto bound_and_closed = [](std::uint32_t address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t got = bind_port(fd, address, port);
    ::close(fd);
    return got;
  };
  int first_outgoing = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first_outgoing;
  constexpr int kLowest = 10000;
  for (int tries = 0; first_outgoing > kLowest + 1000 && tries < 200; ++tries) {
    const auto port = static_cast<std::uint16_t>(kLowest + platform::random_u64() % (first_outgoing - kLowest));
    if (bound_and_closed(INADDR_ANY, port)) return port;
  }
  // The last resort: a port the system picks, from the outgoing range.
  return bound_and_closed(INADDR_LOOPBACK, 0);
}

class NodeProcess {
 public:
  // `program` is the node program unless a test runs it through a script that ends in exec.
  // Standard input comes from `input` when given, else from /dev/null.
  NodeProcess(std::vector<std::string> args, std::map<std::string, std::string> env, std::filesystem::path workdir,
              std::string program = ZPHR_NODE_BIN, std::filesystem::path input = {})
      : out_(workdir / ("out-" + std::to_string(platform::random_u64()))), err_(out_.string() + ".err") {
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
    // The built-in relays are public: a node of a test that names no relay of its own has Nostr off.
    if (!env.count("ZEPHYRIUM_NOSTR") && !env.count("ZEPHYRIUM_NOSTR_RELAYS")) env["ZEPHYRIUM_NOSTR"] = "0";
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    args.insert(args.begin(), std::move(program));
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(workdir.c_str()) != 0) ::_exit(126);
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      int nul = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
      ::dup2(nul, 0);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& v : env_text) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~NodeProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  void kill_now() {
    ::kill(pid_, SIGKILL);
    wait_exit();
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// One request and its answer over a fresh connection, retried until the node listens. Without
// `await_answer` the message is written and the connection closed.
inline std::optional<NodeMessage> ask_node(std::uint16_t port, const NodeMessage& request,
                                           std::chrono::milliseconds patience = std::chrono::seconds(15),
                                           bool await_answer = true) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string body;
    write_node_message_json(request, body);
    std::uint32_t n = htonl(static_cast<std::uint32_t>(body.size()));
    std::string frame(reinterpret_cast<const char*>(&n), 4);
    frame += body;
    bool ok = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    auto read_all = [&](char* p, std::size_t len) {
      while (len > 0) {
        auto r = ::recv(fd, p, len, 0);
        if (r <= 0) return false;
        p += r;
        len -= static_cast<std::size_t>(r);
      }
      return true;
    };
    std::uint32_t len_be = 0;
    std::optional<NodeMessage> answer;
    if (!await_answer) {
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      return std::nullopt;
    }
    if (ok && read_all(reinterpret_cast<char*>(&len_be), 4)) {
      std::string reply(ntohl(len_be), '\0');
      if (read_all(reply.data(), reply.size()))
        if (auto m = read_node_message_json(reply)) answer = *m;
    }
    ::close(fd);
    return answer;
  }
  return std::nullopt;
}

// The node's Status, asked until `done` holds or the patience runs out; the last one seen.
template <class Pred>
std::optional<messages::Status> status_until(std::uint16_t port, Pred done,
                                             std::chrono::milliseconds patience = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + patience;
  std::optional<messages::Status> last;
  do {
    auto m = ask_node(port, NodeMessage{NodeMessage::GetStatus{}});
    if (m)
      if (auto* s = std::get_if<NodeMessage::Status>(&m->value)) last = *s;
    if (last && done(*last)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return last;
}

}  // namespace corvane::testing
