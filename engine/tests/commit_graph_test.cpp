// The commit graph over real stored commits and references.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "drusk_lib/mod.h"
#include "support/temp_dir.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// No test here stores a tree under this id: building the graph needs just the commits.
const std::string kTree(64, 'c');

// Gives a test its own temporary repository, made by hand from an object folder and a refs folder,
// so the graph holds just the commits and references the test adds. A commit's id is known once it
// is stored, so histories are built from the oldest commit on.
class CommitGraphTest : public ::testing::Test {
 protected:
  CommitGraphTest() {
    drusk_.workdir = dir_.path();
    fs::create_directories(drusk_.object_dir());
    fs::create_directories(drusk_.repo_dir() / "refs");
  }

  // Stores a commit at `ms` milliseconds with these parents; returns its id.
  std::string commit(const std::string& message, std::vector<std::string> parents, std::int64_t ms) {
    auto c = Commit::hash_object(kTree, std::move(parents), DateTime::from_millis(ms).value(), "a", message,
                                 drusk_.object_dir(), true);
    // EXPECT, because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(c);
    return c->hash;
  }
  void branch(const std::string& name, const std::string& id) {
    ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, name, id));
  }
  static std::vector<std::string> messages(const std::vector<Commit>& commits) {
    std::vector<std::string> out;
    for (const Commit& c : commits) out.push_back(c.message);
    return out;
  }
  // For results whose order the test leaves open: sorting the messages still checks which commits
  // are there and how often.
  static std::vector<std::string> sorted_messages(std::vector<Commit> commits) {
    auto out = messages(commits);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The first two characters of the id name a folder and the rest the file: "ab12..." is stored as
  // ab/12...
  fs::path object_file(const std::string& id) { return drusk_.object_dir() / id.substr(0, 2) / id.substr(2); }

  TempDir dir_;
  Drusk drusk_;
};

// A repository without references is a success with nothing in it, not an error.
TEST_F(CommitGraphTest, NoReferencesGiveAnEmptyGraph) {
  auto map = drusk_.commit_map();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->seeds.empty());
  EXPECT_TRUE(map->commits.empty());
  auto commits = drusk_.reachable_commits();
  ASSERT_TRUE(commits);
  EXPECT_TRUE(commits->empty());
}

TEST_F(CommitGraphTest, LinearHistory) {
  const std::string a = commit("a", {}, 1000);
  const std::string b = commit("b", {a}, 2000);
  const std::string c = commit("c", {b}, 3000);
  branch("main", c);

  auto map = drusk_.commit_map();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->seeds.size(), 1u);
  // Newest first: the times are 3000, 2000 and 1000.
  EXPECT_EQ(messages(map->reachable_commits()), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(messages(map->get_children(a).value()), std::vector<std::string>{"b"});
  EXPECT_TRUE(map->get_parents(a).value().empty());
  EXPECT_TRUE(map->get_children(c).value().empty());
  EXPECT_EQ(messages(map->get_parents(c).value()), std::vector<std::string>{"b"});
  // Asking for the relatives of an unknown id gives an empty list, where get_commit below gives an
  // error.
  EXPECT_TRUE(map->get_parents("unknown").value().empty());
  EXPECT_TRUE(map->get_children("unknown").value().empty());

  EXPECT_EQ(drusk_.get_commit(b).value().message, "b");
  EXPECT_EQ(drusk_.get_commit(b).value().parents, std::vector<std::string>{a});
  // The commit is stored, but the branch points at its parent and the walk goes from a commit to
  // its parents, so it is never reached. get_commit reports it as not found although its object
  // exists.
  const std::string stray = commit("unreachable", {c}, 4000);
  auto missing = drusk_.get_commit(stray);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::CommitNotFound);
  EXPECT_EQ(missing.error().text(), stray);
}

