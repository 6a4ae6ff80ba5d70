// Files that other programs change while they are hashed and stored: an
// object's bytes always hash to its id, and a file that shrinks is an error of
// that file, never the end of the process.
#include <blake3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "utils/hash_object/hash_object.h"
#include "utils/hash_object/object_path.h"
#include "utils/hash_object/read_hook.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

std::string blob_id(const std::string& content) {
  const std::string whole = "blob " + std::to_string(content.size()) + "\n" + content;
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, whole.data(), whole.size());
  Digest d{};
  blake3_hasher_finalize(&h, d.data(), d.size());
  return to_hex(d);
}

// Every file under the object directory: the id its path names must be the
// id of its bytes. Returns the number of objects.
std::size_t expect_objects_match_ids(const fs::path& objects) {
  std::size_t count = 0;
  if (!fs::exists(objects)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(objects)) {
    if (entry.is_directory()) continue;
    auto id = try_reconstruct_object_hash(objects, entry.path());
    EXPECT_TRUE(id) << "not an object: " << entry.path();
    if (!id) continue;
    EXPECT_EQ(blob_id(read_file(entry.path())), *id) << entry.path();
    ++count;
  }
  return count;
}

void pwrite_whole(int fd, const std::string& bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + pos, bytes.size() - pos, static_cast<off_t>(pos));
    ASSERT_GT(n, 0);
    pos += static_cast<std::size_t>(n);
  }
}

enum class Change { RewriteInPlace, TruncateAndRefill };

// Another program keeps changing the file while it is stored again and again.
TEST(HashStoreRace, ConcurrentChangesNeverStoreBytesUnderAnotherId) {
  struct Case {
    const char* name;
    std::size_t size;
    Change change;
  };
  const Case cases[] = {
      {"small file rewritten", 12000, Change::RewriteInPlace},
      {"large file rewritten", (4 << 20) + 3, Change::RewriteInPlace},
      {"large file truncated", (4 << 20) + 3, Change::TruncateAndRefill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string a(c.size, 'A');
    const std::string b(c.size, 'B');
    const fs::path file = tmp.write("work/file", a);
    const fs::path objects = tmp.path() / "objects";

    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (unsigned round = 0; !stop; ++round) {
        if (c.change == Change::TruncateAndRefill) {
          ASSERT_EQ(::ftruncate(fd, 0), 0);
        }
        pwrite_whole(fd, round % 2 ? a : b);
      }
    });
    std::size_t stored = 0;
    std::size_t failed = 0;
    for (int i = 0; i < 40; ++i) {
      auto hashed = hash_object(file, ObjectKind::Blob, true, objects);
      if (!hashed) {
        // Only a file that shrank may fail, and then as an ordinary error.
        EXPECT_EQ(c.change, Change::TruncateAndRefill) << hashed.error().debug();
        EXPECT_EQ(hashed.error().kind(), ErrorKind::Io);
        ++failed;
        continue;
      }
      ++stored;
      const fs::path object = objects / hashed->second.substr(0, 2) / hashed->second.substr(2);
      EXPECT_TRUE(fs::is_regular_file(object)) << "the returned id names a stored object";
    }
    stop = true;
    writer.join();
    ::close(fd);
    EXPECT_EQ(stored + failed, 40u);
    expect_objects_match_ids(objects);
  }
}

// The file changes at a known point: right after the first read of its
// content, while the rest is still to be read.
struct HookState {
  std::atomic<int> fired{0};
  fs::path path;
  Change change = Change::RewriteInPlace;
  std::string replacement;
};
HookState hook_state;

void change_after_first_read(int /*fd*/, std::uint64_t /*end*/) {
  if (hook_state.fired.fetch_add(1) != 0) return;
  const int fd = ::open(hook_state.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (hook_state.change == Change::TruncateAndRefill) {
    // Shorter than what is still to be read.
    (void)::ftruncate(fd, 100);
  } else {
    pwrite_whole(fd, hook_state.replacement);
  }
  ::close(fd);
}

TEST(HashStoreRace, ChangeBetweenReadsOfOneFile) {
  struct Case {
    const char* name;
    std::size_t size;
    Change change;
  };
  // Files of several pieces, read on many threads, and one that fits the
  // first piece with its last bytes in a second read.
  const Case cases[] = {
      {"rewritten, many pieces", (5 << 20) + 17, Change::RewriteInPlace},
      {"rewritten, two reads", (1 << 20) + 100, Change::RewriteInPlace},
      {"shrunk, many pieces", (5 << 20) + 17, Change::TruncateAndRefill},
      {"shrunk, two reads", (1 << 20) + 100, Change::TruncateAndRefill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string original(c.size, 'A');
    const fs::path file = tmp.write("work/file", original);
    const fs::path objects = tmp.path() / "objects";
    hook_state.fired = 0;
    hook_state.path = file;
    hook_state.change = c.change;
    hook_state.replacement = std::string(c.size, 'B');
    read_hook::set(change_after_first_read);
    auto hashed = hash_object(file, ObjectKind::Blob, true, objects);
    read_hook::set(nullptr);
    ASSERT_GE(hook_state.fired, 1);

    if (c.change == Change::TruncateAndRefill) {
      ASSERT_FALSE(hashed);
      EXPECT_EQ(hashed.error().kind(), ErrorKind::Io);
      EXPECT_TRUE(changed_while_read(hashed.error())) << "told apart from a failing disk";
      EXPECT_EQ(hashed.error().at_path("f").display(), "io error f: the file became shorter while it was read");
      EXPECT_EQ(expect_objects_match_ids(objects), 0u) << "nothing is stored for a file that shrank";
    } else {
      ASSERT_TRUE(hashed) << hashed.error().debug();
      EXPECT_GT(hook_state.fired, 1) << "read after the change";
      // Neither the old nor the new content: what was read, under its own id.
      EXPECT_NE(hashed->second, blob_id(original));
      EXPECT_NE(hashed->second, blob_id(hook_state.replacement));
      EXPECT_EQ(expect_objects_match_ids(objects), 1u);
    }
    if (fs::exists(objects)) {
      for (const auto& entry : fs::directory_iterator(objects))
        EXPECT_TRUE(entry.is_directory()) << "temporary file left: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace drusk
