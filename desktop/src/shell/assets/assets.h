// The pages compiled into the program: one Brotli stream per file, by path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::assets {

struct Asset {
  const char* path;  // "/index.html", "/assets/app-1a2b.js"
  const unsigned char* begin;
  const unsigned char* end;
};

// Every embedded file (defined by the generated table).
std::span<const Asset> all();

// The asset stored exactly under path, or null.
const Asset* find(std::string_view path);

// What a request for a path is answered with: the asset of that path, else the
// page itself, so every route of the single-page application loads directly.
struct Resolved {
  const Asset* asset = nullptr;  // null only when the page itself is missing
  std::string mime;
};
Resolved resolve(std::string_view request_path);

// The decompressed bytes; none when the stream is damaged.
std::optional<std::string> decode(const Asset& asset);

std::string mime_type(std::string_view path);

// The path part of a request target: query and fragment dropped, %XX decoded,
// "/" for an empty path.
std::string request_path(std::string_view target);

}  // namespace velmorant::assets
