// Where commands run: inline on the calling thread for the nine main-thread
// commands, as concurrent tasks for the others; and failures that are not
// the body's own still answer an error text.
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/harness.h"

namespace velmorant::testing {
namespace {

TEST_F(CommandTest, MainThreadCommandsAnswerBeforeDispatchReturnsOnTheCallingThread) {
  for (const char* name : {"get_log_dir", "cleanup_log_files", "copy_file"}) {
    std::thread::id answered_on;
    bool answered = false;
    CommandCall c;
    c.name = name;
    c.args = nlohmann::json::object();
    c.answer = [&](bool, std::string) {
      answered = true;
      answered_on = std::this_thread::get_id();
    };
    dispatcher_.dispatch(std::move(c));
    EXPECT_TRUE(answered) << name;
    EXPECT_EQ(answered_on, std::this_thread::get_id()) << name;
  }
}

TEST_F(CommandTest, TasksRunOnWorkerThreadsAtTheSameTime) {
  // Two osascript runs that each wait for the other: they finish only when
  // both run at once.
  fs::path a = root_.path() / "a", b = root_.path() / "b";
  FakeProgram fake(root_.path() / "bin", "osascript",
                   "if mkdir '" + a.string() + "' 2>/dev/null; then mine='" + a.string() + "'; other='" + b.string() +
                       "'; else mkdir '" + b.string() + "'; mine='" + b.string() + "'; other='" + a.string() +
                       "'; fi\n"
                       "i=0; while [ ! -d \"$other\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                       "[ -d \"$other\" ] && echo \"$mine\"");
  std::vector<std::thread::id> threads;
  std::mutex m;
  std::vector<std::promise<Reply>> replies(2);
  for (auto& reply : replies) {
    CommandCall c;
    c.name = "get_active_folder";
    c.answer = [&, p = &reply](bool ok, std::string text) {
      {
        std::lock_guard lock(m);
        threads.push_back(std::this_thread::get_id());
      }
      p->set_value(Reply{ok, std::move(text)});
    };
    dispatcher_.dispatch(std::move(c));
  }
  std::set<std::string> folders;
  for (auto& reply : replies) {
    auto r = reply.get_future().get();
    ASSERT_TRUE(r.ok) << r.text;
    folders.insert(r.value().get<std::string>());
  }
  EXPECT_EQ(folders, (std::set<std::string>{a.string(), b.string()}));
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(CommandTest, AnAnswerThatIsNotValidUtf8BecomesTheWritersErrorText) {
  fs::path odd_home = root_.path() / "h\xff";
  fs::create_directories(odd_home);
  ::setenv("HOME", odd_home.c_str(), 1);
  EXPECT_EQ(call("get_log_dir").error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velmorant::testing
