/*
 * Gives a command test its own set of folders and a blocking way to run a command. Construction
 * points the process environment into the temporary root before the application folders are made,
 * so that they land there. A call travels as JSON through the dispatcher, and its answer comes
 * back through a promise on which the test thread waits. The environment belongs to the whole
 * process, so objects that change the same variable have to be destroyed in reverse order.
 */
#include "support/harness.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "commands/app_data/app_data.h"

namespace velmorant::testing {

namespace {
void set_env(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }
}  // namespace

CommandTest::CommandTest() : dispatcher_(shell_, 4) {
  if (const char* t = std::getenv("TMPDIR")) original_tmpdir_ = t;
  fs::create_directories(home());
  fs::create_directories(work());
  fs::create_directories(root_.path() / "tmp");
  set_env("HOME", home());
  set_env("XDG_DATA_HOME", root_.path() / "data");
  set_env("XDG_CACHE_HOME", root_.path() / "cache");
  set_env("TMPDIR", root_.path() / "tmp");
  ::unsetenv("CONFIG_DIR");
  ::unsetenv("DRUSK_LOG");
  (void)app_directories::setup_app_directories(*shell_.app_data_dir());
}

// Waits first, so that no running command sees TMPDIR change or the shell go away.
CommandTest::~CommandTest() {
  dispatcher_.wait_idle();
  // The next fixture's temporary folder is made under the original TMPDIR.
  if (original_tmpdir_) ::setenv("TMPDIR", original_tmpdir_->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

Reply CommandTest::call(const std::string& name, const std::string& args_json, const std::string& window) {
  return callj(name, nlohmann::json::parse(args_json), window);
}

Reply CommandTest::callj(const std::string& name, const nlohmann::json& args, const std::string& window) {
  // Shared with the callback, because get() can return and end this frame while set_value is still
  // finishing on another thread.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  CommandCall c;
  c.name = name;
  c.args = args;
  c.window = window;
  c.answer = [promise](bool ok, std::string text) { promise->set_value(Reply{ok, std::move(text)}); };
  dispatcher_.dispatch(std::move(c));
  // Waits without a time limit, so a command has to answer, and just once: a second set_value
  // would throw.
  return future.get();
}

fs::path CommandTest::app_data() const { return root_.path() / "data" / "com.tolvane.velmorant-lite"; }

fs::path CommandTest::write(const std::string& relative, const std::string& content) const {
  fs::path p = work() / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

FakeProgram::FakeProgram(const fs::path& folder, const std::string& name, const std::string& body) {
  fs::create_directories(folder);
  fs::path p = folder / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  const char* old = std::getenv("PATH");
  old_path_ = old ? old : "";
  ::setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
}

FakeProgram::~FakeProgram() { ::setenv("PATH", old_path_.c_str(), 1); }

// A file that can't be opened gives the same empty text as an empty file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmorant::testing
