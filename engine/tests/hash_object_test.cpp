// Object ids, hashing inputs, the write-once object store and object paths.
#include "utils/hash_object/hash_object.h"

#include <blake3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/hash_object/temp_file.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// The id computed independently of Input: BLAKE3 of "<kind> <len>\n" + content.
std::string expected_id(const std::string& kind, const std::string& content) {
  // For kind "blob" and content "abc" the hashed text is "blob 3\nabc": the length is in decimal
  // bytes and one line feed ends the header. Sizes are passed explicitly, so zero bytes in the
  // content count like others.
  const std::string whole = kind + " " + std::to_string(content.size()) + "\n" + content;
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, whole.data(), whole.size());
  Digest d{};
  blake3_hasher_finalize(&h, d.data(), d.size());
  return to_hex(d);
}

// The same length and seed give the same bytes on each run, so a failing size can be reproduced.
// Each generator value is cut down to its low byte.
std::string random_bytes(std::size_t len, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(len, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Lists entries that are not folders, at any depth. The iterator throws when dir does not exist,
// so callers use this only where a store must have created the folder.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(e.path());
  return out;
}

TEST(HashObject, IdsAcrossInputSizesAndVariants) {
  // Around the mapping threshold, chunk (1 KiB) and subtree boundaries, and
  // above the size where the hashing is split over threads.
  const std::size_t sizes[] = {0, 1, 1023, 1024, 16383, 16384, 16385, 65536, 65537, 1 << 20, (3 << 20) + 5};
  TempDir tmp;
  for (std::size_t size : sizes) {
    // Seeding with the size gives each length its own reproducible content.
    const std::string content = random_bytes(size, static_cast<unsigned>(size));
    const fs::path file = tmp.write("f" + std::to_string(size), content);
    const std::string want = expected_id("blob", content);

    auto input = Input::open(file);
    ASSERT_TRUE(input) << size;
    // The switch lies exactly at 16384 bytes: 16383 is still read through a descriptor, 16384 is
    // already mapped. Both branches must give the same id below.
    EXPECT_EQ(input->is_large(), size >= 16384) << size;
    EXPECT_EQ(input->is_file(), size < 16384) << size;
    auto digest = input->hash(ObjectKind::Blob);
    ASSERT_TRUE(digest) << size;
    EXPECT_EQ(to_hex(*digest), want) << size;
    // Hashing the same input again gives the same id (positions are reset).
    EXPECT_EQ(to_hex(*input->hash(ObjectKind::Blob)), want) << size;

    // Bytes in memory take no file at all, yet must produce the id of a file with that content.
    Input bytes = Input::from_bytes(content);
    EXPECT_EQ(to_hex(*bytes.hash(ObjectKind::Blob)), want) << size;

    // The false argument turns storing off. The objects path is still passed, so the check after
    // the loop can prove that it was not created for one of these sizes.
    auto hashed = hash_object(file, ObjectKind::Blob, false, tmp.path() / "objects");
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->second, want);
    EXPECT_EQ(to_hex(hashed->first), want);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "objects"));  // nothing written without the flag
}

TEST(HashObject, EmptyFileIdAndKinds) {
  TempDir tmp;
  const fs::path empty = tmp.write("empty", "");
  // BLAKE3 of the 7 bytes "blob 0\n".
  EXPECT_EQ(hash_object(empty, ObjectKind::Blob, false, tmp.path())->second, expected_id("blob", ""));
  // The kind is part of the hashed header, so the same empty file gets a different id for each
  // kind: "tree 0\n" against "commit 0\n".
  for (auto [kind, name] : {std::pair{ObjectKind::Tree, "tree"}, std::pair{ObjectKind::Commit, "commit"}}) {
    EXPECT_EQ(hash_object(empty, kind, false, tmp.path())->second, expected_id(name, ""));
    EXPECT_EQ(hash_bytes_object("abc", kind, false, tmp.path())->second, expected_id(name, "abc"));
  }
  EXPECT_EQ(parse_object_kind("tree"), ObjectKind::Tree);
  // Kind names are matched with their case; an unknown name gives no value rather than a default.
  EXPECT_EQ(parse_object_kind("Blob"), std::nullopt);
}

