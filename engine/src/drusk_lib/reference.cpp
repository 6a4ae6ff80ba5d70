/*
 * Keeps named references as small text files under refs/heads, refs/remotes and refs/tags, plus
 * two state files: DRUSKHEAD holds a branch name and DRUSKACTCMT a commit id. Nothing is cached,
 * so a lookup reads the disk again: list_references walks the folders, parse_ref turns a file into
 * a Reference, and get_head_commit searches that list for the name in DRUSKHEAD. Comparing its
 * result with the active commit tells whether the head is detached. Updates replace whole files,
 * and remote references can be read but not changed here.
 */
#include "drusk_lib/reference.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "drusk_lib/mod.h"
#include "platform/log.h"
#include "utils/file.h"

namespace drusk {

namespace {

// Length of the white-space character starting at text[i], or 0.
size_t whitespace_at(std::string_view text, size_t i) {
  // Plain char may be signed, and then a byte such as 0xC2 would be negative and match none of the
  // constants below. The caller must pass i < text.size().
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Counts the bytes from i to the end, so the two- and three-byte tests never read past a
  // character that is cut short.
  const size_t left = text.size() - i;
  if (c == 0xC2 && left >= 2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (left < 3) return 0;
  const unsigned char c1 = byte(i + 1), c2 = byte(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;                                           // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends `text`, or 0.
size_t whitespace_before_end(std::string_view text) {
  // Steps back over continuation bytes to the lead byte. For "a" followed by C2 A0, len 1 lands on
  // A0 and is skipped, then len 2 lands on C2 and gives 2.
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    const size_t start = text.size() - len;
    // Only a lead byte can start a character.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    // The lengths must agree: a space followed by a stray 0x80 is found at len 2, but the space is
    // only 1 long, so nothing is trimmed.
    return whitespace_at(text, start) == len ? len : 0;
  }
  return 0;
}

// The folder of a writable type, or none for RemoteRef.
fs::path type_folder(const Drusk& drusk, ReferenceType type) {
  // Every type but Tag maps to heads, so callers have to turn RemoteRef away first, as
  // update_reference and delete_reference do.
  return drusk.repo_dir() / "refs" / (type == ReferenceType::Tag ? "tags" : "heads");
}

// A name that stays inside its type folder: relative, no "." or ".." levels.
// Names come from files (DRUSKHEAD, reference paths), so they are checked
// before they become a path.
bool is_safe_name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') return false;
  size_t start = 0;
  // Splits at each '/', so "a/../b" fails at its second level while "a..b" passes. The last level
  // sets end to the size, which moves start past it and ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view level(name.data() + start, end - start);
    if (level == "." || level == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string quoted(const fs::path& path) { return fmt::format("{:?}", path.string()); }

// Reads the trimmed first line of a small state file.
Result<std::string> read_trimmed_first_line(const fs::path& path) {
  // The error code is ignored on purpose of the flow: a path that cannot be examined counts as no
  // folder, and the read below reports the failure.
  std::error_code ec;
  // A folder of that name cannot be a state file.
  if (fs::is_directory(path, ec)) return fail_errno(EISDIR);
  auto line = read_first_line(path);
  if (!line) return fail(line.error());
  return std::string(trim_whitespace(*line));
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that text;
// read_trimmed_first_line therefore copies it into a string.
std::string_view trim_whitespace(std::string_view text) {
  size_t n;
  while (!text.empty() && (n = whitespace_at(text, 0)) > 0) text.remove_prefix(n);
  while (!text.empty() && (n = whitespace_before_end(text)) > 0) text.remove_suffix(n);
  return text;
}

const char* reference_type_name(ReferenceType type) {
  switch (type) {
    case ReferenceType::LocalHead:
      return "LocalHead";
    case ReferenceType::RemoteRef:
      return "RemoteRef";
    case ReferenceType::Tag:
      return "Tag";
  }
  return "LocalHead";
}

std::string debug_text(const Reference& reference) {
  return fmt::format("Reference {{ name: {:?}, target: {:?}, ref_type: {} }}", reference.name, reference.target,
                     reference_type_name(reference.ref_type));
}

void to_json(nlohmann::json& json, const Reference& reference) {
  json = nlohmann::json{{"name", reference.name},
                        {"target", reference.target},
                        {"ref_type", reference_type_name(reference.ref_type)}};
}

// The first level below refs_dir picks the type and the rest, joined with '/', is the name:
// refs/heads/a/b becomes LocalHead "a/b". The target is the file's trimmed first line, not checked
// to be a commit id.
Result<Reference> parse_ref(const fs::path& path, const fs::path& refs_dir) {
  auto target = read_trimmed_first_line(path);
  if (!target) return fail(target.error());

  // Component-wise prefix test: refs/headsx is not below refs/heads.
  auto p = path.begin();
  for (auto r = refs_dir.begin(); r != refs_dir.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == refs_dir.end()) break;  // trailing "/" of refs_dir
    if (p == path.end() || *p != *r) {
      LOG_ERROR("strip_prefix error: {:?} is not below {:?}", path.string(), refs_dir.string());
      return fail(ErrorKind::FailedToParseReference);
    }
  }
  if (p == path.end()) return fail(ErrorKind::FailedToParseReference);  // the refs folder itself

  Reference reference;
  const fs::path kind = *p++;
  if (kind == "heads") {
    reference.ref_type = ReferenceType::LocalHead;
  } else if (kind == "remotes") {
    reference.ref_type = ReferenceType::RemoteRef;
  } else if (kind == "tags") {
    reference.ref_type = ReferenceType::Tag;
  } else {
    return fail(ErrorKind::FailedToParseReference);
  }
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!reference.name.empty()) reference.name += '/';
    reference.name += p->string();
  }
  // File names can hold any bytes, but to_json puts this name into a JSON string, which has to be
  // UTF-8.
  if (!is_valid_utf8(reference.name)) return fail(ErrorKind::FailedToParseReference);
  reference.target = std::move(*target);
  return reference;
}

// One bad entry does not fail the listing: it is left out and, when `skipped` is given, noted
// there with its reason. Without a refs folder the result is an empty list.
Result<std::vector<Reference>> list_references(const Drusk& drusk, std::vector<SkippedReference>* skipped) {
  const fs::path refs_dir = drusk.repo_dir() / "refs";
  std::vector<Reference> found;
  const auto skip = [&](const fs::path& path, std::string reason) {
    if (skipped) skipped->push_back({path, std::move(reason)});
  };

  // Depth first, each folder's entries in name order; symbolic links and
  // unreadable entries are not references.
  std::vector<fs::path> pending;
  std::error_code ec;
  if (fs::is_directory(refs_dir, ec)) pending.push_back(refs_dir);
  bool root = true;
  while (!pending.empty()) {
    fs::path path = std::move(pending.back());
    pending.pop_back();
    if (!root && is_temporary_file_name(path.filename().native())) continue;
    // Only the refs folder itself may be a symbolic link. Links below it are not followed, so the
    // walk cannot loop or leave the tree through them.
    const fs::file_status st = root ? fs::status(path, ec) : fs::symlink_status(path, ec);
    root = false;
    if (ec) {
      skip(path, ec.message());
      continue;
    }
    if (fs::is_directory(st)) {
      std::vector<fs::path> children;
      fs::directory_iterator it(path, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) children.push_back(it->path());
      // Children read before the listing broke off are still visited, so a folder can be reported
      // here and yet yield references.
      if (ec) skip(path, "the folder cannot be listed: " + ec.message());
      std::sort(children.begin(), children.end());
      // `pending` is a stack: children a, b go in as b, a, so a and everything below it come out
      // first.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    } else if (fs::is_regular_file(st)) {
      auto reference = parse_ref(path, refs_dir);
      if (reference) {
        found.push_back(std::move(*reference));
      } else {
        LOG_WARN("failed to parse ref: {}", quoted(path));
        skip(path, reference.error().debug());
      }
    } else {
      skip(path, fs::is_symlink(st) ? "a symbolic link" : "not a regular file");
    }
  }
  return found;
}

Result<std::vector<Reference>> Drusk::refs() const {
  LOG_TRACE("list_references on {:?}", workdir.string());
  return list_references(*this, nullptr);
}

Status Drusk::update_reference(ReferenceType ref_type, const std::string& reference, const std::string& commit) const {
  log::Span span("update_reference",
                 {{"ref_type", reference_type_name(ref_type)}, {"reference", reference}, {"commit", commit}});
  LOG_TRACE("update_reference on {:?}", workdir.string());
  if (ref_type == ReferenceType::RemoteRef) return fail(ErrorKind::PermissionDeniedToTouchRemoteRef);

  const fs::path folder = type_folder(*this, ref_type);
  if (!status_readable(folder)) DRUSK_TRY(create_dir_all(folder));
  // This has to precede the join: an absolute name would replace `folder` in operator/, and ".."
  // would climb out of it.
  if (!is_safe_name(reference)) return fail(ErrorKind::FailedToUpdateReference);
  const fs::path file = folder / reference;
  LOG_DEBUG("ref_file: {}", file.string());
  // The file is replaced whole so that a crash never leaves a half-written id.
  if (!write_file_atomic(file, commit)) return fail(ErrorKind::FailedToUpdateReference);
  return {};
}

// Deleting a reference that does not exist is a failure, and folders left empty by a name such as
// "a/b" stay.
Status Drusk::delete_reference(const Reference& reference) const {
  LOG_TRACE("delete_reference on {:?}", workdir.string());
  if (reference.ref_type == ReferenceType::RemoteRef) return fail(ErrorKind::PermissionDeniedToTouchRemoteRef);
  if (!is_safe_name(reference.name)) return fail(ErrorKind::FailedToDeleteReference);
  const fs::path file = type_folder(*this, reference.ref_type) / reference.name;
  // unlink, not remove: a folder of that name is not a reference.
  if (::unlink(file.c_str()) != 0) return fail(ErrorKind::FailedToDeleteReference);
  return {};
}

Result<std::string> Drusk::get_head() const {
  LOG_TRACE("get_head on {:?}", workdir.string());
  auto head = read_trimmed_first_line(repo_dir() / "DRUSKHEAD");
  if (!head) return fail(ErrorKind::HeadNotFound);
  return head;
}

// The branch need not exist yet; Drusk::commit relies on this when it names the branch before
// creating it for a first commit.
Status Drusk::set_head(const std::string& reference) const {
  log::Span span("set_head", {{"reference", reference}});
  LOG_TRACE("set_head on {:?}", workdir.string());
  if (!write_file_atomic(repo_dir() / "DRUSKHEAD", reference)) return fail(ErrorKind::FailedToSetHead);
  return {};
}

Result<std::string> Drusk::get_head_commit() const {
  LOG_TRACE("get_head_commit on {:?}", workdir.string());
  auto head = get_head();
  if (!head) return fail(head.error());
  auto references = refs();
  if (!references) return fail(references.error());
  // The type is not compared. Heads are listed before remotes and tags, so a local branch wins
  // over a tag of the same name.
  for (const Reference& reference : *references) {
    if (reference.name == *head) {
      LOG_DEBUG("head commit: {}", reference.target);
      return reference.target;
    }
  }
  return fail(ErrorKind::FailedToGetActiveCommit);
}

// Also true when either commit cannot be found, as in a repository that has no references yet.
bool Drusk::is_detached() const {
  auto head_commit = get_head_commit();
  auto active = get_active_commit();
  return !(head_commit && active && *head_commit == *active);
}

// Once this file exists, get_active_commit no longer looks at the head, so code that moves the
// branch must save the active commit too, as Drusk::commit does.
Status Drusk::save_active_commit(const std::string& commit_id) const {
  return write_file_atomic(repo_dir() / "DRUSKACTCMT", commit_id);
}

Result<std::string> Drusk::get_active_commit() const {
  const fs::path file = repo_dir() / "DRUSKACTCMT";
  if (!status_readable(file)) {
    // The first call adopts the head's commit and writes it down, so this getter can change the
    // disk and fails if that write fails.
    auto head_commit = get_head_commit();
    if (!head_commit) return fail(head_commit.error());
    DRUSK_TRY(save_active_commit(*head_commit));
    return head_commit;
  }
  auto active = read_trimmed_first_line(file);
  if (!active) return fail(ErrorKind::ActiveCommitNotFound);
  return active;
}

}  // namespace drusk
