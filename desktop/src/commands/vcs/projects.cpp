/*
 * Keeps project records as JSON files in `projects`, named by id, and joins a record with file
 * times and existence checks at its location to form a Project. Reading runs through
 * read_project_origin_file, read_origin_file and parse_origin_file; writing runs through
 * write_origin_file and write_record, which replaces the file whole. Functions that change a
 * record take the registry lock before they look at it, so that reading, changing and writing
 * belong together, while listing and lookup take no lock. Failures come back as text in the
 * Outcome, but a file time that cannot be set is only logged.
 */
#include "commands/vcs/projects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "commands/binding.h"
#include "commands/utils/io.h"
#include "commands/utils/strict_json.h"
#include "commands/utils/uuid.h"
#include "commands/vcs/registry_lock.h"
#include "error/error.h"
#include "platform/log.h"

namespace velmorant::projects {

using json = nlohmann::json;

namespace {

// Every rewrite of a record happens under this lock, so concurrent renames,
// tag updates, additions and removals, in this process or another one on the
// same registry, are never lost.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// Pairs the mutex shared by this process's threads with a lock file for other processes. The file
// lies beside `projects`, because get_projects would read it as a record if it lay inside.
RegistryLock lock_records(const fs::path& app_data_dir) {
  return RegistryLock(registry_mutex(), app_data_dir / ".projects.lock");
}

fs::path projects_dir(const fs::path& app_data_dir) { return app_data_dir / "projects"; }

// Quotes a path for the log, with a backslash before quotes and backslashes: a"b becomes "a\"b".
std::string debug_path(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// True when stat succeeds. It follows links, so a dangling link counts as absent, as does a path
// whose parent folder may not be searched.
bool status_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Records are replaced through a temporary file in the application-data
// directory: never inside `projects`, where every entry is read as a record.
Outcome<void> write_record(const fs::path& app_data_dir, const std::string& id, const ProjectOriginFile& record,
                           bool no_replace) {
  auto written = write_file_replacing(projects_dir(app_data_dir) / id, write_origin_file(record), app_data_dir,
                                      no_replace);
  if (!written) {
    // Only an addition passes no_replace, so an existing entry means that the id is taken and gets
    // its own message instead of the system's text.
    if (no_replace && written.error() == std::errc::file_exists) return tl::unexpected(std::string(kAlreadyLinked));
    return tl::unexpected(os_error_text(written.error()));
  }
  return {};
}

// The id is appended to the `projects` path, so it must be a single plain name; anything else
// could lead out of that folder.
Outcome<void> check_id(const std::string& id) {
  if (!is_plain_file_name(id)) return tl::unexpected(std::string(kInvalidProjectId));
  return {};
}

// The last component of the location as text; empty when there is none.
std::string folder_name(const std::string& location) {
  fs::path p(location);
  std::string last;
  // "/home/u/repo/" gives "repo", since the empty part after the last slash is skipped; "/" alone
  // gives an empty name.
  for (const auto& part : p) {
    auto s = part.string();
    if (s == "/" || s.empty() || s == ".") continue;
    last = s;
  }
  if (last == "..") return "";
  // The name ends up in JSON text, so bytes that are not UTF-8 give an empty name.
  return is_valid_utf8(last) ? last : "";
}

}  // namespace

// A missing path, a folder and a pipe all answer kNotAFile; only a failure while reading a regular
// file gives the system's text.
Outcome<ProjectOriginFile> read_origin_file(const fs::path& path) {
  struct stat st;
  // Only a regular file is read: a pipe standing there would block.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return tl::unexpected(std::string(kNotAFile));
  auto text = read_file_text(path);
  if (!text) return tl::unexpected(os_error_text(text.error()));
  if (!is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return parse_origin_file(*text);
}

std::string write_origin_file(const ProjectOriginFile& record) {
  // The ordered type keeps the keys in the order they are set here; the plain json type would sort
  // them.
  nlohmann::ordered_json j;
  j["location"] = record.location;
  j["name"] = record.name ? nlohmann::ordered_json(*record.name) : nlohmann::ordered_json(nullptr);
  j["description"] = record.description;
  j["tag_ids"] = record.tag_ids ? nlohmann::ordered_json(*record.tag_ids) : nlohmann::ordered_json(nullptr);
  // Writes a single line. The replace handler puts U+FFFD for invalid UTF-8, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Requires `location` and `description` as strings; `name` and `tag_ids` may be absent or null,
// which both read as no value. Other keys are ignored, and so are lost when the record is next
// written.
Outcome<ProjectOriginFile> parse_origin_file(const std::string& text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return tl::unexpected(parsed.error());
  const json& j = *parsed;
  if (!j.is_object()) return tl::unexpected(invalid_type(j, "struct ProjectOriginFile"));
  ProjectOriginFile record;
  auto location = required_string(j, "location");
  if (!location) return tl::unexpected(location.error());
  // The system would cut the location at a NUL and name another folder (for
  // a removal, a whole parent folder): such a record is damaged.
  if (location->find('\0') != std::string::npos)
    return tl::unexpected("invalid value: string " + drusk::debug_quoted(*location) +
                          ", expected a path without NUL characters");
  record.location = *location;
  auto description = required_string(j, "description");
  if (!description) return tl::unexpected(description.error());
  record.description = *description;
  if (auto it = j.find("name"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(invalid_type(*it, "a string"));
    record.name = it->get<std::string>();
  }
  if (auto it = j.find("tag_ids"); it != j.end() && !it->is_null()) {
    // An empty array gives a list with no entries, which stays distinct from null. One item that
    // is not a string fails the whole record.
    if (!it->is_array()) return tl::unexpected(invalid_type(*it, "a sequence"));
    std::vector<std::string> ids;
    for (const auto& item : *it) {
      if (!item.is_string()) return tl::unexpected(invalid_type(item, "a string"));
      ids.push_back(item.get<std::string>());
    }
    record.tag_ids = std::move(ids);
  }
  return record;
}

// Values that are not known are sent as null, so the set of keys is the same for every project.
json to_json(const Project& p) {
  json j = json::object();
  j["id"] = p.id;
  j["last_modified"] = p.last_modified ? json(*p.last_modified) : json(nullptr);
  j["created_at"] = p.created_at ? json(*p.created_at) : json(nullptr);
  j["location"] = p.location;
  j["name"] = p.name;
  j["location_existing"] = p.location_existing;
  j["description"] = p.description;
  j["tag_ids"] = p.tag_ids ? json(*p.tag_ids) : json(nullptr);
  return j;
}

std::optional<std::uint64_t> get_file_modified_timestamp(const fs::path& path) {
  struct stat st;
  // A time before 1970 is dropped, because the cast to unsigned would turn -1 into
  // 18446744073709551615.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::optional<std::uint64_t> get_file_created_timestamp(const fs::path& path) {
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0) return std::nullopt;
  // statx can succeed on a file system that keeps no creation time; only the returned mask tells
  // whether the field was filled.
  if (!(stx.stx_mask & STATX_BTIME) || stx.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(stx.stx_btime.tv_sec);
}

// Returns the file whose modification time stands for the project's last change, creating it when
// absent. An existing flag is returned untouched; without a `.drusk` folder the open fails and its
// error is returned.
Outcome<fs::path> Project::modified_flag_file(const std::string& directory) {
  fs::path repo = fs::path(directory) / ".drusk";
  fs::path flag = repo / "MODIFIED_FLAG";
  // Read before the flag is created, because adding an entry changes the folder's own modification
  // time.
  auto repo_time = get_file_modified_timestamp(repo);
  if (status_readable(flag)) return flag;
  int fd = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(os_error_text(errno));
  ::close(fd);
  // Gives the new flag the folder's earlier time, so creating it does not make the project look
  // changed just now.
  if (repo_time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the second entry, the modification time, is
    // set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*repo_time);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, flag.c_str(), times, 0) != 0) {
      auto err = os_error_text(errno);
      LOG_ERROR("modified_flag_file error: {}", err);
    }
  }
  return flag;
}

// Marks the project as changed now by setting the flag's modification time. Nothing is reported to
// the caller; without a flag file the call simply ends.
void Project::update_last_modified_timestamp(const std::string& directory) {
  auto flag = modified_flag_file(directory);
  if (!flag) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  if (::utimensat(AT_FDCWD, flag->c_str(), times, 0) != 0) {
    auto err = os_error_text(errno);
    LOG_ERROR("update_last_modified_timestamp error: {}", err);
  }
}

// Asking for the time can write to the disk, since modified_flag_file creates a missing flag.
std::optional<std::uint64_t> Project::get_last_modified_timestamp(const std::string& directory) {
  auto flag = modified_flag_file(directory);
  if (!flag) {
    LOG_ERROR("modified_flag_file error: {}", debug_path(flag.error()));
    return std::nullopt;
  }
  return get_file_modified_timestamp(*flag);
}

Outcome<std::string> add_project_record(const fs::path& app_data_dir, const std::string& location,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& id) {
  std::string project_id = id ? *id : new_uuid();
  if (auto ok = check_id(project_id); !ok) return tl::unexpected(ok.error());
  // Taken before the existence check, so that check and write happen under the same lock.
  RegistryLock lock = lock_records(app_data_dir);
  if (status_readable(projects_dir(app_data_dir) / project_id)) return tl::unexpected(std::string(kAlreadyLinked));
  ProjectOriginFile record{location, name, "", std::nullopt};
  // no_replace also catches what the check above cannot see, such as a dangling link under that
  // name.
  if (auto ok = write_record(app_data_dir, project_id, record, true); !ok) return tl::unexpected(ok.error());
  return project_id;
}

Outcome<Project> read_project_origin_file(const fs::path& path) {
  auto record = read_origin_file(path);
  if (!record) return tl::unexpected(record.error());
  std::string file_name = path.filename().string();
  if (file_name.empty() || !is_valid_utf8(file_name)) return tl::unexpected(std::string(kNotAFile));
  Project p;
  auto dot = file_name.rfind('.');
  // Cuts the last extension: "abc.json" gives "abc". A name without a dot, or with its only dot in
  // front such as ".abc", is kept whole.
  p.id = (dot == std::string::npos || dot == 0) ? file_name : file_name.substr(0, dot);
  p.location = record->location;
  p.location_existing = status_readable(record->location);
  // A project whose folder is gone is still returned: both times are then empty and
  // location_existing is false.
  p.last_modified = Project::get_last_modified_timestamp(record->location);
  p.created_at = get_file_created_timestamp(fs::path(record->location) / ".drusk");
  // Only an absent name falls back to the folder's name; an empty string that was stored is kept.
  p.name = record->name ? *record->name : folder_name(record->location);
  p.description = record->description;
  p.tag_ids = record->tag_ids;
  return p;
}

// One unreadable record fails the whole listing, and so does a missing `projects` folder; an empty
// folder gives an empty list. The order is whatever the directory iterator yields.
Outcome<std::vector<Project>> get_projects(const fs::path& app_data_dir) {
  std::vector<Project> list;
  std::error_code ec;
  fs::directory_iterator it(projects_dir(app_data_dir), ec), end;
  if (ec) return tl::unexpected(os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return tl::unexpected(os_error_text(ec));
    auto project = read_project_origin_file(it->path());
    if (!project) return tl::unexpected(project.error());
    list.push_back(std::move(*project));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (ec) return tl::unexpected(os_error_text(ec));
  return list;
}

Outcome<Project> get_project(const fs::path& app_data_dir, const std::string& id) {
  if (auto ok = check_id(id); !ok) return tl::unexpected(ok.error());
  return read_project_origin_file(projects_dir(app_data_dir) / id);
}

Outcome<void> delete_project(const fs::path& app_data_dir, const std::string& id, bool keep_commit) {
  RegistryLock lock = lock_records(app_data_dir);
  // Checks the id before it is used in a path below, and fetches the location, which could no
  // longer be read once the record is gone.
  auto project = get_project(app_data_dir, id);
  if (!project) return tl::unexpected(project.error());
  fs::path record = projects_dir(app_data_dir) / id;
  fs::path repo = fs::path(project->location) / ".drusk";
  LOG_DEBUG("origin_file_path: {}", debug_path(record));
  LOG_DEBUG("delete drusk_dir_path: {}", debug_path(repo));
  // The record goes before the repository, so if remove_all fails, the error is returned with the
  // project already off the list.
  if (status_readable(record) && ::unlink(record.c_str()) != 0) return tl::unexpected(os_error_text(errno));
  // A relative location (left by an older build) would name the repository
  // of whatever folder the program runs in: only the record goes.
  if (!keep_commit && fs::path(project->location).is_absolute() && status_readable(repo)) {
    std::error_code ec;
    fs::remove_all(repo, ec);
    if (ec) return tl::unexpected(os_error_text(ec));
  }
  return {};
}

Outcome<std::string> rename_project(const fs::path& app_data_dir, const std::string& id, const std::string& name,
                                    const std::optional<std::string>& path) {
  if (auto ok = check_id(id); !ok) return tl::unexpected(ok.error());
  RegistryLock lock = lock_records(app_data_dir);
  // Reads the bare record, not a Project, so description and tags are written back as stored and
  // the repository is not touched.
  auto record = read_origin_file(projects_dir(app_data_dir) / id);
  if (!record) return tl::unexpected(record.error());
  // Without a path the stored location stays; only the registry changes, no folder is moved.
  if (path) record->location = *path;
  record->name = name;
  if (auto ok = write_record(app_data_dir, id, *record, false); !ok) return tl::unexpected(ok.error());
  return id;
}

Outcome<std::string> update_project_tag_ids(const fs::path& app_data_dir, const std::string& id,
                                            const std::vector<std::string>& tag_ids) {
  RegistryLock lock = lock_records(app_data_dir);
  auto project = get_project(app_data_dir, id);
  if (!project) return tl::unexpected(project.error());
  // The given list replaces the stored tags as a whole; an empty one is stored as [], not null.
  ProjectOriginFile record{project->location, project->name, project->description, tag_ids};
  if (auto ok = write_record(app_data_dir, id, record, false); !ok) return tl::unexpected(ok.error());
  return id;
}

// Only builds the path and neither creates the folder nor checks that it exists. The answer is
// text, so a path that is not valid UTF-8 is an error.
Outcome<std::string> get_project_covers_folder(const fs::path& app_data_dir) {
  std::string text = (app_data_dir / "projects_covers").string();
  if (!is_valid_utf8(text)) return tl::unexpected(std::string("projects_covers_dir path is not valid"));
  return text;
}

}  // namespace velmorant::projects
