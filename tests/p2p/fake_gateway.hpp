// A tiny Internet gateway on 127.0.0.1 for the port-mapping tests: it serves a root device
// description and answers the WANIPConnection actions (AddPortMapping, AddAnyPortMapping,
// GetExternalIPAddress) with success or a UPnP fault, and records every action it was asked.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {

// error 0 answers success; any other value is the UPnP error code of a fault.
struct GatewayAnswer {
  int error = 0;
  std::string value;  // the reserved port of AddAnyPortMapping, the address of GetExternalIPAddress
};

// By default each action succeeds, so a test sets just the answers it wants to change. The
// external address comes from a range reserved for documentation.
struct GatewayConfig {
  GatewayAnswer add_port;
  GatewayAnswer add_any{0, "40123"};
  GatewayAnswer external_ip{0, "203.0.113.7"};
  bool hold_description = false;  // keep the description back until release()
};

// One background thread accepts connections and serves them one after another, while the test
// thread inspects the results through the public methods. A held description therefore also delays
// any other request until release().
class FakeGateway {
 public:
  using Answer = GatewayAnswer;
  using Config = GatewayConfig;
  struct Request {
    std::string action;
    // Argument values by element name, for example NewExternalPort; a name that occurs twice keeps
    // its last value.
    std::map<std::string, std::string> args;
  };

  explicit FakeGateway(Config config = {}) : config_(std::move(config)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back below. Tests
    // can then run side by side without agreeing on a number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("fake gateway: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens and all members exist, including those
    // declared after thread_. A client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeGateway() {
    // Set before release(), so that a handler woken from a held description sees it and leaves
    // without answering. Without the release, join() would wait forever on that handler. The
    // socket is closed last, once the thread no longer polls it.
    stop_ = true;
    release();
    thread_.join();
    ::close(fd_);
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::string root_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml"; }
  // Stays in force once called: later description requests are not held either.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Returns a copy, since the server thread may append while the caller reads.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count(std::string_view action) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& r : requests_) n += r.action == action;
    return n;
  }
  // Turns true before the hold begins, so a test can wait for it and then act while the
  // description is still kept back.
  bool description_asked() const { return description_asked_; }

 private:
  // Shared by the description and the action responses, so the service type advertised and the
  // namespace answered stay the same.
  static constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop notice stop_; a bare accept would block until the next
      // client.
      if (::poll(&p, 1, 20) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // A client that connects and sends nothing makes recv fail after 2 seconds, so it cannot
      // hold the only server thread for good.
      timeval tv{2, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      handle(conn);
      ::shutdown(conn, SHUT_RDWR);
      ::close(conn);
    }
  }

