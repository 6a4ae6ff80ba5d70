// Folder watcher: every change below a folder (recursively, new folders
// included as they appear) reported in batches, at most one batch per delay.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant::shell {

class FolderWatch;

class FolderWatcher {
 public:
  // Called on the watch's own thread with the changed paths, sorted, no repeats.
  using Callback = std::function<void(const std::vector<std::string>& paths)>;

  FolderWatcher();
  ~FolderWatcher();

  // key names the watch; watching again under the same key replaces it.
  ShellStatus watch(const std::string& key, const std::filesystem::path& folder,
                    std::chrono::milliseconds delay, Callback callback);
  void unwatch(const std::string& key);
  // Ends every watch whose key begins with prefix (a window that goes away).
  void unwatch_prefix(const std::string& prefix);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FolderWatch>> watches_;
};

}  // namespace velmorant::shell
