/*
 * Fetches an https address into a string or a file. http_get and http_download each set up a Sink
 * and pass it to transfer, which drives one curl handle through the request and its redirects.
 * Curl hands each piece of the body to on_data, which stores it and leaves the byte count and the
 * over-limit mark in the Sink; transfer reads them after the loop to choose between success and an
 * error.
 */
#include "shell/updater/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <mutex>

namespace velmorant::updater {
namespace {

// The caller sets either text or file, and the limit. transfer sets curl before the first request,
// because on_data asks that handle for the status code. written counts accepted bytes only, so
// redirect bodies do not use up the limit.
struct Sink {
  CURL* curl = nullptr;
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  uint64_t written = 0;
  uint64_t limit = 0;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 300 && code < 400) return n;  // the body of a redirect is not the answer
  // A body of exactly the limit passes: with limit 100 and 90 bytes written, a piece of 10 is
  // taken and one of 11 stops the transfer.
  if (sink->written + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->written += n;
  if (sink->text) sink->text->append(data, n);
  if (sink->file && std::fwrite(data, 1, n, sink->file) != n) return 0;
  return n;
}

// Curl's global set-up must come before the first handle; call_once keeps it to one run even when
// two threads start a transfer together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Scheme, host and port of an address, as curl reads them; empty when it cannot.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string h = host;
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin = std::string(scheme) + "://" + h + ":" + port;
  }
  // Parts that were not reached are still null, which curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

tl::expected<void, std::string> transfer(const std::string& url, const HttpOptions& options, Sink& sink) {
  if (url.rfind("https://", 0) != 0) return tl::unexpected("refusing a non-https address: " + url);
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return tl::unexpected(std::string("curl could not start"));
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed here, not by curl: only to https on the same host
  // and port, so an answer from elsewhere is never taken for the release's.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A status of 400 or above becomes a curl error, so an error page is not returned as the
  // download.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  sink.curl = curl;
  // Each redirect is compared with the first address, not with the one before it.
  const std::string origin = origin_of(url);
  CURLcode rc = CURLE_OK;
  std::string refused;
  // Five redirects are followed, with redirects at 0 to 4; a sixth redirect answer finds it at 5
  // and is refused. At most six requests are made.
  for (int redirects = 0;; ++redirects) {
    rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK || code < 300 || code >= 400) break;
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    // The text belongs to the curl handle, so it is copied before the handle is used again.
    std::string target = next ? next : "";
    if (target.empty()) {
      refused = "redirect without an address (" + url + ")";
    } else if (origin.empty() || origin_of(target) != origin || target.rfind("https://", 0) != 0) {
      refused = "refusing a redirect to another host or scheme: " + target;
    } else if (redirects >= 5) {
      refused = "too many redirects (" + url + ")";
    }
    if (!refused.empty()) break;
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  }
  // Stays -1 when the server gave no length, and the truncation check is then skipped. It must be
  // read before the handle is freed.
  curl_off_t expected = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  curl_easy_cleanup(curl);
  if (!refused.empty()) return tl::unexpected(refused);
  // Tested before rc, because stopping at the limit also shows up as a curl write error, whose
  // text would hide the real cause.
  if (sink.too_large) return tl::unexpected("download larger than " + std::to_string(sink.limit) + " bytes");
  if (rc != CURLE_OK)
    return tl::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)) + " (" + url + ")");
  if (expected >= 0 && static_cast<uint64_t>(expected) != sink.written)
    return tl::unexpected("download truncated (" + url + ")");
  return {};
}

}  // namespace

tl::expected<std::string, std::string> http_get(const std::string& url, const HttpOptions& options) {
  std::string body;
  Sink sink;
  sink.text = &body;
  sink.limit = options.max_bytes;
  if (auto r = transfer(url, options, sink); !r) return tl::unexpected(r.error());
  return body;
}

tl::expected<void, std::string> http_download(const std::string& url, const std::filesystem::path& to,
                                              const HttpOptions& options) {
  // The target is created or emptied before the request, so a failed transfer can leave it empty
  // or partly written.
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (!f) return tl::unexpected("cannot create " + to.string());
  Sink sink;
  sink.file = f;
  sink.limit = options.max_bytes;
  auto r = transfer(url, options, sink);
  // Closing flushes the last buffered bytes, so a full disk may show only here. An earlier
  // transfer error takes precedence over this one.
  if (std::fclose(f) != 0 && r) return tl::unexpected("cannot write " + to.string());
  return r;
}

}  // namespace velmorant::updater
