// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: routes by path answer with a
// status, a body, optional extra headers, no length (the connection closes after the body), a
// slow body or a redirect. With tls it serves a self-signed certificate, which clients must refuse.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ephemeral_port.hpp"

namespace app_testing {

// A default Route is an empty 200 answer, which handle starts from before it looks up the path.
// The constructor with arguments lets a test write Route{200, body} and leave the rest at their
// defaults.
struct Route {
  Route() = default;
  Route(int s, std::string b, bool nl = false, int delay = 0, std::string loc = {})
      : status(s), body(std::move(b)), no_length(nl), chunk_delay_ms(delay), location(std::move(loc)) {}
  int status = 200;
  std::string body;
  bool no_length = false;
  int chunk_delay_ms = 0;  // the body in 8 pieces with this pause between them
  std::string location;    // for 3xx
};

// One background thread accepts connections and answers them one after the other, a single request
// each, so a slow body holds up the next client. The test's thread and the server's share routes_,
// hits_ and last_accept_, and touch them only under mutex_.
class LoopbackHttp {
 public:
  // The thread starts last: by then the port is known, the socket listens and the certificate is
  // in place, so url() can be used as soon as the constructor returns.
  explicit LoopbackHttp(bool tls = false) : tls_(tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    port_ = corvane::testing::bind_ephemeral(fd_, INADDR_LOOPBACK);
    ::listen(fd_, 16);
    if (tls_) make_tls();
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes before the close and the free because serve still uses fd_ and ctx_. It waits
  // for an answer in progress, then up to one 50 ms poll.
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A path that was never requested gives 0, because operator[] adds a zero entry; that is also
  // why this method is not const.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  std::string last_accept() {
    std::lock_guard lock(mutex_);
    return last_accept_;
  }

 private:
  // Subject and issuer are the same name and the key signs its own certificate, which is valid for
  // 3600 seconds from now. The context holds its own references, so key and certificate are
  // released here.
  void make_tls() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout brings the loop back to stop_ every 50 ms; a plain accept could block the
      // destructor's join for good.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) <= 0) {
        SSL_free(ssl);
        return;
      }
    }
    auto recv_some = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(c, buf, n, 0)); };
    auto send_all = [&](std::string_view s) {
      std::size_t at = 0;
      while (at < s.size()) {
        // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
        // that hung up into an error return instead of a SIGPIPE that would end the test program.
        int n = ssl ? SSL_write(ssl, s.data() + at, static_cast<int>(s.size() - at))
                    : static_cast<int>(::send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL));
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
      }
      return true;
    };
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the headers; a request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = recv_some(buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (ssl) SSL_free(ssl), ssl = nullptr;  // only the handshake matters for TLS clients here
    // A TLS client gets no HTTP answer, and its request is not counted in hits_.
    if (tls_) return;
    auto sp1 = request.find(' ');
    auto sp2 = request.find(' ', sp1 + 1);
    // "GET /f HTTP/1.1" has its spaces at 3 and 6, so this takes 2 characters from 4: "/f". A
    // query string stays part of the path.
    std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    {
      std::lock_guard lock(mutex_);
      ++hits_[path];
      auto a = request.find("\r\nAccept: ");
      // 10 is the length of the line break plus "Accept: ". The search for the end starts at a + 2
      // to step over that first line break.
      if (a != std::string::npos) last_accept_ = request.substr(a + 10, request.find("\r\n", a + 2) - a - 10);
      auto it = routes_.find(path);
      if (it == routes_.end()) {
        r.status = 404;
        r.body = "absent";
      } else {
        // Copied, so that the lock is not held during a slow send.
        r = it->second;
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.no_length && r.status != 204) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    head += "\r\n";
    if (!send_all(head)) return;
    if (r.status == 204) return;
    if (r.chunk_delay_ms == 0) {
      send_all(r.body);
      return;
    }
    // Rounding up past an eighth gives at most 8 pieces and never a step of zero: 800 bytes go out
    // as seven pieces of 101 and one of 93, and 5 bytes as five pieces of 1.
    const std::size_t piece = r.body.size() / 8 + 1;
    for (std::size_t at = 0; at < r.body.size(); at += piece) {
      if (!send_all(std::string_view(r.body).substr(at, piece))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(r.chunk_delay_ms));
    }
  }

  bool tls_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::string last_accept_;
};

}  // namespace app_testing
