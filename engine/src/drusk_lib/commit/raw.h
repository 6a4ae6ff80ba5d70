// A commit record, the commit text it is stored as, and RawCommit: the text
// of one stored commit object, read back to be parsed (commit/parser.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drusk_lib/commit/time.h"
#include "error/error.h"

namespace drusk {

struct Commit {
  std::string tree;                  // id of the root tree object
  std::vector<std::string> parents;  // parent commit ids, in the order written
  std::string author;
  DateTime time;  // stored as whole milliseconds
  std::string message;
  std::string hash;  // the commit's own id

  bool operator==(const Commit&) const = default;

  // Builds the commit text, hashes it as a "commit" object and, when `write`
  // is set, stores it in the object directory `dir`. InvalidCommitObject when
  // `tree`, a parent or `author` holds a line feed (it could never be read back).
  static Result<Commit> hash_object(const std::string& tree, std::vector<std::string> parents, DateTime time,
                                    const std::string& author, const std::string& message,
                                    const std::filesystem::path& dir, bool write);
};

// A commit and the text it is stored as: what Commit::hash_object computes
// before it writes, for callers that store many commits at once.
struct CommitObject {
  Commit commit;
  std::string text;

  // The same checks and id as Commit::hash_object; nothing is written.
  static Result<CommitObject> build(const std::string& tree, std::vector<std::string> parents, DateTime time,
                                    const std::string& author, const std::string& message);
};

// A message or author is stored as it is, and a text that is not UTF-8 would
// make the commit object unreadable for every later command: Io naming `what`
// ("commit message") unless `text` is UTF-8.
Status check_commit_text(const std::string& text, const char* what);

// The text stored for a commit: tree, parent, time and author lines, an empty line, the message.
std::string commit_text(const std::string& tree, const std::vector<std::string>& parents, DateTime time,
                        const std::string& author, const std::string& message);

// The debug text used in log lines: Commit { tree: .., parents: [..], ... }.
std::string debug_text(const Commit& commit);

// JSON form: {"author", "hash", "message", "parents", "time" (RFC 3339), "tree"}.
void to_json(nlohmann::json& json, const Commit& commit);

struct RawCommit {
  std::string hash;  // the id that was asked for
  std::string text;  // the object file's content

  // Reads the object of commit `hash` in the object directory `dir` (the
  // name `new` is a keyword). CommitNotFound when it is missing,
  // InvalidHashString when `hash` is not a well-formed id, Io when unreadable or not UTF-8.
  static Result<RawCommit> create(const std::filesystem::path& dir, const std::string& hash);

  // Parses the text into a Commit whose hash is `hash`; InvalidCommitObject when malformed.
  Result<Commit> parse_commit() const;
};

}  // namespace drusk
