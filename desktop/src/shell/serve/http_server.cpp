/*
 * Answers one HTTP/1.1 request on each TCP connection, with a detached thread per connection and
 * blocking sockets held to deadlines. An address is first checked to be loopback, then bound by
 * listen(), which returns the real port, and serve_forever() accepts on it. A connection's thread
 * reads the head, lets the admit handler refuse it, reads the body and only then calls respond.
 * The threads share two counters, one for connections being handled and one for long-lived event
 * streams. They also keep using the server object, so it must outlive them.
 */
#include "shell/serve/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "shell/assets/assets.h"

namespace velmorant::serve {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for the negative values a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  // For "\r" alone, a is 0 and b is npos, so the length wraps round to 0 and the result is empty.
  return s.substr(a, b - a + 1);
}

// send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the process; an expired send timeout also gives
// false.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string decode_component(const std::string& s) {
  // Plus signs become spaces before the %XX decoding, so an encoded plus survives: "a+b%2Bc" gives
  // "a b+c".
  std::string plus = s;
  for (char& c : plus)
    if (c == '+') c = ' ';
  std::string path = assets::request_path(plus);  // decodes %XX, adds a leading "/"
  return path.substr(1);
}

// Without a length, as for event streams, the closing of the connection is what marks the end of
// the body.
std::string head_of(const Response& r, bool with_length) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + status_text(r.status) + "\r\n";
  head += "Content-Type: " + r.content_type + "\r\n";
  if (with_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += "\r\n";
  return head;
}

// An answer to HEAD still carries the Content-Length of the body it leaves out.
void send_response(int fd, const Response& r, bool head_only = false) {
  if (write_all(fd, head_of(r, true)) && !head_only) write_all(fd, r.body);
}

// One receive that gives up at the deadline: the bytes read, or 0 when the
// peer has closed, failed or not sent anything in time.
size_t receive(int fd, char* buf, size_t size, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on every turn, so interrupted or spurious wake-ups do not extend the
    // deadline. The cap below keeps the value within poll's int.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

// Gives the place back however the connection ends.
struct Held {
  Slots& slots;
  bool held = true;
  ~Held() { release(); }
  // Can be called early: the flag makes the destructor's second call do nothing, so a place is
  // given back once.
  void release() {
    if (held) slots.give();
    held = false;
  }
};

}  // namespace

// An absent header and an empty one look the same to callers. Names are stored in lower case, so
// any other spelling finds nothing.
std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

bool Stream::write(const std::string& bytes) { return write_all(fd_, bytes); }

bool Stream::gone() const {
  // A zero timeout makes this a look without waiting; a quiet connection counts as still there.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  // Whatever else a peer sends on an event stream is not read.
  char byte;
  // Peeking leaves the byte in place. Only 0, the peer's orderly end, means gone; waiting bytes or
  // an error here do not.
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // Empty pairs are skipped and a name without "=" gets an empty value: "a=1&&b" gives a as "1"
  // and b as "".
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(pos, end - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string k = decode_component(pair.substr(0, eq));
      std::string v = eq == std::string::npos ? "" : decode_component(pair.substr(eq + 1));
      // emplace keeps the first value of a repeated name: "a=1&a=2" gives "1".
      out.emplace(k, v);
    }
    pos = end + 1;
  }
  return out;
}

std::optional<Address> parse_loopback_address(const std::string& text, std::string& error) {
  Address a;
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "expected [::1]:PORT";
      return std::nullopt;
    }
    // In "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from 1 and
    // the port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.ipv6 = true;
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      error = "expected 127.0.0.1:PORT";
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // The length and digit tests come first, so stoi sees at most 99999 and cannot throw. Port 0
  // passes and lets the kernel choose one in listen().
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    error = "invalid port: " + port;
    return std::nullopt;
  }
  a.port = std::stoi(port);
  if (a.ipv6) {
    in6_addr addr{};
    if (inet_pton(AF_INET6, host.c_str(), &addr) != 1 || !IN6_IS_ADDR_LOOPBACK(&addr)) {
      error = "refusing to serve on " + host + ": only the loopback address is allowed";
      return std::nullopt;
    }
  } else {
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
      error = "refusing to serve on " + host + ": only the loopback address is allowed";
      return std::nullopt;
    }
  }
  a.host = host;
  return a;
}

std::optional<int> HttpServer::listen(const Address& address, std::string& error) {
  int family = address.ipv6 ? AF_INET6 : AF_INET;
  listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (address.ipv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&storage);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(static_cast<uint16_t>(address.port));
    inet_pton(AF_INET6, address.host.c_str(), &s6->sin6_addr);
    len = sizeof *s6;
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&storage);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(static_cast<uint16_t>(address.port));
    inet_pton(AF_INET, address.host.c_str(), &s4->sin_addr);
    len = sizeof *s4;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(listen_fd_, 64) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // getsockname reads len as the room available and then overwrites it, so it is reset to the full
  // size. The port read back differs from the requested one when that was 0.
  len = sizeof storage;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &len);
  return address.ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                      : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

void Slots::take() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

