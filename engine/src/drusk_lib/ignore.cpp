/*
 * Decides which paths of the work directory are ignored, from rule files that may lie in any of
 * its folders. Drusk::parse_ignore_rules finds the files, load_ignore_files groups their rules by
 * folder, and build_pattern compiles each line into a Pattern. IgnoreCheck then tests a path
 * against these sets and records each test in a CheckOutput, which buffers the lines for standard
 * output. Patterns compare without regard to ASCII case. IgnoreCheck points into the loaded rules,
 * so they must outlive it.
 */
#include "drusk_lib/ignore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>


#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/walk.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/parallel.h"

namespace drusk {

namespace {

// Decodes UTF-8 that is known to be valid.
void decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t len;
    // The leading bits of the first byte give the length. Example: E2 82 AC starts with 0x02, then
    // becomes 0x82 and finally 0x20AC.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    // Each further byte adds its low six bits; the size test keeps the read inside the text.
    for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
}

char32_t fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
char fold_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A range between two letters also accepts the other case: for A-C and 'b', the folded test is a
// <= b <= c. Other ranges compare the characters as they stand.
bool in_range(const Pattern::Range& r, char32_t c) {
  if (c >= r.lo && c <= r.hi) return true;
  if (is_ascii_letter(r.lo) && is_ascii_letter(r.hi) && is_ascii_letter(c)) {
    char32_t f = fold(c), lo = fold(r.lo), hi = fold(r.hi);
    return f >= lo && f <= hi;
  }
  return false;
}

// Byte-wise comparison with ASCII case folded; for valid UTF-8 this equals
// comparing characters, since only ASCII bytes are folded.
bool equal_folded(std::string_view text, std::string_view lowered) {
  // `lowered` must already be folded, since only `text` is folded here.
  if (text.size() != lowered.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (fold_byte(text[i]) != lowered[i]) return false;
  return true;
}

}  // namespace

// Translates the text into tokens, then looks whether the result is simple enough for a plain byte
// comparison. Errors are returned as text with the character position, counted from zero in
// decoded characters rather than bytes.
tl::expected<Pattern, std::string> Pattern::compile(std::string_view text) {
  Pattern p;
  p.text_ = std::string(text);
  if (!is_valid_utf8(text)) return tl::unexpected(std::string("pattern is not valid UTF-8"));
  std::vector<char32_t> chars;
  decode_utf8(text, chars);
  const size_t n = chars.size();
  size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == '*') {
      size_t start = i;
      while (i < n && chars[i] == '*') ++i;
      size_t count = i - start;
      if (count > 2)
        return tl::unexpected("three or more asterisks in a row at position " + std::to_string(start));
      if (count == 1) {
        p.tokens_.push_back(Token{Token::AnySeq});
        continue;
      }
      bool starts_component = start == 0 || chars[start - 1] == '/';
      if (!starts_component || (i < n && chars[i] != '/'))
        return tl::unexpected("two asterisks must form a whole path component at position " + std::to_string(start));
      // At the end of the pattern "**" takes all the remaining text; before a "/" it takes zero or
      // more whole folders.
      Token t{i == n ? Token::AnyRest : Token::AnyDirs};
      if (i < n) ++i;  // the "/" belongs to "**/"
      // "**/**/" says no more than "**/".
      if (!(t.kind == Token::AnyDirs && !p.tokens_.empty() && p.tokens_.back().kind == Token::AnyDirs))
        p.tokens_.push_back(t);
      continue;
    }
    if (c == '?') {
      p.tokens_.push_back(Token{Token::AnyChar});
      ++i;
      continue;
    }
    if (c == '[') {
      // Only "!" directly after the bracket negates the set.
      bool negated = i + 1 < n && chars[i + 1] == '!';
      size_t body = i + (negated ? 2 : 1);
      // The first character of the set may be "]" itself.
      size_t close = body + 1;
      while (close < n && chars[close] != ']') ++close;
      // For "[]" the search for the closing bracket starts beyond the end, so it is an error
      // rather than an empty set.
      if (body >= n || close >= n)
        return tl::unexpected("opening bracket without closing bracket at position " + std::to_string(i));
      Token t{Token::Set};
      t.negated = negated;
      // The ranges of all sets share one vector, and a token refers to its part by first index and
      // count.
      t.first = static_cast<std::uint32_t>(p.ranges_.size());
      for (size_t k = body; k < close;) {
        // A range needs a character on both sides of "-" within the brackets: "[a-c]" is one
        // range, while "[a-]" gives the two single characters "a" and "-".
        if (k + 2 < close && chars[k + 1] == '-') {
          p.ranges_.push_back(Range{chars[k], chars[k + 2]});
          k += 3;
        } else {
          p.ranges_.push_back(Range{chars[k], chars[k]});
          k += 1;
        }
      }
      t.count = static_cast<std::uint32_t>(p.ranges_.size()) - t.first;
      p.tokens_.push_back(t);
      i = close + 1;
      continue;
    }
    Token t{Token::Char};
    t.c = c;
    p.tokens_.push_back(t);
    ++i;
  }

  // Plain shapes: a literal, "*" + literal, literal + "*".
  size_t stars = 0;
  // Stays true while there are only plain characters and single stars; "?", a set or "**" needs
  // the general matcher.
  bool plain = true;
  for (const Token& t : p.tokens_) {
    if (t.kind == Token::AnySeq)
      ++stars;
    else if (t.kind != Token::Char)
      plain = false;
  }
  // Builds the text of tokens `from` up to but not including `to`, with ASCII letters lowered as
  // equal_folded requires.
  auto literal_of = [&](size_t from, size_t to) {
    std::string lit;
    for (size_t k = from; k < to; ++k) {
      char32_t cp = p.tokens_[k].c;
      // Re-encode the character as UTF-8.
      if (cp < 0x80) {
        lit.push_back(static_cast<char>(fold(cp)));
      } else if (cp < 0x800) {
        lit.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        lit.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        lit.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        lit.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        lit.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        lit.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        lit.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        lit.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        lit.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    return lit;
  };
  const size_t t_count = p.tokens_.size();
  if (!plain) {
    p.shape_ = Shape::General;
  } else if (stars == 0) {
    p.shape_ = Shape::Literal;
    p.literal_ = literal_of(0, t_count);
  } else if (stars == 1 && p.tokens_.front().kind == Token::AnySeq) {
    // "*.LOG" becomes the suffix ".log", which also matches "a/b.log", because a star crosses "/"
    // here as it does in match_general. A lone "*" gets an empty suffix and matches everything.
    p.shape_ = Shape::StarSuffix;
    p.literal_ = literal_of(1, t_count);
  } else if (stars == 1 && p.tokens_.back().kind == Token::AnySeq) {
    p.shape_ = Shape::PrefixStar;
    p.literal_ = literal_of(0, t_count - 1);
  }
  return p;
}

// The entry point for text of unknown encoding; a path that is not valid UTF-8 matches no pattern.
bool Pattern::matches(std::string_view path) const {
  if (!is_valid_utf8(path)) return false;
  return matches_utf8(path);
}

// Expects valid UTF-8; the check is left to the caller so that one path can be tested against many
// patterns at the cost of one check.
bool Pattern::matches_utf8(std::string_view path) const {
  switch (shape_) {
    case Shape::Literal:
      return equal_folded(path, literal_);
    case Shape::StarSuffix:
      // The length test comes first, since the subtraction would wrap around for a path shorter
      // than the literal.
      return path.size() >= literal_.size() && equal_folded(path.substr(path.size() - literal_.size()), literal_);
    case Shape::PrefixStar:
      return path.size() >= literal_.size() && equal_folded(path.substr(0, literal_.size()), literal_);
    case Shape::General:
      break;
  }
  return match_general(path);
}

// Tracks the set of text positions the tokens so far can end at.
bool Pattern::match_general(std::string_view path) const {
  // One set of buffers per thread, reused between calls to save allocations. Nothing carries over,
  // as they are refilled below.
  thread_local std::vector<char32_t> text;
  thread_local std::vector<char> cur, next;
  decode_utf8(path, text);
  const size_t n = text.size();
  cur.assign(n + 1, 0);
  next.assign(n + 1, 0);
  cur[0] = 1;
  for (const Token& t : tokens_) {
    bool any = false;
    switch (t.kind) {
      case Token::AnySeq:
      case Token::AnyRest: {
        // Once a position is reached, all later ones are too, "/" included.
        bool reached = false;
        for (size_t i = 0; i <= n; ++i) {
          reached = reached || cur[i];
          next[i] = reached;
        }
        any = reached;
        break;
      }
      case Token::AnyDirs: {
        bool reached = false;
        for (size_t i = 0; i <= n; ++i) {
          // Either no folder is taken and the position stays, or the position follows a "/" beyond
          // an earlier reached one, so that only whole folders are skipped.
          bool v = cur[i] || (reached && i > 0 && text[i - 1] == '/');
          reached = reached || cur[i];
          next[i] = v;
          any = any || v;
        }
        break;
      }
      default: {
        // The loop fills next from index 1 on; after the swap, index 0 would otherwise still hold
        // an older token's value.
        next[0] = 0;
        for (size_t i = 0; i < n; ++i) {
          bool v = false;
          if (cur[i]) {
            const char32_t c = text[i];
            if (t.kind == Token::AnyChar) {
              // Any character counts, "/" included.
              v = true;
            } else if (t.kind == Token::Char) {
              v = fold(c) == fold(t.c);
            } else {
              bool in = false;
              for (std::uint32_t k = 0; k < t.count && !in; ++k) in = in_range(ranges_[t.first + k], c);
              // A negated set accepts what none of its ranges holds, again including "/".
              v = in != t.negated;
            }
          }
          next[i + 1] = v;
          any = any || v;
        }
        break;
      }
    }
    // No position is left, so later tokens cannot match either.
    if (!any) return false;
    cur.swap(next);
  }
  return cur[n] != 0;
}

// Reads one rule per line. An invalid rule is logged and left out, and the others stay in force.
RuleSet build_pattern(std::string_view text) {
  RuleSet rules;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    // Accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped, and so are lines whose very first character is "#". The line itself
    // is compiled untrimmed, so leading and trailing spaces belong to the rule.
    if (trim_whitespace(line).empty() || line.front() == '#') continue;
    auto pattern = Pattern::compile(line);
    if (!pattern) {
      LOG_ERROR("Error while parsing ignore rules: {} {}", line, pattern.error());
      continue;
    }
    rules.push_back(std::move(*pattern));
  }
  return rules;
}

