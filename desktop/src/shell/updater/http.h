// HTTPS downloads for the updater: certificate checks on, time-outs, size limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace velmorant::updater {

struct HttpOptions {
  std::string ca_file;           // extra trusted CA bundle (tests); empty: the system's
  long connect_timeout_s = 10;
  long total_timeout_s = 600;    // whole transfer
  long stall_timeout_s = 30;     // less than 1 byte/s for this long ends it
  uint64_t max_bytes = 1 << 20;
};

// Only https:// addresses are fetched; a redirect is followed only to https on
// the same host and port.
tl::expected<std::string, std::string> http_get(const std::string& url, const HttpOptions& options);
tl::expected<void, std::string> http_download(const std::string& url, const std::filesystem::path& to,
                                              const HttpOptions& options);

}  // namespace velmorant::updater
