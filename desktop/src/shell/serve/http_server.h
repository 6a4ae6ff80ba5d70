// A small HTTP/1.1 server for the loopback bridge: one request per connection,
// a bounded number of connections (each on its own thread), deadlines for the
// headers and the body, and a say on every request from its headers alone,
// before any byte of its body is read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmorant::serve {

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // decoded path, no query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const;
};

// A connection kept open for server-sent events: write returns false once the
// peer has gone (or stopped reading for longer than the write time-out).
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  bool write(const std::string& bytes);
  // True once the peer has closed its side (a page that went away).
  bool gone() const;

 private:
  int fd_;
};

struct Response {
  Response() = default;
  Response(int status_code, std::string type, std::map<std::string, std::string> extra = {}, std::string text = {})
      : status(status_code), content_type(std::move(type)), headers(std::move(extra)), body(std::move(text)) {}

  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::map<std::string, std::string> headers;
  std::string body;
  // When set, the status line and headers are sent without a length and the
  // connection is handed to it until it returns.
  std::function<void(Stream&)> stream;
};

struct Handler {
  // Sees the request line and headers only: a refusal, or nothing when the
  // body may be read and the request answered.
  std::function<std::optional<Response>(const Request&)> admit;
  std::function<Response(const Request&)> respond;
};

struct Limits {
  size_t connections = 64;  // requests being read or answered at once; more wait to be accepted
  size_t streams = 32;      // event streams open at once; more are answered 503
  std::chrono::milliseconds header_time{10'000};  // from accept to the end of the headers
  std::chrono::milliseconds body_time{30'000};    // for the whole body
  std::chrono::milliseconds write_time{10'000};   // for each write to a peer that does not read
  size_t header_bytes = 64 * 1024;
  size_t body_bytes = 64 * 1024 * 1024;
};

// "127.0.0.1:PORT" (any 127.x.x.x) or "[::1]:PORT"; other hosts are refused.
struct Address {
  std::string host;
  int port = 0;
  bool ipv6 = false;
};
std::optional<Address> parse_loopback_address(const std::string& text, std::string& error);

// Counts what is in use and makes a taker wait for a free place.
class Slots {
 public:
  explicit Slots(size_t size) : free_(size) {}
  void take();
  bool try_take();
  void give();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t free_;
};

class HttpServer {
 public:
  explicit HttpServer(Handler handler, Limits limits = {})
      : handler_(std::move(handler)), limits_(limits), connections_(limits.connections), streams_(limits.streams) {}
  // Binds and listens; the port actually bound (PORT 0 picks a free one).
  std::optional<int> listen(const Address& address, std::string& error);
  // Accepts connections until the process ends.
  void serve_forever();

 private:
  void handle_connection(int fd);

  Handler handler_;
  Limits limits_;
  Slots connections_;
  Slots streams_;
  int listen_fd_ = -1;
};

std::string status_text(int status);
std::map<std::string, std::string> parse_query(const std::string& query);

}  // namespace velmorant::serve