  // Finds a header whatever its case. The search runs on a lowered copy, but the value is cut from
  // the original text, because action names are compared with their case. The leading line break
  // in the search keeps a name from matching inside another header's value. A missing header gives
  // an empty string.
  static std::string header(const std::string& head, std::string name) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // Skips the line break, the name and the colon: for Content-Length 2 + 14 + 1 = 17 characters.
    auto start = at + 2 + name.size() + 1;
    // The last header has no line break after it, as the head was cut there. The search then gives
    // npos, and substr stops at the end of the text. Quotes are stripped below because SOAPAction
    // values are usually quoted.
    auto end = head.find("\r\n", start);
    std::string v = head.substr(start, end - start);
    while (!v.empty() && (v.front() == ' ' || v.front() == '"')) v.erase(v.begin());
    while (!v.empty() && (v.back() == ' ' || v.back() == '"')) v.pop_back();
    return v;
  }

  // Reads one request, headers first and then as many body bytes as Content-Length states. A GET
  // is a request for the description; anything else is treated as a SOAP action, whatever its
  // path.
  void handle(int conn) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Searches all the data received so far, so a blank line split over two reads is still found.
    // Body bytes that arrive with the headers stay in data.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      // A closed connection, an error or the receive timeout ends the request without a reply.
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    std::size_t length = 0;
    if (auto cl = header(head, "Content-Length"); !cl.empty()) length = std::stoul(cl);
    // The 4 is the blank-line separator. Without a Content-Length the length is 0 and the loop
    // does not run.
    while (data.size() < head_end + 4 + length) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string body = data.substr(head_end + 4, length);

    if (head.starts_with("GET ")) {
      if (head.find(" /rootDesc.xml ") == std::string::npos) return reply(conn, 404, "");
      description_asked_ = true;
      {
        std::unique_lock lock(mutex_);
        // Passes at once unless the description is held. The lock ends with this block, so the
        // reply is not sent while holding the mutex.
        cv_.wait(lock, [&] { return !config_.hold_description || released_; });
      }
      if (stop_) return;
      return reply(conn, 200, description());
    }
    std::string soap_action = header(head, "SOAPAction");
    // Keeps what follows the '#', such as AddPortMapping. Without one, npos + 1 wraps to 0 and the
    // whole value is used.
    std::string action = soap_action.substr(soap_action.find('#') + 1);
    Request request{action, {}};
    // Never destroyed: a gateway kept for the whole run may still answer while the process exits.
    static const auto* arg = new std::regex("<(New[A-Za-z]+)>([^<]*)</New[A-Za-z]+>");
    // Group 1 is the element name and group 2 its text, which may be empty. XML entities are left
    // as they are.
    for (auto it = std::sregex_iterator(body.begin(), body.end(), *arg); it != std::sregex_iterator(); ++it)
      request.args[(*it)[1]] = (*it)[2];
    Answer answer{401, ""};  // Invalid Action
    {
      // Recorded before the reply is sent, so once a client has its answer, count() already
      // includes the request. Unknown actions are recorded too.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (action == "AddPortMapping") answer = config_.add_port;
      if (action == "AddAnyPortMapping") answer = config_.add_any;
      if (action == "GetExternalIPAddress") answer = config_.external_ip;
    }
    // UPnP reports a refused action as HTTP 500 with the error code in a SOAP fault.
    if (answer.error != 0) return reply(conn, 500, fault(answer.error));
    std::string out;
    // AddPortMapping returns no values, so its response element stays empty.
    if (action == "AddAnyPortMapping") out = "<NewReservedPort>" + answer.value + "</NewReservedPort>";
    if (action == "GetExternalIPAddress") out = "<NewExternalIPAddress>" + answer.value + "</NewExternalIPAddress>";
    reply(conn, 200,
          envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" + out + "</u:" + action + "Response>"));
  }

  static std::string envelope(const std::string& inner) {
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>\r\n";
  }
  static std::string fault(int code) {
    return envelope(
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        std::to_string(code) + "</errorCode><errorDescription>refused</errorDescription></UPnPError></detail></s:Fault>");
  }
  // Nests the connection device inside the WAN device inside the root, the layout a client walks
  // to find the service. The control URLs are relative, so the client resolves them against the
  // address it fetched this from.
  static std::string description() {
    return std::string(
               "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
               "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
               "<friendlyName>test gateway</friendlyName><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
               "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
               "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
               "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
               "<serviceList><service><serviceType>") +
           kService +
           "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
           "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
           "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList></device></deviceList>"
           "</device></deviceList></device></root>\r\n";
  }
  // Announces that the connection closes, because serve() shuts it after one request. A status
  // other than 200 or 404 gets the text of a 500.
  static void reply(int conn, int status, const std::string& body) {
    std::string text = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + text +
                      "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // One send may take part of the text, hence the loop. MSG_NOSIGNAL turns a client that has
      // already gone into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(conn, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Config config_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Atomic because they are read without the mutex, which guards released_ and requests_.
  std::atomic<bool> stop_{false};
  std::atomic<bool> description_asked_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Request> requests_;
};

}  // namespace corvane::testing
