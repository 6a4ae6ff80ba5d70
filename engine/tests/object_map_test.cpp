// Object maps of the work directory and of commits, and tree objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "drusk_lib/object/commit_trees.h"
#include "drusk_lib/object/object_sizes.h"
#include "tree_fixture.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

// Well-formed ids of 64 hex digits. No object is stored under them unless a test writes one by
// hand.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// Adds helpers that store trees and commits directly, so that a test can build a commit without
// going through the work directory.
class ObjectMapTest : public TreeRepoTest {
 protected:
  // Needs a well-formed id, since the path is used without a check.
  std::string object_text(const std::string& id) { return testing::read_file(*get_object_path(drusk_.object_dir(), id)); }
  // Stores any text as a tree object without checking it, which also lets a test store a tree that
  // cannot be parsed.
  std::string stored_id(const std::string& text) {
    auto stored = hash_bytes_object(text, ObjectKind::Tree, true, drusk_.object_dir());
    EXPECT_TRUE(stored);
    return stored->second;
  }
  // A commit object whose tree is `tree`, reachable through the branch "main".
  std::string commit_of_tree(const std::string& tree) {
    auto commit = Commit::hash_object(tree, {}, DateTime::now(), "t", "m", drusk_.object_dir(), true);
    EXPECT_TRUE(commit);
    // Each call moves "main" to the new commit, so an earlier commit needs another branch if it
    // has to stay reachable.
    EXPECT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "main", commit->hash));
    return commit->hash;
  }
};

// A child without an id is left out of its folder's text, and that changes how the other lines
// end. As the text decides the id, one line feed more or less gives the folder another id.
TEST_F(ObjectMapTest, TreeTextsFollowTheLineFeedRule) {
  write("a.txt", "a");
  write("sub/b.txt", "b");
  fs::create_directory(work() / "empty");
  auto map = drusk_.build_workdir_map();
  ASSERT_TRUE(map);
  const std::string id_a = hash_object(key("a.txt"), ObjectKind::Blob, true, drusk_.object_dir())->second;
  const std::string id_b = hash_object(key("sub/b.txt"), ObjectKind::Blob, true, drusk_.object_dir())->second;
  // Only b.txt gets its id for now. The id of a.txt is kept back for the second half.
  map->blobs.at(key("sub/b.txt")).hash = id_b;

  // a.txt without an id: every written line ends with a line feed.
  ASSERT_TRUE(map->update_trees_hash(drusk_.object_dir()));
  const std::string sub = *map->trees.at(key("sub")).hash;
  const std::string empty = *map->trees.at(key("empty")).hash;
  // The one child of this folder has its id, so the line has no line feed at its end even in the
  // first pass.
  EXPECT_EQ(object_text(sub), "blob " + id_b + " b.txt");
  EXPECT_EQ(object_text(empty), "");
  // A folder without children is still stored, as a tree object with an empty text.
  EXPECT_EQ(empty, stored_id(""));
  EXPECT_EQ(object_text(*map->trees.at(work().string()).hash),
            "tree " + empty + " empty\ntree " + sub + " sub\n");

  // With every id known: lines joined, no final line feed.
  map->blobs.at(key("a.txt")).hash = id_a;
  // A second run works out the folders' ids afresh and does not keep those from the first.
  ASSERT_TRUE(map->update_trees_hash(drusk_.object_dir()));
  EXPECT_EQ(object_text(*map->trees.at(work().string()).hash),
            "tree " + empty + " empty\ntree " + sub + " sub\nblob " + id_a + " a.txt");
}

// By byte value B (0x42) comes before _ (0x5F) and a (0x61), and the folder z comes first although
// its name sorts last.
TEST_F(ObjectMapTest, ChildrenInByteOrderDirectoriesFirst) {
  for (const char* name : {"B", "a", "_x"}) write(name, name);
  write("z/f", "f");
  auto map = drusk_.build_workdir_map();
  ASSERT_TRUE(map);
  // The ids need no objects behind them: the tree texts are made from ids and names alone.
  for (auto& [path, blob] : map->blobs) blob.hash = kA;
  ASSERT_TRUE(map->update_trees_hash(drusk_.object_dir()));
  const std::string z = *map->trees.at(key("z")).hash;
  EXPECT_EQ(object_text(*map->trees.at(work().string()).hash),
            "tree " + z + " z\nblob " + kA + " B\nblob " + kA + " _x\nblob " + kA + " a");
}