TEST(HashObject, WritesExactContentOnceIntoNewFolder) {
  // Read through a descriptor, mapped, and mapped over more than one of the
  // 1 MiB windows a mapping is copied in.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{16384}, std::size_t{200000},
                           std::size_t{(64 << 20) + 5}}) {
    // A fresh folder for each size keeps the count of one stored file below meaningful. The
    // largest size, 67108869 bytes, fills 64 windows of 1 MiB and leaves 5 bytes for a last
    // partial one.
    TempDir tmp;
    const std::string content = random_bytes(size, 7);
    const fs::path file = tmp.write("work/file", content);
    const fs::path objects = tmp.path() / "objects";

    auto hashed = hash_object(file, ObjectKind::Blob, true, objects);
    ASSERT_TRUE(hashed) << hashed.error().debug();
    // An object lies under a folder named by the first two digits of its id, in a file named by
    // the remaining 62.
    const fs::path stored = objects / hashed->second.substr(0, 2) / hashed->second.substr(2);
    ASSERT_TRUE(fs::is_regular_file(stored)) << size;
    EXPECT_EQ(read_file(stored), content) << size;  // no header, nothing added
    EXPECT_EQ(files_under(objects).size(), 1u) << "no temporary file left behind";

    // A second write of the same id leaves the first file untouched.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    // The modification time is set far into the past as a marker. Rewriting the object, or
    // renaming a new file over it, would bring a current time and show up in the check below.
    ASSERT_EQ(::utimensat(AT_FDCWD, stored.c_str(), old_times, 0), 0);
    ASSERT_TRUE(hash_object(file, ObjectKind::Blob, true, objects));
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << size;
  }
}

TEST(HashObject, WriteSkipsWhateverIsAlreadyThere) {
  TempDir tmp;
  // write_object takes the target path as given and does not need it to match the id of the
  // content, so a short made-up name is enough here.
  const fs::path target = tmp.path() / "objects" / "ab" / "cd";
  fs::create_directories(target);  // a folder under the object's name
  Input input = Input::from_bytes("content");
  // An occupied name counts as success, even though a folder holds none of the content.
  EXPECT_TRUE(input.write_object(ObjectKind::Blob, target));
  EXPECT_TRUE(fs::is_directory(target));

  // The link points to a file that does not exist. Had the store written through the link,
  // "nowhere" would have appeared.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "objects" / "ab" / "link");
  EXPECT_TRUE(input.write_object(ObjectKind::Blob, tmp.path() / "objects" / "ab" / "link"));
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

// A power loss can leave an object's name on the disk before its bytes: a
// regular file of another length under an id is not the object, so the next
// store of that content replaces it.
TEST(HashObject, StoreReplacesAnObjectFileOfTheWrongLength) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string left;  // what the power loss left under the id
  };
  // 100 and 5000 bytes are read through a descriptor and 2097161 bytes are mapped, so the
  // replacement is tested for both ways of reading.
  const Case cases[] = {
      {"small, empty file left", 100, ""},
      {"small, short file left", 5000, "abc"},
      {"large, empty file left", (2 << 20) + 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string content = random_bytes(c.size, 11);
    const std::string id = expected_id("blob", content);
    const fs::path objects = tmp.path() / "objects";
    const fs::path stored = objects / id.substr(0, 2) / id.substr(2);
    // The leftover must be in place before the first store, under the exact id that the content
    // will get.
    tmp.write("objects/" + id.substr(0, 2) + "/" + id.substr(2), c.left);

    auto hashed = hash_object(tmp.write("work/file", content), ObjectKind::Blob, true, objects);
    ASSERT_TRUE(hashed) << hashed.error().debug();
    EXPECT_EQ(hashed->second, id);
    EXPECT_EQ(read_file(stored), content);

    // The first store has repaired the object, so the leftover is put back. Without this,
    // write_object would meet a complete object and have nothing to replace.
    tmp.write("objects/" + id.substr(0, 2) + "/" + id.substr(2), c.left);
    Input bytes = Input::from_bytes(content);
    ASSERT_TRUE(bytes.write_object(ObjectKind::Blob, stored));
    EXPECT_EQ(read_file(stored), content);
    EXPECT_EQ(files_under(objects).size(), 1u) << "no temporary file left behind";
  }
}