TEST_F(CommitGraphTest, SharedCommitsAreListedOnce) {
  const std::string root = commit("root", {}, 1000);
  const std::string left = commit("left", {root}, 2000);
  const std::string right = commit("right", {root, root}, 3000);  // names its parent twice
  const std::string merge = commit("merge", {left, right}, 4000);
  branch("one", merge);
  branch("two", merge);  // two branches on one commit: one seed
  branch("three", left);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::Tag, "v1", right));

  auto map = drusk_.commit_map();
  ASSERT_TRUE(map);
  // Four references on three commits: merge (by two branches), left, and right (by the tag).
  EXPECT_EQ(map->seeds.size(), 3u);
  // The root is reached through both left and right and still counts once.
  EXPECT_EQ(map->commits.size(), 4u);
  EXPECT_EQ(messages(map->reachable_commits()), (std::vector<std::string>{"merge", "right", "left", "root"}));
  // The parent named twice is listed once.
  EXPECT_EQ(messages(map->get_parents(right).value()), std::vector<std::string>{"root"});
  EXPECT_EQ(sorted_messages(map->get_parents(merge).value()), (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(sorted_messages(map->get_children(root).value()), (std::vector<std::string>{"left", "right"}));
  // The commit's own parent list is compared unsorted: it keeps the order given when it was
  // stored.
  EXPECT_EQ(map->get_commit(merge).value().parents, (std::vector<std::string>{left, right}));
}

// Three commits share one time, so a listing that used the time alone as its key would lose two of
// them. Their order is left open, hence the sorted comparison.
TEST_F(CommitGraphTest, EqualTimesAreAllListed) {
  const std::string a = commit("a", {}, 5000);
  const std::string b = commit("b", {a}, 5000);
  const std::string c = commit("c", {a}, 5000);
  branch("x", b);
  branch("y", c);
  auto commits = drusk_.reachable_commits();
  ASSERT_TRUE(commits);
  EXPECT_EQ(sorted_messages(*commits), (std::vector<std::string>{"a", "b", "c"}));
}

// One bad commit or reference must fail the whole request instead of giving a graph with a gap.
// The cases share one repository: damage is done, the three ways of asking are tried, and the
// damage is undone.
TEST_F(CommitGraphTest, DamagedOrMissingReachableCommitsFailTheWholeGraph) {
  const std::string a = commit("a", {}, 1000);
  const std::string b = commit("b", {a}, 2000);
  branch("main", b);
  ASSERT_TRUE(drusk_.reachable_commits());

  struct Case {
    std::string name;
    std::function<void()> damage;
    std::function<void()> repair;
    ErrorKind error;
    std::string text;
  };
  // Read while the object is still whole, so that a repair can write the same bytes back.
  const std::string a_text = testing::read_file(object_file(a));
  // A well-formed id with no object behind it, so the expected error is CommitNotFound and not
  // InvalidHashString.
  const std::string missing(64, '0');
  std::vector<Case> cases = {
      {"missing parent", [&] { fs::remove(object_file(a)); }, [&] { dir_.write(".drusk/objects/" + a.substr(0, 2) + "/" + a.substr(2), a_text); },
       ErrorKind::CommitNotFound, a},
      {"malformed parent", [&] { dir_.write(".drusk/objects/" + a.substr(0, 2) + "/" + a.substr(2), "time 1\n"); },
       [&] { dir_.write(".drusk/objects/" + a.substr(0, 2) + "/" + a.substr(2), a_text); },
       ErrorKind::InvalidCommitObject, ""},
      {"parent not UTF-8", [&] { dir_.write(".drusk/objects/" + a.substr(0, 2) + "/" + a.substr(2), "tree \xff\n"); },
       [&] { dir_.write(".drusk/objects/" + a.substr(0, 2) + "/" + a.substr(2), a_text); }, ErrorKind::Io, ""},
      {"target missing", [&] { branch("gone", missing); }, [&] { fs::remove(drusk_.repo_dir() / "refs/heads/gone"); },
       ErrorKind::CommitNotFound, missing},
      {"target not an id", [&] { branch("odd", "../../../../etc/passwd"); },
       [&] { fs::remove(drusk_.repo_dir() / "refs/heads/odd"); }, ErrorKind::InvalidHashString,
       "../../../../etc/passwd"},
      {"empty target", [&] { dir_.write(".drusk/refs/tags/empty", "\n"); },
       [&] { fs::remove(drusk_.repo_dir() / "refs/tags/empty"); }, ErrorKind::InvalidHashString, ""},
  };
  // One commit is looked up by a walk that stops where it finds it: asked
  // for the oldest, it meets every damage the whole graph meets.
  for (const Case& c : cases) {
    c.damage();
    // The three calls return different types; mapping their values to 0 gives them one common
    // type, so a single loop can check the errors.
    for (auto result : {drusk_.commit_map().map([](auto&&) { return 0; }),
                        drusk_.reachable_commits().map([](auto&&) { return 0; }),
                        drusk_.get_commit(a).map([](auto&&) { return 0; })}) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), c.error) << c.name;
      EXPECT_EQ(result.error().text(), c.text) << c.name;
    }
    c.repair();
    // Shows that the repair worked, so the next case meets its own damage alone.
    ASSERT_TRUE(drusk_.reachable_commits()) << c.name;
  }
}

// A walk that recursed once per commit would go 100,000 calls deep here.
TEST_F(CommitGraphTest, VeryLongHistoryDoesNotExhaustTheStack) {
  constexpr int kCommits = 100'000;
  std::string id;
  std::string first;
  for (int i = 0; i < kCommits; ++i) {
    // The first commit has no parent and each later one names the commit before it. The time grows
    // by 1 ms per commit, so the newest-first order is fixed and the front and back can be checked
    // below.
    id = commit(std::to_string(i), id.empty() ? std::vector<std::string>{} : std::vector<std::string>{id}, 1000 + i);
    if (i == 0) first = id;
  }
  branch("main", id);
  auto map = drusk_.commit_map();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->commits.size(), static_cast<size_t>(kCommits));
  const auto commits = map->reachable_commits();
  ASSERT_EQ(commits.size(), static_cast<size_t>(kCommits));
  EXPECT_EQ(commits.front().hash, id);
  EXPECT_EQ(commits.back().hash, first);
  EXPECT_EQ(map->get_children(first).value().size(), 1u);
}

}  // namespace
}  // namespace drusk