// The repository's own folders are left out at the top of the work directory only. A folder of the
// same name further down is ordinary content.
TEST_F(ObjectMapTest, WorkdirMapLeavesOutRepositoryFoldersLinksAndEmptyChildren) {
  write("a.txt", "a");
  write(".velmorant/x", "x");
  write("sub/.drusk/inner", "i");
  fs::create_directory(work() / "empty");
  fs::create_symlink(key("a.txt"), key("link"));
  auto map = drusk_.build_workdir_map();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->trees.count(work().string()));
  EXPECT_FALSE(map->trees.count(key(".drusk")));
  EXPECT_FALSE(map->trees.count(key(".velmorant")));
  EXPECT_TRUE(map->trees.count(key("sub/.drusk")));
  EXPECT_TRUE(map->blobs.count(key("sub/.drusk/inner")));
  EXPECT_FALSE(map->blobs.count(key("link")));
  EXPECT_TRUE(map->trees.count(key("empty")));
  // A folder without children has an entry in `trees` but none in `children`, so look it up with
  // care. A map made from a commit does hold an empty set for it.
  EXPECT_FALSE(map->children.count(key("empty")));
  EXPECT_EQ(map->children.at(work().string()),
            (std::unordered_set<std::string>{key("a.txt"), key("sub"), key("empty")}));
  EXPECT_EQ(map->blobs.at(key("a.txt")).name, "a.txt");
  EXPECT_FALSE(map->blobs.at(key("a.txt")).hash);  // the index knows nothing yet
}

// One such name fails the whole map: the file is not skipped, and the good one beside it does not
// help.
TEST_F(ObjectMapTest, NamesThatAreNotUtf8AreInvalidTreePaths) {
  write("ok.txt", "a");
  write("bad\xff", "b");
  auto map = drusk_.build_workdir_map();
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().kind(), ErrorKind::InvalidTreePath);
}

TEST_F(ObjectMapTest, ParsesTreeLines) {
  // Lines of either kind may be mixed in the text, and the parser sorts them into two lists.
  struct Case {
    std::string text;
    std::vector<std::string> trees, blobs;  // "id|name"
  } cases[] = {
      {"", {}, {}},
      {"tree " + kA + " sub\nblob " + kB + " a b.txt", {kA + "|sub"}, {kB + "|a b.txt"}},
      {"tree " + kA + " sub\r\nblob " + kB + " x\r\n", {kA + "|sub"}, {kB + "|x"}},
      {"blob " + kB + " ", {}, {kB + "|"}},
      {"link " + kA + " elsewhere\nblob " + kB + " x", {}, {kB + "|x"}},
      {"blob\t" + kB + "\xE3\x80\x80" + "name", {}, {kB + "|name"}},  // any white space, a multi-byte one whole
  };
  // A line is a kind, an id and a name. The name runs to the end of the line and may hold spaces
  // or be empty, a carriage return at the end is dropped, and lines of an unknown kind are
  // skipped.
  for (const Case& c : cases) {
    const fs::path file = tmp_.write("tree", c.text);
    auto parsed = Tree::parse_object(file);
    ASSERT_TRUE(parsed) << c.text;
    std::vector<std::string> trees, blobs;
    for (const Tree& t : parsed->first) trees.push_back(*t.hash + "|" + t.name);
    for (const Blob& b : parsed->second) blobs.push_back(*b.hash + "|" + b.name);
    EXPECT_EQ(trees, c.trees) << c.text;
    EXPECT_EQ(blobs, c.blobs) << c.text;
  }
  // An empty line is an error and not skipped. "tree" and an id with nothing after it is refused,
  // while the case above with a space after the id gives an empty name.
  for (const std::string& bad : {"tree " + kA + " a\n\nblob " + kB + " b", std::string("tree"), "tree " + kA,
                                 std::string("tree ")}) {
    auto parsed = Tree::parse_object(tmp_.write("tree", bad));
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::FailedToParseObjectRecord) << bad;
  }
  // Text that is not UTF-8 already fails as it is read, hence Io and not a parse error.
  auto not_utf8 = Tree::parse_object(tmp_.write("tree", "blob " + kA + " \xff"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), ErrorKind::Io);
}