// store_known (for content whose id the caller computed) must leave the
// object store exactly as write_object does, whatever is under the name.
TEST(HashObject, StoreKnownLeavesWhatWriteObjectLeaves) {
  const std::string content = "tree 1234\nauthor someone\n\nmessage";
  const std::string id = expected_id("commit", content);
  const std::string rel = "objects/" + id.substr(0, 2) + "/" + id.substr(2);
  struct Case {
    const char* name;
    // Each arrangement runs twice, on two separate folders, so it must depend only on the folder
    // it is handed.
    std::function<void(TempDir&)> arrange;  // what lies in the store before
  };
  const Case cases[] = {
      {"the folder exists",
       [&](TempDir& t) { fs::create_directories(t.path() / "objects" / id.substr(0, 2)); }},
      {"the folder is missing", [](TempDir&) {}},
      {"the object is there", [&](TempDir& t) { t.write(rel, content); }},
      {"a shorter file is there", [&](TempDir& t) { t.write(rel, "tree"); }},
      {"an empty file is there", [&](TempDir& t) { t.write(rel, ""); }},
      {"a folder is there", [&](TempDir& t) { fs::create_directories(t.path() / rel); }},
      {"a dangling link is there",
       [&](TempDir& t) {
         fs::create_directories((t.path() / rel).parent_path());
         fs::create_symlink(t.path() / "nowhere", t.path() / rel);
       }},
  };
  // What a store left: each entry under objects/ with its kind and content.
  const auto listing = [](const fs::path& objects) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(objects)) {
      // Paths relative to the object folder make listings from two different temporary folders
      // comparable.
      const fs::path rel_path = fs::relative(e.path(), objects);
      // Links must be tested first: is_directory follows a link, and a dangling one would
      // otherwise end up in the branch that reads the file.
      if (e.is_symlink())
        out.push_back("link " + rel_path.string());
      else if (e.is_directory())
        out.push_back("folder " + rel_path.string());
      else
        out.push_back("file " + rel_path.string() + " " + read_file(e.path()));
    }
    // Directory iteration has no fixed order, so the lines are sorted before two listings are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir by_write;
    TempDir by_store;
    c.arrange(by_write);
    c.arrange(by_store);
    // write_object provides the reference result. store_known is then judged against it and not
    // against a list of expected files, so the two have to be changed together.
    ASSERT_TRUE(Input::from_bytes(content).write_object(ObjectKind::Commit, by_write.path() / rel));
    // store_known receives neither a kind nor a digest; the id is present only in the path the
    // caller built.
    auto stored = store_known(content, by_store.path() / rel);
    ASSERT_TRUE(stored) << stored.error().debug();
    EXPECT_EQ(listing(by_store.path() / "objects"), listing(by_write.path() / "objects"));
  }
}

TEST(HashObject, StoreKnownFailsWhenTheFolderCannotBeMade) {
  TempDir tmp;
  // A regular file named "ab" stops the prefix folder from being created. The store must report
  // this and leave that file's content as it was.
  tmp.write("objects/ab", "a file where the folder belongs");
  auto stored = store_known("content", tmp.path() / "objects" / "ab" / "cdef");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_file(tmp.path() / "objects" / "ab"), "a file where the folder belongs");
}

// Temporary object files carry their writer's process id, which decides
// whether a later cleanup may remove them: a child made by fork must name its
// own, not the one its parent had.
TEST(TempFile, NamesCarryTheWritersOwnProcessIdAfterFork) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "objects";
  fs::create_directories(dir);
  // Returns the text between the prefix and the next "-", or an empty string when no temporary
  // file is there. It takes the first match in directory order, so at most one such file may exist
  // when it is called.
  const auto pid_in_name = [&]() -> std::string {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(kObjectTempPrefix, 0) == 0)
        return name.substr(kObjectTempPrefix.size(),
                           name.find('-', kObjectTempPrefix.size()) - kObjectTempPrefix.size());
    }
    return "";
  };
  {
    // Creating a file before the fork gives a process id remembered by the parent the chance to
    // leak into the child. The block then ends, which removes this file, so the last check can
    // find only the child's.
    auto mine = TempFile::create_named_in(dir);
    ASSERT_TRUE(mine);
    EXPECT_EQ(pid_in_name(), std::to_string(::getpid()));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status and has to leave with _exit: returning would run the
  // rest of the test program a second time, and normal cleanup would delete the file the parent
  // wants to inspect.
  if (child == 0) {
    auto temp = TempFile::create_named_in(dir);
    // Leaves the file behind, as a writer that is killed does.
    _exit(temp ? 0 : 1);
  }
  int status = 0;
  // Waiting comes first, so that the child's file is complete before its name is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(pid_in_name(), std::to_string(child));
}

