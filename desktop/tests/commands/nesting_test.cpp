// Deeply nested requests are refused before they are parsed, by the headless
// driver as by the bridge server (both use request_nesting_error).
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/utils/nesting.h"
#include "headless/headless.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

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

}  // namespace
}  // namespace velmorant::testing
