// A dispatcher over a virtual shell, with HOME, XDG_DATA_HOME, XDG_CACHE_HOME
// and TMPDIR pointed at a fresh temporary folder for each test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "headless/virtual_shell.h"
#include "support/temp_dir.h"

namespace velmorant::testing {

namespace fs = std::filesystem;

struct Reply {
  bool ok = false;
  std::string text;  // the answer as JSON text
  nlohmann::json value() const { return nlohmann::json::parse(text); }
  // The error text itself (the JSON string's content).
  std::string error() const { return ok ? std::string("<ok: ") + text + ">" : value().get<std::string>(); }
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest();
  ~CommandTest() override;

  // Dispatches and waits for the answer.
  Reply call(const std::string& name, const std::string& args_json = "{}", const std::string& window = "main");
  Reply callj(const std::string& name, const nlohmann::json& args, const std::string& window = "main");

  fs::path app_data() const;
  fs::path home() const { return root_.path() / "home"; }
  fs::path work() const { return root_.path() / "work"; }
  // Writes a file below work(); returns its path.
  fs::path write(const std::string& relative, const std::string& content) const;

  std::optional<std::string> original_tmpdir_;
  drusk::testing::TempDir root_;
  VirtualShell shell_;
  Dispatcher dispatcher_;
};

// Puts an executable script named `name` with `body` (sh) in a folder that is
// placed first on PATH for the lifetime of the object.
class FakeProgram {
 public:
  FakeProgram(const fs::path& folder, const std::string& name, const std::string& body);
  ~FakeProgram();

 private:
  std::string old_path_;
};

std::string read_text(const fs::path& path);

}  // namespace velmorant::testing
