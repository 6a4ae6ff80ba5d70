// The comparison of two sorted sides of paths: statuses by id (as text or as
// bytes), and where the paths of the result point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drusk_lib/object/path_views.h"
#include "drusk_lib/index.h"

namespace drusk {
namespace {

const std::string kId(64, 'a');
const std::string kOther(64, 'b');

Digest digest_of(const std::string& text) { return *convert_hash_string_to_bytes(text); }

TEST(PathViewsTest, ComparesIdsHeldAsTextOrBytes) {
  std::string upper(kId);
  for (char& c : upper) c = 'A';
  // The first side holds ids as bytes (as a work-directory scan does), the
  // second as text (as a commit's trees may).
  const std::optional<Digest> bytes = digest_of(kId), none;
  const std::optional<std::string> same = kId, other = kOther, shouting = upper, missing;
  struct Case {
    const std::optional<Digest>* first;
    const std::optional<std::string>* second;
    DiffStatus expected;
  } cases[] = {
      {&bytes, &same, DiffStatus::Unchanged},     {&bytes, &other, DiffStatus::Modified},
      {&bytes, &shouting, DiffStatus::Modified},  {&bytes, &missing, DiffStatus::Modified},
      {&none, &missing, DiffStatus::Unchanged},   {&none, &same, DiffStatus::Modified},
  };
  for (const Case& c : cases) {
    PathViews first{PathView("/w/a", nullptr, false, 0, c.first)};
    PathViews second{PathView("/w/a", c.second, false)};
    sort_views(first);
    sort_views(second);
    const StatusList result = diff_views(first, second);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].second, c.expected) << (c.second->has_value() ? **c.second : "none");
  }
}

// The status keeps the first side (the folder's scan) and lets the second
// (the commit's) go: only a path the second side alone holds may view it.
TEST(PathViewsTest, PathsBothSidesHoldViewTheFirst) {
  const std::optional<Digest> bytes = digest_of(kId);
  const std::optional<std::string> text = kId;
  const std::vector<std::string> first_keys = {"/w", "/w/both", "/w/dir", "/w/new"};
  const std::vector<std::string> second_keys = {"/w", "/w/both", "/w/dir", "/w/gone"};
  PathViews first, second;
  for (const std::string& key : first_keys) first.emplace_back(key, nullptr, key == "/w/dir" || key == "/w", 0, &bytes);
  for (const std::string& key : second_keys) second.emplace_back(key, &text, key == "/w" || key == "/w/gone");
  sort_views(first);
  sort_views(second);
  const PathStatuses result = diff_view_statuses(first, second);
  ASSERT_EQ(result.size(), 5u);
  for (const auto& [path, status] : result) {
    const bool in_first = std::find(first_keys.begin(), first_keys.end(), path) != first_keys.end();
    EXPECT_TRUE(in_first || status == DiffStatus::Deleted) << path;
    bool views_its_side = false;
    for (const std::string& key : in_first ? first_keys : second_keys) views_its_side |= path.data() == key.data();
    EXPECT_TRUE(views_its_side) << path;
  }
  EXPECT_EQ(result[4].first, "/w/new");
  EXPECT_EQ(result[4].second, DiffStatus::Added);
  EXPECT_EQ(result[3].first, "/w/gone");
  EXPECT_EQ(result[3].second, DiffStatus::Deleted);
  EXPECT_EQ(result[2].second, DiffStatus::Deleted);  // a file of the second side, a folder of the first
}

// A comparison of many paths is merged in slices: every path comes once, in
// order, with the status a path-by-path comparison gives, wherever the
// slices are cut (runs only one side holds, a path that is a folder on one
// side and a file on the other, changed ids).
TEST(PathViewsTest, ManyPathsGiveTheStatusOfEachPathOnceInOrder) {
  const std::optional<Digest> id = digest_of(kId), other = digest_of(kOther);
  struct Side {
    std::vector<std::string> keys;
    std::vector<bool> dirs;
    std::vector<const std::optional<Digest>*> ids;
  } first, second;
  auto add = [](Side& side, std::string key, bool dir, const std::optional<Digest>* digest) {
    side.keys.push_back(std::move(key));
    side.dirs.push_back(dir);
    side.ids.push_back(digest);
  };
  constexpr int kPaths = 30000;
  for (int n = 0; n < kPaths; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "/w/f%06d", n);
    const int run = n / 1500;  // long runs, so that some cuts fall inside them
    if (run % 5 != 1) add(first, key, n % 7 == 0, &id);                          // run 1: only the second side
    if (run % 5 != 2) add(second, key, n % 7 == 0 || n % 11 == 0, n % 13 ? &id : &other);  // run 2: only the first
  }
  auto views_of = [](const Side& side) {
    PathViews views;
    for (size_t i = 0; i < side.keys.size(); ++i) views.emplace_back(side.keys[i], nullptr, side.dirs[i], 0, side.ids[i]);
    sort_views(views);
    return views;
  };
  const PathViews a = views_of(first), b = views_of(second);
  // Path by path: the files' comparison when either side has a file there.
  struct Held {
    const std::optional<Digest>* dir[2] = {nullptr, nullptr};
    const std::optional<Digest>* file[2] = {nullptr, nullptr};
  };
  std::map<std::string, Held> held;
  for (const PathView& v : a) (v.is_dir ? held[std::string(v.path)].dir[0] : held[std::string(v.path)].file[0]) = v.digest();
  for (const PathView& v : b) (v.is_dir ? held[std::string(v.path)].dir[1] : held[std::string(v.path)].file[1]) = v.digest();
  auto status_of = [](const std::optional<Digest>* x, const std::optional<Digest>* y) {
    if (!x) return DiffStatus::Deleted;
    if (!y) return DiffStatus::Added;
    return **x == **y ? DiffStatus::Unchanged : DiffStatus::Modified;
  };
  const PathStatuses result = diff_view_statuses(a, b);
  ASSERT_EQ(result.size(), held.size());
  size_t i = 0;
  for (const auto& [path, h] : held) {
    const DiffStatus expected =
        h.file[0] || h.file[1] ? status_of(h.file[0], h.file[1]) : status_of(h.dir[0], h.dir[1]);
    ASSERT_EQ(result[i].first, path) << i;
    EXPECT_EQ(result[i].second, expected) << path;
    ++i;
  }
}

}  // namespace
}  // namespace drusk
