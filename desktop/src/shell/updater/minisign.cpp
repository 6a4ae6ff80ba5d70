/*
 * Reads minisign keys and checks signatures against a file with libsodium. Both public entry
 * points start the library, unwrap an optional outer Base64 layer and split the text into lines
 * before decoding the binary fields. verify_file then makes two checks with the same key, first of
 * the file and then of the trusted comment, and returns the comment only when both succeed.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmorant::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing blank is part of the prefix, because verify_file cuts off exactly this length to get
// the signed text.
constexpr std::string_view kTrusted = "trusted comment: ";

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline removes only the newline. A carriage return left on the trusted comment would become
    // part of the checked bytes and make its signature fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A text that is not a minisign file yet may be one in Base64.
std::string unwrap_base64(const std::string& text) {
  std::string t = trim(text);
  if (t.rfind(kUntrusted, 0) == 0) return t;
  if (auto decoded = base64_decode(t); decoded && decoded->rfind(kUntrusted, 0) == 0) return *decoded;
  // Neither form matched: a bare key line ends here and goes back undecoded for parse_public_key
  // to handle.
  return t;
}

// sodium_init answers 1 when it has already run, so repeated calls succeed; only a negative result
// is a failure.
bool init_sodium() { return sodium_init() >= 0; }

}  // namespace

std::optional<std::string> base64_decode(const std::string& text) {
  std::string t = trim(text);
  // Four characters give three bytes, and the extra 3 covers an unfinished group: 6 characters
  // reserve 6 bytes and need 4.
  std::string out(t.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // With a null end pointer, sodium refuses input that it cannot consume whole.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), " \r\n\t",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Retry without padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(),
                          " \r\n\t", &len, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
      return std::nullopt;
  }
  out.resize(len);
  return out;
}

tl::expected<PublicKey, std::string> parse_public_key(const std::string& text) {
  if (!init_sodium()) return tl::unexpected(std::string("libsodium could not start"));
  std::string t = unwrap_base64(text);
  std::string key_line = t;
  if (t.rfind(kUntrusted, 0) == 0) {
    auto lines = lines_of(t);
    if (lines.size() < 2) return tl::unexpected(std::string("public key file has no key line"));
    key_line = lines[1];
  }
  auto raw = base64_decode(key_line);
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte Ed25519 key, hence
  // the offsets 2 and 10 below.
  if (!raw || raw->size() != 42) return tl::unexpected(std::string("public key is not a minisign key"));
  if (raw->compare(0, 2, "Ed") != 0) return tl::unexpected(std::string("unsupported public key algorithm"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

tl::expected<std::string, std::string> verify_file(const PublicKey& key, const std::string& signature_text,
                                                   const std::filesystem::path& file, uint64_t legacy_limit) {
  if (!init_sodium()) return tl::unexpected(std::string("libsodium could not start"));
  auto lines = lines_of(unwrap_base64(signature_text));
  // The four lines are the untrusted comment, the file signature, the trusted comment and the
  // signature over that comment. Further lines are ignored.
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return tl::unexpected(std::string("signature is not a minisign signature"));
  auto sig = base64_decode(lines[1]);
  auto global_sig = base64_decode(lines[3]);
  // The file signature is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all; the
  // comment's signature is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global_sig || global_sig->size() != 64)
    return tl::unexpected(std::string("signature is damaged"));
  bool prehashed;
  // Letter case decides the form: "ED" signs the file's BLAKE2b hash, "Ed" the file's bytes
  // themselves.
  if (sig->compare(0, 2, "ED") == 0) prehashed = true;
  else if (sig->compare(0, 2, "Ed") == 0) prehashed = false;
  else return tl::unexpected(std::string("unsupported signature algorithm"));
  // The id is a label that allows a clearer message; the proof is in the signature checks below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return tl::unexpected(std::string("signature was made with another key"));
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected(std::string("cannot read the downloaded file"));
  bool ok;
  if (prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // The last short read fails but still has bytes to hash. A file of 100000 bytes gives 65536,
    // then 34464, and the next read gives 0 and ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
    // The loop ends the same way at the end of the file and on a read error; bad() tells them
    // apart.
    if (in.bad()) return tl::unexpected(std::string("cannot read the downloaded file"));
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data()) == 0;
  } else {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // The size is tested before the file is loaded into memory; a file of exactly legacy_limit
    // bytes is accepted.
    if (ec || size > legacy_limit) return tl::unexpected(std::string("file too large for a legacy signature"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(content.data()),
                                     content.size(), key.key.data()) == 0;
  }
  if (!ok) return tl::unexpected(std::string("signature does not match the file"));

  std::string trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 raw bytes of the first one followed by the comment without
  // its prefix. This ties the comment to this file signature, so one taken from another release
  // does not verify.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global_sig->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return tl::unexpected(std::string("trusted comment signature does not match"));
  // What the comment says is not judged here; comparing it with the expected text is up to the
  // caller.
  return trusted;
}

}  // namespace velmorant::updater