CheckOutput::~CheckOutput() { flush(); }

// Adds finished lines to the buffer, which is written out once it holds 65536 bytes.
void CheckOutput::append(std::string_view lines) {
  buffer_.append(lines);
  if (buffer_.size() >= (1u << 16)) flush();
}

void CheckOutput::line(std::string_view path, bool name_match, bool rel_match) {
  // With keep_ set, the line goes to that string instead and is never printed from here.
  std::string& out = keep_ ? *keep_ : buffer_;
  out.append("Checking if ");
  // The printed text is made valid UTF-8, with a converted copy only where it is needed.
  if (is_valid_utf8(path))
    out.append(path);
  else
    out.append(lossy_utf8(path));
  out.append(" is ignored: matched_file_name: ");
  out.append(name_match ? "true" : "false");
  out.append(", matched_rel_path: ");
  out.append(rel_match ? "true" : "false");
  out.push_back('\n');
  if (!keep_ && buffer_.size() >= (1u << 16)) flush();
}

void CheckOutput::flush() {
  if (buffer_.empty()) return;
  std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
  buffer_.clear();
}

namespace {

bool any_matches(const RuleSet& rules, std::string_view text, bool valid) {
  // `valid` is the caller's check of the whole path, which matches_utf8 relies on.
  if (!valid) return false;
  for (const Pattern& p : rules)
    if (p.matches_utf8(text)) return true;
  return false;
}

}  // namespace