TEST_F(ObjectMapTest, CommitMapReadsTreesAndNotBlobs) {
  const std::string empty = stored_id("");
  // No object is stored under this blob's id. The map is still made, which shows that blobs are
  // recorded from their tree line and not opened.
  const std::string sub = stored_id("blob " + kB + " missing-blob.txt");
  const std::string root = stored_id("tree " + sub + " sub\ntree " + empty + " e\nblob " + kA + " a.txt");
  const std::string commit = commit_of_tree(root);
  auto map = drusk_.build_object_map(commit);
  ASSERT_TRUE(map) << map.error().debug();
  EXPECT_EQ(*map->trees.at(work().string()).hash, root);
  EXPECT_EQ(*map->trees.at(key("sub")).hash, sub);
  EXPECT_EQ(map->trees.at(key("sub")).name, "sub");
  // An empty tree from a commit does get an entry in `children`, with nothing in it.
  EXPECT_TRUE(map->children.at(key("e")).empty());
  EXPECT_EQ(*map->blobs.at(key("sub/missing-blob.txt")).hash, kB);
  EXPECT_EQ(map->children.at(work().string()), (std::unordered_set<std::string>{key("sub"), key("e"), key("a.txt")}));

  auto objects = drusk_.get_objects_by_commit(commit);
  ASSERT_TRUE(objects);
  // Blobs alone are listed, a.txt and sub/missing-blob.txt. The three trees do not count.
  EXPECT_EQ(objects->size(), 2u);
  EXPECT_EQ(objects->at(key("a.txt")), get_object_path(drusk_.object_dir(), kA)->string());
}

TEST_F(ObjectMapTest, DamagedTreesFailTheCommitMap) {
  // The root text is stored without a check, so the damage is met when the commit's map is built.
  struct Case {
    std::string root_text;
    ErrorKind error;
  } cases[] = {
      {"tree " + kA + " gone", ErrorKind::Io},                       // a missing tree object
      {"tree " + stored_id("blob") + " bad", ErrorKind::FailedToParseObjectRecord},
      {"tree nothex sub", ErrorKind::Io},
  };
  for (const Case& c : cases) {
    auto map = drusk_.build_object_map(commit_of_tree(stored_id(c.root_text)));
    ASSERT_FALSE(map) << c.root_text;
    EXPECT_EQ(map.error().kind(), c.error) << c.root_text << ": " << map.error().debug();
  }
  // A tree object that lists itself (only a damaged store can hold one).
  const std::string self = kA;
  // An object lies in a folder named by the first two digits of its id, under the other 62. It is
  // written by hand because a stored object gets its id from its content, which could not contain
  // that id.
  tmp_.write("work/.drusk/objects/aa/" + kA.substr(2), "tree " + self + " again");
  auto loop = drusk_.build_object_map(commit_of_tree(self));
  // The walk has to notice the repeat and return an error. Following it would never end.
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), ErrorKind::FailedToParseObjectRecord);
}

