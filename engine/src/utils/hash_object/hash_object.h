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

// The id digest of `content` stored as `kind`.
Digest hash_content(ObjectKind kind, std::string_view content);

// Regular files of this size or more are read in large pieces on many
// threads; smaller ones through one buffer on the calling thread.
inline constexpr std::size_t kParallelReadThreshold = 16384;

// The source of one hashing and one optional write. Owns its buffer or
// descriptor. Move-only.
//
// Every read is a copy into a buffer (never a mapping of the file), so a file
// that another program shrinks while it is read gives an Io error and not a
// fault. When the content is stored, the id is computed from exactly the
// bytes that were written, in the same pass: a file rewritten meanwhile never
// leaves an object whose bytes differ from its id.
class Input {
 public:
  // A regular file of kParallelReadThreshold bytes or more, with the length
  // its status gave when it was opened.
  struct Large {
    int fd = -1;
    std::uint64_t size = 0;
  };
  // An in-memory byte string (tree and commit texts).
  struct Bytes {
    std::string data;
  };
  // An open read-only descriptor: smaller files and anything not regular.
  struct File {
    int fd = -1;
    bool regular = false;
  };

  // Opens `path` for reading; Io when it cannot be opened or its status read.
  static Result<Input> open(const std::filesystem::path& path);
  static Input from_bytes(std::string bytes);

  Input(Input&& other) noexcept;
  Input& operator=(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Digest of the header and the whole content; Io when reading fails or the
  // file ends before the length found when the hashing started.
  Result<Digest> hash(ObjectKind kind);

  // Hashes the content and stores it under its id in `object_dir` in one
  // pass: the bytes go to a temporary file in `object_dir` while they are
  // hashed, which is then renamed under the id unless an object is there
  // already. Returns the digest of the stored bytes.
  Result<Digest> store(ObjectKind kind, const std::filesystem::path& object_dir);

  // Stores the content at `object_path` unless something is there already.
  // Written as store does (the object directory is the folder above the
  // object's folder); Io, with nothing stored, when the bytes read do not
  // hash to the id that `object_path` names.
  Status write_object(ObjectKind kind, const std::filesystem::path& object_path);

  bool is_large() const { return std::holds_alternative<Large>(source_); }
  bool is_bytes() const { return std::holds_alternative<Bytes>(source_); }
  bool is_file() const { return std::holds_alternative<File>(source_); }

 private:
  explicit Input(std::variant<Large, Bytes, File> source) : source_(std::move(source)) {}
  void release() noexcept;
  // Feeds the header and the content to a new hasher and, when `out_fd` is
  // not -1, writes the content to `out_fd` from its offset 0. Sets
  // `content_len` to the number of content bytes.
  Result<Digest> read_pass(ObjectKind kind, int out_fd, std::uint64_t& content_len);
  // The whole content when it fits one read buffer: a byte string as it is,
  // a regular file read into the calling thread's buffer (valid until the
  // thread reads another). None, with nothing read, for anything else.
  Result<std::optional<std::string_view>> read_whole_if_small();

  std::variant<Large, Bytes, File> source_;
};

// True for the Io error of a file that became shorter while it was read: the
// file changed under the reader, which says nothing of the disk it is
// stored on.
bool changed_while_read(const DruskError& error);

// Hashes the file at `path` as `kind`; with `write`, stores it in
// `object_dir`. Returns the digest and its id text; the first failure as is.
Result<std::pair<Digest, std::string>> hash_object(const std::filesystem::path& path, ObjectKind kind,
                                                   bool write, const std::filesystem::path& object_dir);

// The same for an in-memory text (tree and commit texts).
Result<std::pair<Digest, std::string>> hash_bytes_object(std::string bytes, ObjectKind kind, bool write,
                                                         const std::filesystem::path& object_dir);

// Stores `content`, an in-memory object that the caller has hashed to the id
// `object_path` names, leaving the same file as Input::write_object but
// without hashing it again or looking before it writes: it looks only when
// the name turns out to be taken, which for a new object it never is.
Status store_known(std::string_view content, const std::filesystem::path& object_path);

// hash_object for every path on the process-wide TBB pool. Never fails as a
// whole: a failed path is logged at error level and has no key. Keys are
// copies of the paths as given.
std::map<std::filesystem::path, Digest> hash_input(const std::vector<std::filesystem::path>& paths,
                                                   ObjectKind kind, bool write,
                                                   const std::filesystem::path& object_dir);

// The same as hash_input, for paths given as text, with the digest of
// paths[i] at [i] (none where it failed): no map and no copies of the paths,
// which for hundreds of thousands of files weigh more than the digests.
std::vector<std::optional<Digest>> hash_each(const std::vector<std::string>& paths, ObjectKind kind, bool write,
                                             const std::filesystem::path& object_dir);
// The same for paths held elsewhere.
std::vector<std::optional<Digest>> hash_each(const std::vector<const std::string*>& paths, ObjectKind kind, bool write,
                                             const std::filesystem::path& object_dir);

}  // namespace drusk
