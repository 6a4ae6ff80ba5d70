/*
 * Looks up embedded pages, unpacks them and names their content type. A raw request target goes
 * through request_path first, then resolve picks the asset and its type, and decode unpacks the
 * stream. Nothing unpacked is kept, so each decode call repeats the work.
 */
#include "shell/assets/assets.h"

#include <cctype>

#include <brotli/decode.h>

namespace velmorant::assets {

const Asset* find(std::string_view path) {
  for (const Asset& a : all())
    if (path == a.path) return &a;
  return nullptr;
}

Resolved resolve(std::string_view request) {
  std::string path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = find(path);
  if (!asset) {
    // An unmatched path such as /settings gets the page. The path is replaced too, so that the
    // type becomes text/html and not the application/octet-stream of a name without extension.
    asset = find("/index.html");
    path = "/index.html";
  }
  return {asset, mime_type(path)};
}

std::optional<std::string> decode(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = static_cast<size_t>(asset.end - asset.begin);
  const uint8_t* next_in = asset.begin;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buffer[64 * 1024];
  // The whole stream is handed over at once, so a result asking for more input means it was cut
  // short; that ends the loop and gives none. An output of 150000 bytes comes in passes of 65536,
  // 65536 and 18928.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string mime_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: /v1.2/readme has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto [e, type] : kTypes)
      if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string request_path(std::string_view target) {
  auto cut = target.find_first_of("?#");
  // Cut before decoding, so that an escaped %3F stays part of the name.
  if (cut != std::string_view::npos) target = target.substr(0, cut);
  std::string out;
  for (size_t i = 0; i < target.size(); ++i) {
    // Both digits must lie within the text; a broken escape such as %4 or %zz is copied unchanged.
    // %2F gives 2 * 16 + 15 = 47, a slash.
    if (target[i] == '%' && i + 2 < target.size()) {
      int hi = hex_value(target[i + 1]);
      int lo = hex_value(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(target[i]);
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

}  // namespace velmorant::assets