TEST(HashObject, Failures) {
  TempDir tmp;
  // A missing file.
  auto missing = hash_object(tmp.path() / "missing", ObjectKind::Blob, true, tmp.path() / "objects");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  // Storing was requested, but the input fails to open before even the object folder is made.
  EXPECT_FALSE(fs::exists(tmp.path() / "objects"));

  // A folder opens, but reading it fails: Io, and no file under the name.
  fs::create_directories(tmp.path() / "dir");
  auto dir_input = Input::open(tmp.path() / "dir");
  ASSERT_TRUE(dir_input);
  // is_file means that the input is read through a descriptor, not that it is a regular file, so
  // it holds for a folder too.
  EXPECT_TRUE(dir_input->is_file());
  EXPECT_EQ(dir_input->hash(ObjectKind::Blob).error().kind(), ErrorKind::Io);
  const fs::path target = tmp.path() / "objects" / "ab" / "cdef";
  EXPECT_EQ(dir_input->write_object(ObjectKind::Blob, target).error().kind(), ErrorKind::Io);
  EXPECT_FALSE(fs::exists(target));
  // Folders may remain after the failed write, and files_under even needs the object folder to
  // exist; only files must be gone.
  EXPECT_TRUE(files_under(tmp.path() / "objects").empty()) << "the temporary file is removed";

  // The object folder cannot be created because a file is in the way.
  tmp.write("blocked", "x");
  auto blocked = hash_bytes_object("data", ObjectKind::Blob, true, tmp.path() / "blocked");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

TEST(HashInput, HashesAllAndSkipsFailures) {
  TempDir tmp;
  ScopedEnv env;
  // The summary line is logged at info level, so the filter is set before the logger is installed.
  // NO_COLOR keeps colour codes out of the text searched below.
  env.set(log::kLogFilterVariable, "info");
  env.set("NO_COLOR", "1");
  const fs::path objects = tmp.path() / "objects";
  // The order matters: the checks below use index 0 and 2 for the files that exist and 1 for the
  // missing one.
  std::vector<fs::path> paths = {tmp.write("a", "alpha"), tmp.path() / "missing",
                                 tmp.write("big", random_bytes(100000, 3))};
  std::map<fs::path, Digest> digests;
  {
    // The guard's scope ends before the log folder is read.
    log::LogGuard guard = log::install_thread_logger(tmp.path() / "logs");
    digests = hash_input(paths, ObjectKind::Blob, true, objects);
  }
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_EQ(to_hex(digests.at(paths[0])), expected_id("blob", "alpha"));
  EXPECT_EQ(to_hex(digests.at(paths[2])), expected_id("blob", read_file(paths[2])));
  EXPECT_EQ(digests.count(paths[1]), 0u);
  EXPECT_EQ(files_under(objects).size(), 2u);

  std::string log_text;
  for (const auto& f : fs::directory_iterator(tmp.path() / "logs")) log_text += read_file(f.path());
  // The logged number counts the paths given, including the one that failed, while the map holds
  // only two digests.
  EXPECT_NE(log_text.find("Hashed 3 objects in "), std::string::npos) << log_text;
}

TEST(HashInput, ManyFilesInParallel) {
  TempDir tmp;
  std::vector<fs::path> paths;
  std::vector<std::string> contents;
  for (int i = 0; i < 300; ++i) {
    // Sizes run from 0 to 298103 bytes in steps of 997. Up to index 16 (15952 bytes) files are
    // read through a descriptor, from index 17 (16949 bytes) they are mapped, so both kinds mix in
    // one run.
    contents.push_back(random_bytes(static_cast<std::size_t>(i) * 997, static_cast<unsigned>(i)));
    paths.push_back(tmp.write("w/" + std::to_string(i), contents.back()));
  }
  auto digests = hash_input(paths, ObjectKind::Blob, true, tmp.path() / "objects");
  ASSERT_EQ(digests.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Results are looked up by path, so the order in which parallel work finishes does not matter.
    const std::string id = to_hex(digests.at(paths[i]));
    ASSERT_EQ(id, expected_id("blob", contents[i]));
    EXPECT_EQ(read_file(tmp.path() / "objects" / id.substr(0, 2) / id.substr(2)), contents[i]);
  }
  EXPECT_TRUE(hash_input({}, ObjectKind::Blob, false, tmp.path()).empty());
}

TEST(ObjectPath, SplitsAndRefusesIdsThatLeaveTheFolder) {
  const fs::path dir = "/repo/.drusk/objects";
  const std::string id = expected_id("blob", "");
  EXPECT_EQ(*get_object_path(dir, id), dir / id.substr(0, 2) / id.substr(2));
  EXPECT_EQ(*object_path_checked(dir, id), dir / id.substr(0, 2) / id.substr(2));
  EXPECT_EQ(*get_object_path(dir, "abnotes.txt"), dir / "ab" / "notes.txt");  // not tested for hex

  // The split comes after two bytes, and both parts must be usable names: "ab" leaves no file
  // name, "..abc" gives the folder "..", "ab.." the file "..", and "/absolute/x" a folder part
  // with a slash. The id with a zero byte needs its explicit length, or the literal would end
  // there. In the one with the two-byte character the split would cut that character in half; its
  // literal is in two pieces because "b" would otherwise be read as part of the hex escape.
  const std::string bad_for_both[] = {"",
                                      "a",
                                      "ab",
                                      "../../etc/passwd",
                                      "ab/../../x",
                                      "..abc",
                                      "ab..",
                                      "ab.",
                                      std::string("ab\0cd", 5),
                                      "a\xC3\xA9"
                                      "b",
                                      "/absolute/x"};
  for (const auto& bad : bad_for_both) {
    auto r = get_object_path(dir, bad);
    // The message reads the path out of r only if the assertion fails, which is exactly when r
    // holds one.
    ASSERT_FALSE(r) << bad << " gave " << r->string();
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidHashString);
    EXPECT_EQ(r.error().text(), bad);  // the error names the offending id
    EXPECT_EQ(object_path_checked(dir, bad).error().kind(), ErrorKind::InvalidHashString);
    EXPECT_EQ(object_path_checked(dir, bad).error().text(), bad);
  }
  // One digit short, one too long, an upper-case digit, a letter beyond "f" and a plain file name:
  // only 64 lower-case hex digits pass the checked form.
  const std::string bad_ids[] = {id.substr(1), id + "0", "A" + id.substr(1), "g" + id.substr(1),
                                 "abnotes.txt"};
  for (const auto& bad : bad_ids) {
    EXPECT_FALSE(is_object_id(bad)) << bad;
    EXPECT_EQ(object_path_checked(dir, bad).error().kind(), ErrorKind::InvalidHashString) << bad;
    EXPECT_EQ(object_path_checked(dir, bad).error().display(), "invalid hash string " + bad);
  }
  EXPECT_TRUE(is_object_id(id));
}