// A map made ahead is only taken when it is the map of the commit's root
// tree: whatever it was asked for, the result (and the order the map is
// walked in) is that of a map made in place, or its error.
TEST_F(ObjectMapTest, AMapMadeAheadIsTakenOnlyWhenItIsTheCommits) {
  const std::string empty = stored_id("");
  const std::string sub = stored_id("blob " + kB + " b.txt\nblob " + kA + " twice.txt");
  // The root lists twice.txt two times with different ids, so both ways of making the map must
  // settle the repeat alike.
  const std::string root = stored_id("tree " + sub + " sub\ntree " + empty + " e\nblob " + kA +
                                     " a.txt\nblob " + kA + " twice.txt\nblob " + kB + " twice.txt");
  const std::string commit = commit_of_tree(root);
  const std::string other = commit_of_tree(stored_id("blob " + kA + " other.txt"));
  // Making the other commit moved "main" away from this one, so a second branch keeps it
  // reachable.
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "kept", commit));
  auto expected = drusk_.build_object_map(commit);
  ASSERT_TRUE(expected) << expected.error().debug();
  // Lists the keys as the maps are walked, with the blobs' ids, because maps can be equal and
  // still be walked in a different order.
  auto keys_in_order = [](const ObjectMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, blob] : map.blobs) keys.push_back(key + " " + *blob.hash);
    for (const auto& [key, tree] : map.trees) keys.push_back(key);
    for (const auto& [key, members] : map.children) keys.push_back(key);
    return keys;
  };

  // The right commit, another commit and a text that is no id. In the last two cases the prepared
  // map cannot be used and the result has to be made in place.
  for (const std::string& ahead_of : {commit, other, std::string("not an id")}) {
    for (MapMembers members : {MapMembers::Kept, MapMembers::FoldersOnly}) {
      SCOPED_TRACE(ahead_of + (members == MapMembers::Kept ? ", members kept" : ", folders only"));
      ObjectMapAhead ahead(drusk_, ahead_of, members);
      auto map = drusk_.build_object_map(commit, &ahead);
      ASSERT_TRUE(map) << map.error().debug();
      EXPECT_EQ(map->blobs, expected->blobs);
      EXPECT_EQ(map->trees, expected->trees);
      EXPECT_EQ(keys_in_order(*map), keys_in_order(*expected));
      for (const auto& [folder, children] : map->children) {
        // The choice of members holds for a map made in place too. With FoldersOnly each folder
        // keeps its entry in `children`, but the set is empty.
        if (members == MapMembers::Kept)
          EXPECT_EQ(children, expected->children.at(folder)) << folder;
        else
          EXPECT_TRUE(children.empty()) << folder;
      }
    }
  }

  // A tree gone: the map made ahead fails, and so does the one made in place.
  const std::string broken = commit_of_tree(stored_id("tree " + kA + " gone"));
  // The failure of the early build is not raised here but reported by build_object_map.
  ObjectMapAhead ahead(drusk_, broken);
  auto map = drusk_.build_object_map(broken, &ahead);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().kind(), ErrorKind::Io);
}

// The lengths of the objects are found by id, each read from its prefix
// folder; an id without an object, or that is no id, has none.
TEST_F(ObjectMapTest, ObjectSizesAreFoundByIdAcrossPrefixFolders) {
  ObjectMap map;
  const std::string small = hash_bytes_object("four", ObjectKind::Blob, true, drusk_.object_dir())->second;
  const std::string large =
      hash_bytes_object(std::string(5000, 'x'), ObjectKind::Blob, true, drusk_.object_dir())->second;
  // The test is meant to read two prefix folders, so it stops if both contents ever get ids with
  // the same first two digits.
  ASSERT_NE(small.substr(0, 2), large.substr(0, 2));
  map.blobs.emplace(key("s.txt"), Blob::from_object("s.txt", small));
  map.blobs.emplace(key("l.txt"), Blob::from_object("l.txt", large));
  // The same id under a second path, which must not disturb its length.
  map.blobs.emplace(key("again.txt"), Blob::from_object("again.txt", small));
  map.blobs.emplace(key("missing.txt"), Blob::from_object("missing.txt", kA));
  // A blob without an id has nothing to look up and must be passed over.
  map.blobs.emplace(key("none.txt"), Blob{"none.txt", std::nullopt});
  const ObjectSizes sizes = ObjectSizes::read(map, drusk_.object_dir());
  EXPECT_EQ(sizes.find(small), std::optional<std::uint64_t>(4));
  EXPECT_EQ(sizes.find(large), std::optional<std::uint64_t>(5000));
  // In turn: an id in the map without an object, an id that is not in the map, two texts too short
  // to be ids, and one of full length whose first character is not a hex digit.
  for (const std::string& absent :
       {kA, kB, std::string("zz"), std::string(""), std::string("g") + small.substr(1)})
    EXPECT_EQ(sizes.find(absent), std::nullopt) << absent;
}