// Rules stored under the .drusk folder are given the work directory as their base, so that they
// apply to the whole project. The sets only point to the caller's rules.
IgnoreCheck::IgnoreCheck(std::string_view root, const IgnoreRules& rules) : repo_dir_(join_key(root, ".drusk")) {
  for (const auto& [key, set] : rules)
    sets_.push_back(Set{same_path(key, repo_dir_) ? std::string(root) : key, &set});
}

// Tests the path itself, not the folders above it. The relative path is tried only where the path
// lies below the set's base; the last component is tried in each set visited.
bool IgnoreCheck::operator()(std::string_view path, CheckOutput& out) const {
  // The repository folder is ignored whatever the rules say, and no line is recorded for it.
  if (same_path(path, repo_dir_)) return true;
  const bool valid = is_valid_utf8(path);
  const std::optional<std::string_view> name = last_component(path);
  for (const Set& s : sets_) {
    bool rel_match = false;
    if (auto rel = relative_to(path, s.base)) rel_match = any_matches(*s.rules, *rel, valid);
    bool name_match = name && any_matches(*s.rules, *name, valid);
    // Recorded before the return, so the output shows each set tried up to and including the first
    // match.
    out.line(path, name_match, rel_match);
    if (name_match || rel_match) return true;
  }
  return false;
}

