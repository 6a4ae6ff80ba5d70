/*
 * Checks percent_encode_path against a table of inputs and their exact encoded forms.
 */
#include "utils/uri.h"

#include <gtest/gtest.h>

namespace drusk {
namespace {

TEST(PercentEncodePath, KeepsUnreservedAndSlashesEncodesTheRest) {
  struct Case {
    std::string in, out;
  };
  // The input with a zero byte is built with its length, 3, since a string made from the bare
  // literal would end after x.
  const Case cases[] = {
      {"", ""},
      {"/home/me/a-b_c.d~e/F9", "/home/me/a-b_c.d~e/F9"},
      {"/a b/%#?", "/a%20b/%25%23%3F"},
      {"caf\xc3\xa9", "caf%C3%A9"},  // UTF-8 bytes one by one, upper-case hex
      {std::string("x\0y", 3), "x%00y"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_path(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace drusk
