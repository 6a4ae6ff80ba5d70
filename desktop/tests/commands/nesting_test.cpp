// Deeply nested requests are refused before they are parsed, by the headless
// driver as by the bridge server (both use request_nesting_error); deeply
// nested stored files count as malformed.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/app_data/kv_store.h"
#include "commands/utils/nesting.h"
#include "commands/utils/strict_json.h"
#include "commands/vcs/projects.h"
#include "commands/vcs/tags.h"
#include "headless/headless.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// Objects inside objects: the form whose copy needs the most stack per level.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

TEST(JsonNesting, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"42", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"(["[[[[", "{{{{"])", 1},         // brackets inside strings do not count
      {R"(["a\"[[[", "\\", [2]])", 2},     // an escaped quote does not end the string, "\\" does
      {R"({"k":"]]]]"})", 1},
      {"[[]][[]]", 2},                     // siblings do not add up
      {"]]]][[", 2},                       // stray closers do not go below zero
      {"[[[[", 4},                         // unclosed brackets still count
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting(c.text), c.depth) << c.text;
}

TEST(JsonNesting, LimitIsInclusiveAndStopsEarly) {
  EXPECT_FALSE(request_nesting_error(nested(kMaxRequestNesting)));
  auto refused = request_nesting_error(nested(kMaxRequestNesting + 1));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "the request nests objects and arrays deeper than 512 levels");
  EXPECT_EQ(json_nesting(nested(100000)), kMaxRequestNesting + 1);
}

// Runs the headless driver on `input`; returns its protocol lines.
class HeadlessNestingTest : public CommandTest {
 protected:
  std::vector<nlohmann::json> run(const std::string& input) {
    fs::path out_file = root_.path() / "protocol.out";
    int out_fd = ::open(out_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::close(out_fd);
    std::istringstream in(input);
    int rc = run_headless(in);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(rc, 0);
    std::vector<nlohmann::json> lines;
    std::istringstream text(read_text(out_file));
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

TEST_F(HeadlessNestingTest, DeepRequestIsAnsweredWithAnErrorAndTheDriverGoesOn) {
  auto request = [](int id, std::size_t levels) {
    // The request object and "args" are two levels; the value of "k" the rest.
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_log_dir","args":{"k":)" + nested(levels - 2) + "}}\n";
  };
  auto lines = run(request(1, 100000) + request(2, kMaxRequestNesting + 1) + request(3, kMaxRequestNesting));
  ASSERT_EQ(lines.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_TRUE(lines[i]["id"].is_null()) << lines[i];
    EXPECT_EQ(lines[i]["err"], "the request nests objects and arrays deeper than 512 levels");
  }
  EXPECT_EQ(lines[2]["id"], 3);
  EXPECT_TRUE(lines[2].contains("ok")) << lines[2];
}

TEST_F(HeadlessNestingTest, DeepStoredLogLevelCountsAsMalformedAndTheDriverStarts) {
  std::ofstream(app_data() / ".log.dat") << R"({"DRUSK_LOG":"debug","x":)" << nested_objects(100000) << "}";
  auto lines = run(R"({"id":1,"cmd":"get_log_level","args":{}})" "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ok"], "error");
}

TEST(StoredNesting, DeepStoreFilesAndRecordsAreMalformed) {
  const std::string too_deep = "the file nests objects and arrays deeper than 512 levels";
  struct Case {
    std::string text;
    bool refused;
  };
  const std::vector<Case> cases = {
      {R"({"a":)" + nested(kMaxRequestNesting - 1) + "}", false},
      {R"({"a":)" + nested(kMaxRequestNesting) + "}", true},
      {R"({"a":)" + nested(100000) + "}", true},
      {nested_objects(100000), true},
  };
  for (const auto& c : cases) {
    auto store = parse_store_object(c.text);
    auto record = parse_json_strict(c.text);
    if (c.refused) {
      EXPECT_EQ(store.error(), too_deep);
      EXPECT_EQ(record.error(), too_deep);
    } else {
      EXPECT_TRUE(store) << store.error();
      EXPECT_TRUE(record) << record.error();
    }
  }
}

TEST(StoredNesting, DeepRecordsAndTagFilesFailAsMalformed) {
  std::string deep = nested_objects(100000);
  EXPECT_FALSE(projects::parse_origin_file(R"({"location":"/a","description":"","x":)" + deep + "}"));
  EXPECT_FALSE(tags::parse_tags("[" + deep + "]"));
}

}  // namespace
}  // namespace velmorant::testing