IgnoreRules load_ignore_files(const std::vector<std::string>& files) {
  IgnoreRules rules;
  for (const std::string& file : files) {
    auto parent = parent_of(file);
    if (!parent) continue;
    auto text = read_text_file(file);
    // A file that cannot be read gives no rules and is no error; callers may therefore list files
    // that might not exist.
    if (!text) continue;
    // Assigns rather than merges: of two files in the same folder, the later one in `files`
    // supplies the rules.
    rules[std::string(*parent)] = build_pattern(*text);
  }
  return rules;
}

namespace {

constexpr const char* kIgnoreFileName = ".druskignore";

// File systems whose folders count a link for each subfolder (two plus the
// number of subfolders, or 1 once too many to count), so a folder whose count
// is two holds no folder at all.
bool links_count_subfolders(int dir_fd) {
  struct statfs fs {};
  // When the file system cannot be determined, folders are listed normally, which is slower but
  // needs no assumption.
  if (::fstatfs(dir_fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

// State of one search: where the found files go, and whether link counts can be used on the
// starting device.
struct IgnoreSearch {
  std::vector<std::string>& files;
  bool counted = false;  // folders of device `dev` count their subfolders
  dev_t dev = 0;

  void list(int dir_fd, const std::string& path);
  // Whether folder `name` of the folder open as `parent_fd` was settled
  // without listing it: it holds no folder, and a look-up of the ignore file
  // by name says for certain whether a listing would show a regular file of
  // that name (one it finds is listed after all, so an unlistable folder
  // gives what its listing gives: nothing).
  bool settle_leaf(int parent_fd, const std::string& name) const;
  // Lists folder `name` of the folder `path` open as `parent_fd`, and below it.
  void descend(int parent_fd, const std::string& path, const std::string& name);
};

bool IgnoreSearch::settle_leaf(int parent_fd, const std::string& name) const {
  if (!counted) return false;
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A folder on another device may count links differently, so it is not settled here. A count of
  // two covers its name in the parent and its own "." entry, leaving none for a subfolder's "..".
  if (!S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_nlink != 2) return false;
  const std::string probe = name + "/" + kIgnoreFileName;
  // Settled when the name belongs to something other than a regular file; a regular one sends the
  // folder to the listing.
  if (::fstatat(parent_fd, probe.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return !S_ISREG(st.st_mode);
  // Only a definite "does not exist" settles the folder; after other errors, such as refused
  // access, a listing is tried.
  return errno == ENOENT;
}

void IgnoreSearch::descend(int parent_fd, const std::string& path, const std::string& name) {
  // O_NOFOLLOW keeps the search from leaving through a symbolic link put in the folder's place
  // since it was read.
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  list(fd, join_key(path, name));
}

// Lists the folder open as `dir_fd` (taking the descriptor) and everything below it.
void IgnoreSearch::list(int dir_fd, const std::string& path) {
  DIR* dir = ::fdopendir(dir_fd);
  // fdopendir takes over the descriptor only on success, so it is closed by hand here; otherwise
  // closedir does it.
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> folders;
  while (const struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Skips "." and "..", which would make the recursion endless.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    // Some file systems do not report the type with the entry, so it is looked up. Symbolic links
    // are not followed and count as neither folder nor file.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR)
      folders.emplace_back(name);
    else if (type == DT_REG && std::strcmp(name, kIgnoreFileName) == 0)
      files.push_back(join_key(path, name));
  }
  // The look-ups are made first, the listings that remain one by one.
  std::vector<char> settled(folders.size());
  // May run on several threads: each writes only its own element, which is why the vector holds
  // char and not bool, whose packed bits would be shared. dir_fd must stay open until the loops
  // below are done.
  auto settle = [&](size_t i) { settled[i] = settle_leaf(dir_fd, folders[i]) ? 1 : 0; };
  // The 256 prefix folders of the object store are settled in place: their
  // look-ups cost less than starting the pool for them.
  parallel_for_ranges(
      folders.size(), 16,
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i < r.end(); ++i) settle(i);
      },
      1024);
  for (size_t i = 0; i < folders.size(); ++i)
    if (!settled[i]) descend(dir_fd, path, folders[i]);
  ::closedir(dir);
}

}  // namespace

// The object store under .drusk has a folder per id prefix, each full of
// object files and holding no folder: those are settled with two look-ups
// each instead of a listing, so the search does not grow with the history.
void collect_ignore_files(const std::string& dir, std::vector<std::string>& files) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A missing .drusk folder, or a symbolic link in its place, simply adds no files.
  if (fd < 0) return;
  IgnoreSearch search{files};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && links_count_subfolders(fd)) {
    // Set only when both look-ups succeed; otherwise settle_leaf declines and each folder is
    // listed.
    search.counted = true;
    search.dev = st.st_dev;
  }
  search.list(fd, dir);
}

// The work directory is walked in parallel; its repository folder, mostly the
// object store, is searched apart (see collect_ignore_files).
IgnoreRules Drusk::parse_ignore_rules() const {
  const std::string root = workdir.string();
  const std::string repo = join_key(root, ".drusk");
  std::vector<std::string> files;
  std::mutex lock;
  WalkCallbacks callbacks;
  callbacks.skip = [&](const std::string& folder, const DirChild& child) {
    // Only the .drusk folder directly in the work directory is skipped; one deeper down is walked
    // like any other folder.
    return child.name == ".drusk" && folder == root;
  };
  callbacks.visit = [&](std::string folder, std::vector<DirChild> children) {
    for (const DirChild& child : children) {
      if (child.type != WalkType::File || child.name != kIgnoreFileName) continue;
      // visit may run on several threads, so the shared list is guarded; the lock is taken only
      // for an ignore file.
      std::lock_guard<std::mutex> hold(lock);
      files.push_back(join_key(folder, child.name));
    }
  };
  walk_dirs(root, callbacks);
  // Adds to the list without the lock, so it has to follow the walk.
  collect_ignore_files(repo, files);
  // Listed without testing that it exists, and last, so its rules replace those of a .druskignore
  // directly in the .drusk folder.
  files.push_back(join_key(repo, "DRUSKIGNORE"));
  return load_ignore_files(files);
}

bool Drusk::is_ignored(const std::string& path, const IgnoreRules& rules) const {
  // Prints the recorded lines when it goes out of scope, after the result is known.
  CheckOutput out;
  return IgnoreCheck(workdir.native(), rules)(path, out);
}

// Replaces the whole file: patterns added earlier are lost unless they are in the list again.
// {"a", "b"} gives the default text, a line break, and then "a" and "b" on lines of their own.
Status Drusk::update_project_ignore_file(const std::vector<std::string>& patterns) const {
  std::string content = kDefaultIgnore;
  content.push_back('\n');
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) content.push_back('\n');
    content.append(patterns[i]);
  }
  return write_file_atomic(repo_dir() / "DRUSKIGNORE", content);
}

}  // namespace drusk
