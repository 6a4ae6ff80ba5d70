// Environment variables set for one test and restored when it ends, so tests
// never read or write the real home folder or settings.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace drusk::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace drusk::testing