// Unlike take(), never waits for a place, so the caller can answer at once when none is free.
bool Slots::try_take() {
  std::lock_guard lock(m_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

void Slots::give() {
  {
    std::lock_guard lock(m_);
    ++free_;
  }
  // Notified after the lock is released, so the woken thread need not wait for it; one freed place
  // can serve just one waiter.
  cv_.notify_one();
}

void HttpServer::serve_forever() {
  for (;;) {
    // A connection is accepted only when there is a place for it; the others
    // wait in the listen queue of the kernel.
    connections_.take();
    // SOCK_CLOEXEC keeps the connection out of child processes, which could otherwise hold it open
    // after it is closed here.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      connections_.give();
      // With no descriptors left the connection stays queued and accept fails again at once; the
      // pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    // Starting a thread can throw. No Held exists yet at that point, so the descriptor and the
    // place are given back by hand.
    try {
      std::thread([this, fd] { handle_connection(fd); }).detach();
    } catch (const std::exception&) {
      ::close(fd);
      connections_.give();
    }
  }
}

// Owns fd and must close it on every return path; the connection's place comes back through Held.
void HttpServer::handle_connection(int fd) {
  Held place{connections_};
  // Milliseconds split into seconds and microseconds: 2500 becomes 2 and 500000.
  timeval tv{static_cast<time_t>(limits_.write_time.count() / 1000),
             static_cast<suseconds_t>(limits_.write_time.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // One deadline covers the whole head, so a peer sending a byte at a time gains no extra time.
  auto header_deadline = Clock::now() + limits_.header_time;
  std::string data;
  char buf[16 * 1024];
  size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    size_t n = receive(fd, buf, sizeof buf, header_deadline);
    if (n == 0) {
      ::close(fd);
      return;
    }
    // The blank line may be split between two reads, so the search steps back 3 bytes: with 100
    // bytes ending in "\r\n\r", it resumes at 97.
    size_t from = data.size() < 3 ? 0 : data.size() - 3;
    data.append(buf, n);
    header_end = data.find("\r\n\r\n", from);
    if (header_end == std::string::npos && data.size() > limits_.header_bytes) {
      send_response(fd, {431, "text/plain", {}, "headers too large"});
      ::close(fd);
      return;
    }
  }
  Request req;
  std::string head = data.substr(0, header_end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target lies between the first and last space, so "GET /a b HTTP/1.1" yields "/a b". A line
  // with a single space is rejected.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    send_response(fd, {400, "text/plain", {}, "bad request line"});
    ::close(fd);
    return;
  }
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = lower(trim(line.substr(0, colon)));
      // Two values of one header (two Hosts, two tokens) are not guessed between.
      if (req.headers.count(name)) {
        send_response(fd, {400, "text/plain", {}, "repeated header: " + name});
        ::close(fd);
        return;
      }
      req.headers[name] = trim(line.substr(colon + 1));
    }
    pos = end + 2;
  }
  size_t q = req.target.find('?');
  req.path = assets::request_path(req.target);
  if (q != std::string::npos) req.query = parse_query(req.target.substr(q + 1));

  // The say from the headers comes before any byte of the body is read.
  if (handler_.admit) {
    if (auto refusal = handler_.admit(req)) {
      send_response(fd, *refusal, req.method == "HEAD");
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      return;
    }
  }
  // The body's end is found by Content-Length alone, so chunked bodies are refused rather than
  // read with their framing.
  if (!req.header("transfer-encoding").empty()) {
    send_response(fd, {411, "text/plain", {}, "send a Content-Length"});
    ::close(fd);
    return;
  }
  size_t length = 0;
  std::string cl = req.header("content-length");
  if (!cl.empty()) {
    // At most 12 digits keeps stoull from throwing on overflow; the size limit is then applied
    // before more of the body is read.
    if (cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 12) {
      send_response(fd, {400, "text/plain", {}, "bad Content-Length"});
      ::close(fd);
      return;
    }
    length = std::stoull(cl);
    if (length > limits_.body_bytes) {
      send_response(fd, {413, "text/plain", {}, "body too large"});
      ::close(fd);
      return;
    }
  }
  // Reads of the head may already have brought in the start of the body.
  req.body = data.substr(header_end + 4);
  auto body_deadline = Clock::now() + limits_.body_time;
  while (req.body.size() < length) {
    size_t n = receive(fd, buf, sizeof buf, body_deadline);
    if (n == 0) {
      ::close(fd);
      return;
    }
    req.body.append(buf, n);
  }
  // Drops bytes beyond the declared length, or all of them when none was declared; the connection
  // serves no second request.
  req.body.resize(length);

  // Runs on this connection's thread with no lock held here, so handlers must cope with concurrent
  // calls.
  Response response = handler_.respond(req);
  if (!response.stream) {
    send_response(fd, response, req.method == "HEAD");
  } else if (!streams_.try_take()) {
    send_response(fd, {503, "text/plain", {{"Retry-After", "5"}}, "too many event streams"});
  } else {
    // A stream gives its request place back and holds one of the (fewer)
    // stream places instead, so open streams never keep requests waiting.
    Held stream_place{streams_};
    // The stream place is already held by now, so the connection is counted somewhere at every
    // moment.
    place.release();
    if (write_all(fd, head_of(response, false))) {
      Stream out(fd);
      // Keeps this thread until the stream function returns; the stream place is given back just
      // after.
      response.stream(out);
    }
  }
  ::close(fd);
}

}  // namespace velmorant::serve
