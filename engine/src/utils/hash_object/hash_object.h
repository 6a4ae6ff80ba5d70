// Object ids and the object store: the BLAKE3 digest of "<kind> <length>\n"
// followed by the content, and the write-once object files under
// .drusk/objects named by that id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

enum class ObjectKind { Blob, Tree, Commit };

// "blob", "tree", "commit": the word that starts the hashed header.
const char* object_kind_name(ObjectKind kind);
// The kind named by `name` ("blob", "tree", "commit"), else none.
std::optional<ObjectKind> parse_object_kind(std::string_view name);

using Digest = std::array<std::uint8_t, 32>;

// The text form of an id: 64 lowercase hexadecimal characters.
std::string to_hex(const Digest& digest);

// Files of this size or more are memory-mapped and hashed on many threads.
inline constexpr std::size_t kMmapThreshold = 16384;

// The source of one hashing and one optional write. Owns its mapping, buffer
// or descriptor. Move-only.
class Input {
 public:
  // A read-only mapping of a whole regular file of kMmapThreshold bytes or more.
  struct Mmap {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
  };
  // An in-memory byte string (tree and commit texts).
  struct Bytes {
    std::string data;
    std::size_t pos = 0;
  };
  // An open read-only descriptor: smaller files and anything not regular.
  struct File {
    int fd = -1;
  };

  // Opens `path` for reading; Io when it cannot be opened, its status read or
  // it cannot be mapped.
  static Result<Input> open(const std::filesystem::path& path);
  static Input from_bytes(std::string bytes);

  Input(Input&& other) noexcept;
  Input& operator=(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Digest of the header and the whole content; Io when reading fails.
  Result<Digest> hash(ObjectKind kind);

  // Stores the content at `object_path` unless something is there already.
  // The bytes go to a temporary file in the same folder, which is then
  // renamed, so no partial file ever carries an object's name. `kind` is not
  // stored.
  Status write_object(ObjectKind kind, const std::filesystem::path& object_path);

  bool is_mmap() const { return std::holds_alternative<Mmap>(source_); }
  bool is_bytes() const { return std::holds_alternative<Bytes>(source_); }
  bool is_file() const { return std::holds_alternative<File>(source_); }

 private:
  explicit Input(std::variant<Mmap, Bytes, File> source) : source_(std::move(source)) {}
  void release() noexcept;

  std::variant<Mmap, Bytes, File> source_;
};

// Hashes the file at `path` as `kind`; with `write`, stores it in
// `object_dir`. Returns the digest and its id text; the first failure as is.
Result<std::pair<Digest, std::string>> hash_object(const std::filesystem::path& path, ObjectKind kind,
                                                   bool write, const std::filesystem::path& object_dir);

// The same for an in-memory text (tree and commit texts).
Result<std::pair<Digest, std::string>> hash_bytes_object(std::string bytes, ObjectKind kind, bool write,
                                                         const std::filesystem::path& object_dir);

// hash_object for every path on the process-wide TBB pool. Never fails as a
// whole: a failed path is logged at error level and has no key. Keys are
// copies of the paths as given.
std::map<std::filesystem::path, Digest> hash_input(const std::vector<std::filesystem::path>& paths,
                                                   ObjectKind kind, bool write,
                                                   const std::filesystem::path& object_dir);

}  // namespace drusk