// The text form names the same file as the path form, whatever the object
// folder looks like, and refuses the same ids.
TEST(ObjectPath, TextFormNamesTheSameFile) {
  const std::string id = expected_id("commit", "x");
  // These folders differ in how the separator is joined: one ending in "/" must not get a second,
  // and the empty path must not gain a leading one, which would make the result absolute.
  for (const fs::path& dir : {fs::path("/repo/.drusk/objects"), fs::path("/repo/.drusk/objects/"),
                              fs::path("relative/objects"), fs::path("objects"), fs::path("/"), fs::path()}) {
    SCOPED_TRACE(dir.string());
    auto text = object_path_text(dir, id);
    ASSERT_TRUE(text) << text.error().debug();
    // The texts are compared byte for byte, which is stricter than naming the same file.
    EXPECT_EQ(*text, object_path_checked(dir, id)->string());
  }
  for (const std::string& bad : {std::string("../../secret"), std::string("ab"), id.substr(1), "A" + id.substr(1)}) {
    auto text = object_path_text("objects", bad);
    ASSERT_FALSE(text) << bad;
    EXPECT_EQ(text.error().kind(), ErrorKind::InvalidHashString);
    EXPECT_EQ(text.error().display(), "invalid hash string " + bad);
  }
}

TEST(ObjectPath, ReconstructsIdsFromPaths) {
  const fs::path dir = "/repo/.drusk/objects";
  const std::string rest(62, 'c');
  struct Case {
    fs::path path;
    std::optional<std::string> id;
  };
  // An id is rebuilt only from a two-character folder and one name directly inside it. The result
  // is not tested for hex, as "abnotes.txt" shows. The "objects2" case requires the folder to
  // match as a whole component, not as a text prefix.
  const Case cases[] = {
      {dir / "ab" / rest, "ab" + rest},
      {dir / "ab" / "notes.txt", "abnotes.txt"},
      {dir / "abc" / "def", std::nullopt},
      {dir / "ab", std::nullopt},
      {dir / "ab" / "cd" / "ef", std::nullopt},
      {"/elsewhere/ab" / fs::path(rest), std::nullopt},
      {"/repo/.drusk/objects2/ab" / fs::path(rest), std::nullopt},
      {dir / "ab" / "\xff\xfe" / rest, "ab" + rest},  // a non-UTF-8 component is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(try_reconstruct_object_hash(dir, c.path), c.id) << c.path;
  // A trailing slash on the object folder must not change the result.
  EXPECT_EQ(try_reconstruct_object_hash("/repo/.drusk/objects/", dir / "ab" / rest), "ab" + rest);
}

}  // namespace
}  // namespace drusk
