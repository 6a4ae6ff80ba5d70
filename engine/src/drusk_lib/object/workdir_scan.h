// The listing of a work directory as the object maps and the status read it:
// every folder with its children, each child's path key and, for a file whose
// index entry passes the reuse test, its id. The work per child is done on the
// walking threads; what must happen in order (log lines, the first name that
// cannot be recorded) is left to settle_workdir_scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drusk_lib/index.h"
#include "drusk_lib/object/file_times.h"
#include "drusk_lib/object/path_views.h"
#include "drusk_lib/object/walk.h"
#include "error/error.h"

namespace drusk {

class Drusk;

struct ScannedChild {
  enum class Fate : unsigned char {
    Recorded,    // a folder or regular file of the map
    Repository,  // the repository's own folder: left out without a word
    Link,        // a symbolic link: left out with a debug line
    Special,     // neither folder, file nor link: left out with a debug line
    BadName,     // a name no tree text can hold: the scan fails on it
  };
  // A folder of many files holds one per file: the name is the end of the
  // path, and the id is kept as bytes.
  std::string path;                // the key: folder key joined with the name
  std::uint32_t name_size = 0;
  std::optional<HashBytes> id;     // files only: the index's id when it can be trusted (with recheck: the one to check)
  bool is_dir = false;
  bool recheck = false;            // files only: hash it again, keep the index's id when equal (until settled)
  Fate fate = Fate::Recorded;
  std::int64_t mtime = kUnknownTime;  // files only: the modification time the listing read (time_in_nanos)

  std::string_view name() const { return std::string_view(path).substr(path.size() - name_size); }
  // The id as a map holds it (its text), none when not known.
  std::optional<std::string> id_text() const;
};

struct ScannedFolder {
  std::string dir;
  std::vector<ScannedChild> children;
};

struct WorkdirScan {
  std::string root;                     // the work directory as the handle holds it
  std::optional<std::string> root_name; // when the root itself is a folder or file of the map
  bool root_is_dir = false;
  std::vector<ScannedFolder> folders;   // in the order their listings ended
  std::optional<IndexFileStamp> index_source;  // the index file the scan read
};

// Where the walk runs: on a thread of its own while the calling one reads
// the index, or on the calling thread before it. Starting a thread (and its
// allocator arena) costs about as much as the whole scan of a few hundred
// files.
enum class WalkThread { Own, Caller };

// Walks the work directory (walk errors are logged) and reads the index;
// Io / the index's errors when it cannot be read, InvalidTreePath for a root
// with no usable name.
Result<WorkdirScan> scan_workdir(const Drusk& drusk, WalkThread walk_thread = WalkThread::Own);

// Writes the debug lines of the children left out, in order, and fails on
// the first name that cannot be recorded; then hashes the files whose entry
// asks for it and keeps the index's id of those that still match (and, with
// `refresh_index`, writes their entries back: IndexRefresh).
Status settle_workdir_scan(const Drusk& drusk, WorkdirScan& scan, bool refresh_index = false);

// How scan_views gives the paths: whole keys, or each without the root and
// the "/" after it (key_below_root), as a commit's views are.
enum class ViewPaths { Keys, BelowRoot };

// The paths a map of the settled scan would hold, sorted (views into `scan`).
// With `children`: the child of each view, by its `order` (none for the root).
PathViews scan_views(const WorkdirScan& scan, std::vector<const ScannedChild*>* children = nullptr,
                     ViewPaths paths = ViewPaths::Keys);

// The scan's side of a comparison with a map (diff_with_scan): its views as
// whole keys and the child of each. A switch makes it while the target is
// still being read.
struct ScanSide {
  std::vector<const ScannedChild*> children;
  PathViews views;

  explicit ScanSide(const WorkdirScan& scan) { views = scan_views(scan, &children); }
};

}  // namespace drusk
