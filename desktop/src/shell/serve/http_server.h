// A small HTTP/1.1 server for the loopback bridge: one thread per connection,
// one request per connection, bodies up to a fixed limit.
#pragma once

#include <atomic>
#include <functional>
#include <map>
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
  std::string cookie(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::map<std::string, std::string> headers;
  std::string body;
};

// A connection the handler keeps open (server-sent events): write returns
// false once the peer has gone.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  bool write(const std::string& bytes);

 private:
  int fd_;
};

struct Handler {
  // Answers a request; or, when stream_for says so, takes the connection.
  std::function<Response(const Request&)> respond;
  // Returns true when it handled the request as a stream (it returns when done).
  std::function<bool(const Request&, Stream&)> stream;
};

// "127.0.0.1:PORT" (any 127.x.x.x) or "[::1]:PORT"; other hosts are refused.
struct Address {
  std::string host;
  int port = 0;
  bool ipv6 = false;
};
std::optional<Address> parse_loopback_address(const std::string& text, std::string& error);

class HttpServer {
 public:
  explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
  // Binds and listens; the port actually bound (PORT 0 picks a free one).
  std::optional<int> listen(const Address& address, std::string& error);
  // Accepts connections until the process ends.
  void serve_forever();

 private:
  void handle_connection(int fd);

  Handler handler_;
  int listen_fd_ = -1;
};

std::string status_text(int status);
std::map<std::string, std::string> parse_query(const std::string& query);

}  // namespace velmorant::serve
