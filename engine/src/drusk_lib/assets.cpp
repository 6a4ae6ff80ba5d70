/*
 * Keeps a folder for each commit under the assets root, and finds, replaces and shares the cover
 * stored there. Ids pass check_commit_id_component before they become part of a path, so an id
 * cannot lead out of that root. A new cover arrives by copy and rename, while share_commit_assets
 * hard-links a whole folder. The two fit together: the rename puts a new file under one commit's
 * name and leaves another commit's link on the old content.
 */
#include "drusk_lib/assets.h"

#include <system_error>

#include "drusk_lib/mark.h"
#include "drusk_lib/mod.h"
#include "utils/file.h"

namespace drusk {

namespace {

constexpr const char* kCoverName = "cover.png";

// Copies `from` over `to` without ever leaving a partial file under `to`: the
// copy goes to a temporary name beside it and is renamed into place.
std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
  fs::path temp = to;
  // The += adds to the file name without a separator: cover.png becomes cover.png.tmp-copy in the
  // same folder. That keeps the rename on one file system, where it can replace the target in one
  // step.
  temp += ".tmp-copy";
  std::error_code ec;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    // The cleanup has its own error code so that ec still holds the copy or rename failure for the
    // caller.
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return ec;
}

DruskError generic_io_error(const std::error_code& ec) { return DruskError::wrapped(ec.message()); }

// `to` becomes another name of the file `from` (a copy when the file system
// refuses links); an existing `to` is replaced.
std::error_code link_file_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // A hard link cannot be created over an existing name, so the old one goes first. A failed
  // removal is not reported here: the link then fails too and the copy takes over.
  fs::remove(to, ec);
  ec.clear();
  fs::create_hard_link(from, to, ec);
  if (ec) return copy_file_replacing(from, to);
  return {};
}

}  // namespace

Status share_commit_assets(const Drusk& drusk, const std::string& old_id, const std::string& new_id) {
  auto from = drusk.get_commit_assets_dir(old_id);
  DRUSK_TRY(from);
  auto to = drusk.get_commit_assets_dir(new_id);
  DRUSK_TRY(to);
  std::error_code ec;
  fs::create_directories(*to, ec);
  if (ec) return fail_io(ec);
  fs::recursive_directory_iterator it(*from, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path target = *to / it->path().lexically_relative(*from);
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      // The iterator yields a folder before its contents, so this folder exists by the time its
      // files are linked.
      fs::create_directories(target, ec);
    } else if (it->is_regular_file(kind_ec)) {
      ec = link_file_replacing(it->path(), target);
    }
    // Leave before the loop's increment(ec), which would clear this error if it succeeded.
    if (ec) break;
  }
  if (ec) return fail_io(ec);
  return {};
}

Status check_commit_id_component(std::string_view commit_id) {
  if (is_safe_file_name(commit_id)) return {};
  return fail(ErrorKind::InvalidHashString, std::string(commit_id));
}

fs::path Drusk::commit_assets_root_dir(const fs::path& workdir) {
  return workdir / ".drusk" / "assets" / "commits";
}

Result<fs::path> Drusk::get_commit_assets_dir(const std::string& commit_id) const {
  DRUSK_TRY(check_commit_id_component(commit_id));
  return commit_assets_root_dir(workdir) / commit_id;
}

Result<fs::path> Drusk::get_commit_cover_path(const fs::path& workdir, const std::string& commit_id) {
  DRUSK_TRY(check_commit_id_component(commit_id));
  return commit_assets_root_dir(workdir) / commit_id / kCoverName;
}

std::optional<fs::path> Drusk::get_commit_cover(const std::string& commit_id) const {
  auto path = get_commit_cover_path(workdir, commit_id);
  if (!path || !status_readable(*path)) return std::nullopt;
  return *path;
}

Status Drusk::set_commit_cover(const std::string& commit_id, const std::string& cover_cache_path) const {
  LOG_DEBUG("cover_cache_path: {}", cover_cache_path);
  auto cover = get_commit_cover_path(workdir, commit_id);
  if (!cover) return fail(DruskError::wrapped(cover.error().display()));
  LOG_DEBUG("cover_path: \"{}\"", cover->string());
  const fs::path folder = cover->parent_path();
  if (!status_readable(folder)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(generic_io_error(ec));
  }
  std::error_code ec = copy_file_replacing(cover_cache_path, *cover);
  // The cached file is removed only once the cover is in place, so a failed copy leaves it for
  // another attempt. If only the removal fails, the caller gets an error although the new cover
  // already stands.
  if (!ec) fs::remove(cover_cache_path, ec);
  if (ec) {
    DruskError error = generic_io_error(ec);
    LOG_ERROR("Failed to move file: {}", ec.message());
    return fail(error);
  }
  return {};
}

}  // namespace drusk
