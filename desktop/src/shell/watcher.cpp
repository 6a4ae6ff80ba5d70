/*
 * Watches folder trees through inotify and hands the changed paths to a callback in batches. Each
 * watch owns its descriptors and a thread that polls for events, collects paths in a sorted set
 * and delivers them once the delay has run out. That set and the map from watch descriptors to
 * folders have no lock: the constructor fills the map before the thread starts, and afterwards the
 * thread alone uses both. The outer class guards only its table of watches, and ends replaced or
 * removed ones after releasing its mutex.
 */
#include "shell/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <thread>

#include "shell/file_util.h"

namespace velmorant::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One inotify instance and one thread per watched folder.
class FolderWatch {
 public:
  // Takes over both descriptors and closes them in the destructor. The tree is added before the
  // thread starts, and what already exists is not reported.
  FolderWatch(int inotify_fd, int stop_fd, fs::path root, std::chrono::milliseconds delay,
              FolderWatcher::Callback cb)
      : fd_(inotify_fd), stop_fd_(stop_fd), root_(std::move(root)), delay_(delay), cb_(std::move(cb)) {
    add_tree(root_, false);
    thread_ = std::thread([this] { run(); });
  }
  // Wakes the thread through the eventfd and joins it before closing the descriptors it polls. A
  // callback must therefore not end its own watch, as the thread would be joining itself.
  ~FolderWatch() {
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(stop_fd_);
  }

 private:
  static constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

  // Adds a watch for dir and every folder below it; with report, the entries
  // found are changes too (they appeared with their folder).
  void add_tree(const fs::path& dir, bool report) {
    // The watch comes before the listing, so an entry created in between shows up in one or the
    // other; the set drops the repeat if it shows up in both.
    add_one(dir);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (report) pending_.insert(it->path().string());
      std::error_code dec;
      // Links to folders are not watched, which keeps the watches inside the tree.
      if (it->is_directory(dec) && !it->is_symlink(dec)) add_one(it->path());
    }
  }
  void add_one(const fs::path& dir) {
    int wd = inotify_add_watch(fd_, dir.c_str(), kMask | IN_ONLYDIR);
    if (wd >= 0) dirs_[wd] = dir;
  }

  void run() {
    char buffer[64 * 1024] __attribute__((aligned(__alignof__(struct inotify_event))));
    std::optional<Clock::time_point> first;
    for (;;) {
      int timeout = -1;
      // The wait runs from the first change of a batch and later ones do not extend it: with a
      // delay of 200 ms and changes at 0, 50 and 150 ms, one batch goes out at about 200 ms.
      // Without a pending batch, poll waits without limit.
      if (first) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first + delay_ - Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) return;
      // Stopping drops the paths still pending without a callback.
      if (fds[1].revents) return;
      if (n > 0 && fds[0].revents & POLLIN) {
        ssize_t len = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t off = 0; len > 0 && off < len;) {
          auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
          // Records vary in size, as the name follows the fixed part and ev->len counts its bytes.
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          handle(*ev);
        }
        if (!pending_.empty() && !first) first = Clock::now();
      }
      // Tested after each wake-up, not only on a timeout, so a steady stream of events cannot hold
      // a batch back.
      if (first && Clock::now() >= *first + delay_) {
        std::vector<std::string> paths(pending_.begin(), pending_.end());
        pending_.clear();
        first.reset();
        if (!paths.empty()) cb_(paths);
      }
    }
  }

  void handle(const inotify_event& ev) {
    // The kernel has dropped this watch, so its descriptor no longer stands for a folder.
    if (ev.mask & IN_IGNORED) {
      dirs_.erase(ev.wd);
      return;
    }
    // The kernel's queue was full and events were lost; the root stands in for the unknown paths.
    if (ev.mask & IN_Q_OVERFLOW) {
      pending_.insert(root_.string());
      return;
    }
    auto it = dirs_.find(ev.wd);
    if (it == dirs_.end()) return;
    // Without a name the event concerns the watched folder itself.
    fs::path path = ev.len ? it->second / ev.name : it->second;
    pending_.insert(path.string());
    // A new folder may have been filled before its watch existed, so its present contents are
    // reported as changes.
    if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) add_tree(path, true);
  }

  int fd_;
  int stop_fd_;
  fs::path root_;
  std::chrono::milliseconds delay_;
  FolderWatcher::Callback cb_;
  std::map<int, fs::path> dirs_;
  std::set<std::string> pending_;
  std::thread thread_;
};

FolderWatcher::FolderWatcher() = default;
FolderWatcher::~FolderWatcher() = default;

ShellStatus FolderWatcher::watch(const std::string& key, const fs::path& folder, std::chrono::milliseconds delay,
                                 Callback callback) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return shell_error("not a folder: " + folder.string());
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return shell_error(os_error_text(errno));
  int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    // Saved because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return shell_error(os_error_text(err));
  }
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  auto w = std::make_unique<FolderWatch>(fd, stop, folder, delay, std::move(callback));
  // Ending a watch joins its thread, whose callback may itself be waiting for this mutex, so the
  // old watch must outlive the lock.
  std::unique_ptr<FolderWatch> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(watches_[key]);
    watches_[key] = std::move(w);
  }
  return {};  // old ends here, outside the lock
}

void FolderWatcher::unwatch(const std::string& key) {
  std::unique_ptr<FolderWatch> old;
  {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(key);
    if (it == watches_.end()) return;
    old = std::move(it->second);
    watches_.erase(it);
  }
}

void FolderWatcher::unwatch_prefix(const std::string& prefix) {
  std::vector<std::unique_ptr<FolderWatch>> old;
  {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      // An empty prefix matches every key and so ends all watches.
      if (it->first.compare(0, prefix.size(), prefix) == 0) {
        old.push_back(std::move(it->second));
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace velmorant::shell
