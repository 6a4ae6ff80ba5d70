// Verification of minisign signatures (Ed25519; the prehashed BLAKE2b-512 form
// and the legacy whole-file form), trusted comment included.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace velmorant::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Accepts the key as the Base64 text of a minisign public-key file, the file's
// own text, or its bare key line.
tl::expected<PublicKey, std::string> parse_public_key(const std::string& text);

// Verifies `file` against the signature text (a .minisig file's text, or the
// Base64 of it). Reads the file in pieces for the prehashed form; the legacy
// form needs the whole file and is refused above `legacy_limit` bytes.
// Answers the trusted comment on success, the reason on failure.
tl::expected<std::string, std::string> verify_file(const PublicKey& key, const std::string& signature_text,
                                                   const std::filesystem::path& file,
                                                   uint64_t legacy_limit = 512ull << 20);

// Decodes standard Base64 (padding optional, surrounding blanks ignored).
std::optional<std::string> base64_decode(const std::string& text);

}  // namespace velmorant::updater
