// A fresh home for one test: XDG data, cache and config folders and TMPDIR in
// a temporary folder, and the virtual-window shell.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless/virtual_shell.h"
#include "setup.h"
#include "support/temp_dir.h"

namespace velmorant::testing {

namespace fs = std::filesystem;

class HomeFixture : public ::testing::Test {
 protected:
  // tmp_ exists by now, so it was made under the old TMPDIR. Members of a derived fixture, such as
  // a shell, are built after this and destroyed before the variables go back, so they live wholly
  // inside the redirected environment.
  HomeFixture() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty text, so the
      // destructor can unset it again.
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    // Just this folder is made here; the data folder stays absent until setup or a test creates
    // it.
    fs::create_directories(tmp_.path() / "tmp");
    ::setenv("HOME", tmp_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    ::setenv("TMPDIR", (tmp_.path() / "tmp").c_str(), 1);
  }
  ~HomeFixture() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  fs::path app_data() const { return tmp_.path() / "data" / "com.tolvane.velmorant-lite"; }
  fs::path temp() const { return tmp_.path() / "tmp"; }
  const fs::path& root() const { return tmp_.path(); }

  drusk::testing::TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records the setup hook's placement calls.
class RecordingPlacement final : public WindowPlacement {
 public:
  ShellStatus set_size(const std::string& label, int width, int height) override {
    calls.push_back("size " + label + " " + std::to_string(width) + "x" + std::to_string(height));
    return {};
  }
  ShellStatus move_to_right_centre(const std::string& label) override {
    calls.push_back("right-centre " + label);
    return {};
  }
  // Both kinds of call share one list, so a test can check their order, e.g. "size entry 26x150"
  // before "right-centre entry".
  std::vector<std::string> calls;
};

}  // namespace velmorant::testing
