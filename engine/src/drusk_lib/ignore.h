// Ignore rules: wildcard patterns read from the project's DRUSKIGNORE and from
// .druskignore files anywhere in the work directory. An ignored path stays in
// the object maps; comparisons report it unchanged and the index leaves it out.
// The Drusk methods that load and apply them are declared in drusk_lib/mod.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace drusk {

// A shell-style wildcard pattern over a whole path text ("/" separates
// components). "?" is one character and "*" any run of characters, both
// including "/" and a leading "."; "[...]" and "[!...]" are sets with ranges;
// "**" must be a whole component and stands for any number of whole
// components. ASCII letters match either case; other characters must be equal.
class Pattern {
 public:
  // The pattern of `text`, or a description of why it is not one (three or
  // more asterisks, "**" that is not a whole component, "[" without "]").
  static tl::expected<Pattern, std::string> compile(std::string_view text);

  // Whether the whole of `path` matches. A text that is not UTF-8 matches nothing.
  bool matches(std::string_view path) const;
  // The same for a text already known to be UTF-8.
  bool matches_utf8(std::string_view path) const;

  const std::string& text() const { return text_; }

  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    enum Kind : std::uint8_t {
      Char,       // one character, `c`
      AnyChar,    // "?"
      AnySeq,     // "*"
      AnyDirs,    // "**/": nothing, or any text ending in "/"
      AnyRest,    // "**" at the end: anything
      Set,        // "[...]": ranges[first, first+count), negated for "[!...]"
    } kind;
    bool negated = false;
    char32_t c = 0;
    std::uint32_t first = 0, count = 0;
  };

 private:
  // Shapes that a plain text comparison decides, checked before the general match.
  enum class Shape : std::uint8_t { Literal, StarSuffix, PrefixStar, General };

  bool match_general(std::string_view path) const;

  std::string text_;
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
  Shape shape_ = Shape::General;
  std::string literal_;  // ASCII-lower-cased literal part for the plain shapes
};

// The patterns of one ignore file, in the order of its lines.
using RuleSet = std::vector<Pattern>;

// Rule sets keyed by the folder that holds their file. DRUSKIGNORE's key is the
// repository directory (root/.drusk), which stands for the work-directory root.
using IgnoreRules = std::map<std::string, RuleSet>;

// The rule set of an ignore file's text: empty lines, white-space-only lines
// and lines starting with "#" are skipped; every other line is a pattern as
// written (untrimmed); a bad pattern is logged and skipped.
RuleSet build_pattern(std::string_view text);

// Collects "Checking if ..." lines and writes them to standard output in large
// pieces (a status tests every path of the folder). Flushed when it ends.
class CheckOutput {
 public:
  CheckOutput() = default;
  // Collects the lines into `keep` instead, for the caller to write later.
  explicit CheckOutput(std::string* keep) : keep_(keep) {}
  ~CheckOutput();
  CheckOutput(const CheckOutput&) = delete;
  CheckOutput& operator=(const CheckOutput&) = delete;

  void line(std::string_view path, bool name_match, bool rel_match);
  // Lines collected elsewhere.
  void append(std::string_view lines);
  void flush();

 private:
  std::string buffer_;
  std::string* keep_ = nullptr;
};

// The decision of Drusk::is_ignored, prepared once for many paths of one
// work directory (`root` as the handle holds it).
class IgnoreCheck {
 public:
  IgnoreCheck(std::string_view root, const IgnoreRules& rules);
  // Whether `path` is ignored; one line goes to `out` per rule set examined.
  bool operator()(std::string_view path, CheckOutput& out) const;

 private:
  struct Set {
    std::string base;  // the folder its relative paths start from
    const RuleSet* rules;
  };
  std::string repo_dir_;
  std::vector<Set> sets_;
};

// Reads the ignore files in order (each keyed by its folder; a later file with
// the same folder replaces the earlier one). Unreadable files are skipped.
IgnoreRules load_ignore_files(const std::vector<std::string>& files);

// Appends every regular file named .druskignore in `dir` and below it to
// `files`, as a walk of its parent finds them: `dir` itself and links below
// it are not followed, folders that cannot be listed are skipped.
void collect_ignore_files(const std::string& dir, std::vector<std::string>& files);

}  // namespace drusk