TEST_F(ObjectMapTest, WriteToWorkdirCopiesTheObject) {
  write("src.txt", "content");
  // Makes the source executable, so that its permissions differ from those of an ordinary new
  // file.
  fs::permissions(key("src.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  const std::string id = hash_object(key("src.txt"), ObjectKind::Blob, true, drusk_.object_dir())->second;
  // Longer than the new content, so anything left over from the old file would show in the text
  // read back.
  write("target.txt", "old and longer");
  ASSERT_TRUE(Blob::from_object("target.txt", id).write_to_workdir(drusk_.object_dir(), key("target.txt")));
  EXPECT_EQ(read("target.txt"), "content");
  // The target takes the permissions of the stored object and does not keep its own.
  EXPECT_EQ(fs::status(key("target.txt")).permissions(),
            fs::status(*get_object_path(drusk_.object_dir(), id)).permissions());
  // Without an id there is nothing to copy. That counts as success, and no file is created.
  ASSERT_TRUE((Blob{"x", std::nullopt}.write_to_workdir(drusk_.object_dir(), key("untouched"))));
  EXPECT_FALSE(fs::exists(key("untouched")));
  auto missing = Blob::from_object("y", kA).write_to_workdir(drusk_.object_dir(), key("y"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

// Folders are written deepest first, a depth at a time: the ids must not
// depend on how the root is spelled, nor on how many folders share a depth.
TEST_F(ObjectMapTest, TreeIdsDoNotDependOnTheRootsSpelling) {
  // Gives 40 folders at each of two depths, d0 to d39 and the "s" in each of them.
  for (int i = 0; i < 40; ++i) write("d" + std::to_string(i) + "/s/f.txt", std::to_string(i));
  write("top.txt", "top");
  auto root_id = [&](const fs::path& root) {
    Drusk drusk;
    // A second repository object for the same files, which differs in the spelling of its root
    // alone.
    drusk.workdir = root;
    auto map = drusk.build_workdir_map();
    EXPECT_TRUE(map) << map.error().debug();
    for (auto& [path, blob] : map->blobs) blob.hash = hash_object(path, ObjectKind::Blob, true, drusk.object_dir())->second;
    EXPECT_TRUE(map->update_trees_hash(drusk.object_dir()));
    // The root's entry is keyed by the spelling it was given, including a final slash.
    return *map->trees.at(root.string()).hash;
  };
  const std::string plain = root_id(work());
  EXPECT_EQ(root_id(work().string() + "/"), plain);
  // The same folder recorded one level at a time by hand.
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    // `false` works out the id without storing anything, so the expected value does not touch the
    // object store.
    const std::string f = hash_bytes_object(std::to_string(i), ObjectKind::Blob, false, drusk_.object_dir())->second;
    const std::string s = hash_bytes_object("blob " + f + " f.txt", ObjectKind::Tree, false, drusk_.object_dir())->second;
    const std::string d = hash_bytes_object("tree " + s + " s", ObjectKind::Tree, false, drusk_.object_dir())->second;
    lines += "tree " + d + " d" + std::to_string(i) + "\n";
  }
  std::vector<std::string> sorted;
  // Each line ends with a line feed, so the search always finds one. `next` is set inside the call
  // and then moves `at` to the start of the following line.
  for (size_t at = 0, next; at < lines.size(); at = next + 1) sorted.push_back(lines.substr(at, (next = lines.find('\n', at)) - at));
  // The lines were made in number order, but a tree lists names in byte order, where d10 comes
  // before d2. "tree ", 64 digits and a space take 70 characters, so the comparison starts at the
  // name.
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return a.substr(70) < b.substr(70);  // by name, after "tree " and the id
  });
  std::string text;
  for (const auto& line : sorted) text += line + "\n";
  // The file comes after the folders, and without a line feed because the ids of all children are
  // known.
  text += "blob " + hash_bytes_object("top", ObjectKind::Blob, false, drusk_.object_dir())->second + " top.txt";
  EXPECT_EQ(plain, hash_bytes_object(text, ObjectKind::Tree, false, drusk_.object_dir())->second);
}

}  // namespace
}  // namespace drusk
