// The shell's own parts that need no display: embedded pages, the key-value
// store, file access rules, the plug-in router, accelerators, the folder
// watcher, start at login and the bridge server's address and token.
#include <condition_variable>
#include <set>
#include <thread>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "shell/accelerator.h"
#include "shell/assets/assets.h"
#include "shell/autostart.h"
#include "shell/file_util.h"
#include "shell/page_shim.h"
#include "shell/plugins.h"
#include "shell/serve/bridge_server.h"
#include "shell/serve/http_server.h"
#include "shell/store.h"
#include "shell/watcher.h"
#include "shell/window_state.h"
#include "commands/vcs/projects.h"

namespace velmorant::testing {
namespace {

using nlohmann::json;

TEST(Assets, EveryPathAnswersThePageUnlessItIsAnAsset) {
  auto page = assets::resolve("/");
  ASSERT_NE(page.asset, nullptr);
  EXPECT_STREQ(page.asset->path, "/index.html");
  EXPECT_EQ(page.mime, "text/html; charset=utf-8");
  // In-page routes and a script that does not exist alike get the index page, not an error, so a
  // reload on a route such as /project/abc still starts the page.
  for (const char* route : {"/entry", "/mini/simplified-project", "/project/abc", "/assets/missing.js"})
    EXPECT_STREQ(assets::resolve(route).asset->path, "/index.html") << route;
  auto bytes = assets::decode(*page.asset);
  ASSERT_TRUE(bytes);
  EXPECT_THAT(*bytes, ::testing::HasSubstr("__VELMORANT__"));
}

TEST(Assets, DamagedStreamIsRefused) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // An asset is a path with a begin and an end pointer. The end is junk + sizeof junk, which works
  // because the elements are single bytes.
  assets::Asset broken{"/x", junk, junk + sizeof junk};
  EXPECT_FALSE(assets::decode(broken));
}

TEST(Assets, RequestPathDecodesAndDropsTheQuery) {
  // The escape %20 becomes a space, and the text from the question mark on is cut, the fragment
  // with it. An empty target counts as "/", and an escape that is not hexadecimal, such as %zz,
  // stays as written.
  EXPECT_EQ(assets::request_path("/a%20b/c?x=1#y"), "/a b/c");
  EXPECT_EQ(assets::request_path(""), "/");
  EXPECT_EQ(assets::request_path("/bad%zz"), "/bad%zz");
  // The extension is compared without regard to case, so .JS is served as script. A path with no
  // extension gets the general binary type.
  EXPECT_EQ(assets::mime_type("/assets/index-1.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(assets::mime_type("/noext"), "application/octet-stream");
}

class StoreTest : public HomeFixture {};

TEST_F(StoreTest, SaveWritesCompactObjectAndLoadReadsItBack) {
  // Neither "deep" nor "folder" is created here, so save has to make the missing parent folders
  // itself.
  fs::path file = root() / "deep" / "folder" / ".settings.dat";
  shell::KeyValueStore store(file);
  store.insert("language", "en-US");
  store.insert("shortcuts", {{"global_search", "Ctrl+K"}});
  ASSERT_TRUE(store.save());
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole text is compared, so added spaces, a final newline or another key order would fail
  // here.
  EXPECT_EQ(text, R"({"language":"en-US","shortcuts":{"global_search":"Ctrl+K"}})");
  shell::KeyValueStore again(file);
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.get("language"), json("en-US"));
  // A missing key gives an empty result here, whereas the registry tested below answers it with a
  // JSON null.
  EXPECT_FALSE(again.get("missing"));
}

TEST_F(StoreTest, MalformedOrMissingFileFailsToLoadAndKeepsTheMap) {
  fs::path file = root() / "bad.dat";
  shell::KeyValueStore store(file);
  EXPECT_FALSE(store.load());
  // The unnamed stream is destroyed at the end of the statement, which writes the text out and
  // closes the file before load reads it. "[1,2]" is valid JSON, but a store has to be an object.
  std::ofstream(file) << "[1,2]";
  store.insert("k", 1);
  EXPECT_FALSE(store.load());
  // A failed load must leave earlier inserts alone: "k" was put in after the file was written and
  // is still there.
  EXPECT_EQ(store.get("k"), json(1));
}

TEST_F(StoreTest, RegistrySharesOneMapPerPathAndStartsFromTheFile) {
  fs::path file = root() / "s.dat";
  std::ofstream(file) << R"({"a":1})";
  shell::StoreRegistry stores(root());
  // No explicit load comes first: asking for a key is enough for the registry to read the file.
  EXPECT_EQ(*stores.get(file.string(), "a"), json(1));
  ASSERT_TRUE(stores.set(file.string(), "b", "x"));
  // "b" is not saved yet, so finding it by the relative name shows that both spellings of the path
  // lead to the same map in memory.
  EXPECT_EQ(*stores.get("s.dat", "b"), json("x"));  // relative: under the base
  EXPECT_EQ(*stores.get(file.string(), "none"), json(nullptr));
  ASSERT_TRUE(stores.save(file.string()));
  // A separate store with its own map reads the file again, so "b" can come only from what save
  // wrote to disk.
  shell::KeyValueStore reread(file);
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(reread.get("b"), json("x"));
}

// The page address the native side checks before it runs a command or sends an
// event: only the app scheme's own host.
TEST(PageShim, OnlyTheProgramsOwnPagesCountAsItsPages) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"velmorant://localhost/", true},
      {"velmorant://localhost/mini/simplified-project?x=1", true},
      {"velmorant://localhost.example.com/", false},
      {"velmorant://localhost:8080/", false},
      {"velmorant://other/", false},
      {"velmorant-asset://localhost/etc/passwd", false},
      {"http://127.0.0.1:8000/chat?lang=en", false},
      {"https://velmorant://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(velmorant::shell::is_own_page(c.uri), c.own) << c.uri;
}

// A page's message becomes a call, or the error text it is answered with; a
// message nested deeper than requests may be is refused before it is parsed,
// with the bridge server's text, and never copied.
TEST(PageShim, PageMessagesBecomeCallsOrErrors) {
  // Builds balanced brackets: nested(2) is "[[]]", two levels deep.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The limit counts the message object too. Arguments of 511 levels make 1 + 511 = 512 and pass,
  // while 512 make 513 and are refused. Brackets inside a JSON string add no level, so the case
  // with 100000 of them in quotes is an ordinary call. This text must match the refusal exactly.
  const std::string too_deep = "the request nests objects and arrays deeper than 512 levels";
  struct Case {
    std::string text;
    std::string error;  // empty: a call
    std::string cmd;
    json args;
  } cases[] = {
      {R"({"cmd":"get_log_dir","args":{"a":[1]}})", "", "get_log_dir", json{{"a", {1}}}},
      {R"({"cmd":"get_log_dir"})", "", "get_log_dir", json::object()},
      // (the message object itself is the first level)
      {R"({"cmd":"x","args":)" + nested(511) + "}", "", "x", json::parse(nested(511))},
      {R"({"cmd":"x","args":)" + nested(512) + "}", too_deep, "", {}},
      {R"({"cmd":"x","args":)" + nested(100000) + "}", too_deep, "", {}},
      {R"({"cmd":"x","args":")" + nested(100000) + R"("})", "", "x", json(nested(100000))},
      {R"({"cmd":1})", "malformed command message", "", {}},
      {R"(["cmd"])", "malformed command message", "", {}},
      {"{\"cmd\":", "malformed command message", "", {}},
      {"", "malformed command message", "", {}},
  };
  for (const auto& c : cases) {
    auto call = velmorant::shell::parse_page_call(c.text);
    // The longest messages hold 200000 brackets, so a failure prints just the first 60 characters.
    std::string shown = c.text.substr(0, 60);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next lines reach into the call, which does not
      // exist when parsing failed. The other branch guards its use of the error in the same way.
      ASSERT_TRUE(call) << shown << ": " << call.error();
      EXPECT_EQ(call->cmd, c.cmd) << shown;
      EXPECT_EQ(call->args, c.args) << shown;
    } else {
      ASSERT_FALSE(call) << shown;
      EXPECT_EQ(call.error(), c.error) << shown;
    }
  }
}

TEST(Accelerators, PageTextsBecomeKeyGrabberTexts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Ctrl+Shift+S", "<Control><Shift>s"},   {"Command+K", "<Super>k"},
      {"CommandOrControl+Alt+Y", "<Control><Alt>y"}, {"Ctrl+Space", "<Control>space"},
      {"F5", "F5"},                             {"Shift+KeyN", "<Shift>n"},
      {"Ctrl++", "<Control>plus"},              {"Hyper+K", std::nullopt},
      {"", std::nullopt},                       {"Ctrl+", std::nullopt},
  };
  // Letters end up in lower case, with or without the Key prefix, while F5 keeps its name.
  // CommandOrControl means Control here, but Command alone means Super. In "Ctrl++" the last plus
  // is the key itself; "Ctrl+" names no key and gives nothing, as do an unknown modifier and an
  // empty text.
  for (const auto& [text, expected] : cases) EXPECT_EQ(shell::to_gtk_accelerator(text), expected) << text;
}

// Drives the plug-in router as a page would, by command name and JSON arguments, but with a
// virtual shell and a recording host behind it. Tests set host.pick before a dialog call and
// afterwards look at the lists the host has filled, while files are really written under the
// fixture's folders.
class PluginTest : public HomeFixture {
 protected:
  // A host whose dialogs answer a fixed pick.
  class Host final : public shell::PluginHost {
   public:
    explicit Host(VirtualShell& s) : s_(s) {}
    Shell& shell() override { return s_; }
    ShellStatus request_close(const std::string& l) override { return s_.close(l); }
    ShellStatus minimize(const std::string&) override { return {}; }
    ShellStatus maximize(const std::string&) override { return {}; }
    ShellStatus toggle_maximize(const std::string&) override { return {}; }
    ShellStatus start_dragging(const std::string&) override { return {}; }
    ShellResult<bool> is_focused(const std::string&) override { return false; }
    ShellStatus set_always_on_top(const std::string& label, bool on) override {
      // Recorded as label and state, such as "main on", so a test can check both which window was
      // meant and what was asked.
      on_top.push_back(label + (on ? " on" : " off"));
      return {};
    }
    ShellResult<json> inner_position(const std::string&) override { return json{{"x", 3}, {"y", 4}}; }
    std::vector<std::string> window_labels() override {
      std::vector<std::string> labels;
      for (const auto& [label, w] : s_.windows()) labels.push_back(label);
      return labels;
    }
    std::vector<std::string> on_top;
    // Answers before it returns, with no event loop in between. The call helper below depends on
    // this, because it reads the result as soon as the router comes back.
    void show_dialog(const std::string&, const shell::DialogOptions& o,
                     std::function<void(ShellResult<json>)> done) override {
      last = o;
      done(pick);
    }
    ShellStatus register_shortcut(const std::string& w, const std::string& a) override {
      shortcuts.push_back(w + " " + a);
      return {};
    }
    ShellStatus unregister_all_shortcuts() override { return {}; }
    std::string asset_url(const fs::path& f) override { return "asset:" + f.string(); }
    ShellStatus open_path(const std::string& p) override {
      opened.push_back(p);
      return {};
    }
    // Paths that got as far as the host. An empty list shows that the router refused a path before
    // handing it on.
    std::vector<std::string> opened;
    // Null until a test sets it. It may also hold an array, for a dialog that answers several
    // paths.
    json pick = nullptr;
    shell::DialogOptions last;
    std::vector<std::string> shortcuts;

   private:
    VirtualShell& s_;
  };

  // Returns whether the command succeeded, with its answer parsed from JSON; an error arrives as a
  // JSON string. The callback writes to a local by reference, so it has to run before plugins.call
  // returns. If it did not run, the result would stay false with null.
  std::pair<bool, json> call(const std::string& name, const json& args, const std::string& window = "main") {
    std::pair<bool, json> out;
    plugins.call(window, name, args, [&](bool ok, std::string text) { out = {ok, json::parse(text)}; });
    return out;
  }

  // A record as the registry writes it.
  void register_project(const std::string& id, const std::string& location) {
    fs::create_directories(app_data() / "projects");
    // The file name is the project's id, and the folder it opens is the location inside the
    // record.
    std::ofstream(app_data() / "projects" / id) << projects::write_origin_file({location, std::nullopt, "", std::nullopt});
  }
  std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Nothing outside the permitted folders can be read, written or removed.
  void expect_outside_closed(const std::string& why) {
    // Sets up its own folder and file on each call, so it can be repeated within one test. The
    // reason passed in is printed with a failure to tell which round it was.
    fs::path outside = root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "mine";
    // This would succeed if "/" had become a permitted folder, so it catches a location or pick
    // that was cut down to the root.
    EXPECT_FALSE(call("plugin:fs|read_file", {{"path", "/etc/passwd"}}).first) << why;
    // Empty data would leave the file empty if the write went through, which the text comparison
    // below would show.
    EXPECT_FALSE(call("plugin:fs|write_file", {{"path", (outside / "keep.txt").string()}, {"data", ""}}).first) << why;
    EXPECT_FALSE(call("plugin:store|set", {{"path", (outside / "s.json").string()}, {"key", "k"}, {"value", 1}}).first)
        << why;
    EXPECT_FALSE(call("plugin:store|save", {{"path", (outside / "s.json").string()}}).first) << why;
    EXPECT_FALSE(call("plugin:fs|remove", {{"path", outside.string()}}).first) << why;
    EXPECT_EQ(text_of(outside / "keep.txt"), "mine") << why;
    EXPECT_FALSE(fs::exists(outside / "s.json")) << why;
  }

  // Members are built in the order they are declared, shell, host, plugins, and each one is made
  // from the one before it. Keep that order when adding members.
  PluginTest() : host(shell), plugins(host) {
    plugins.enable_store();
    plugins.enable_watcher();
  }
  // This member has the same name as the shell namespace. A name in front of :: is looked up among
  // namespaces and types, not variables, so shell::Plugins below still means the namespace.
  VirtualShell shell;
  Host host;
  shell::Plugins plugins;
};

TEST_F(PluginTest, StoreGetSetSaveThroughTheRouter) {
  std::string path = (app_data() / ".settings.dat").string();
  // A key that was not set is no error: the call succeeds and answers null, though no file exists
  // yet.
  EXPECT_EQ(call("plugin:store|get", {{"path", path}, {"key", "language"}}), std::make_pair(true, json(nullptr)));
  EXPECT_TRUE(call("plugin:store|set", {{"path", path}, {"key", "language"}, {"value", "zh-CN"}}).first);
  EXPECT_TRUE(call("plugin:store|save", {{"path", path}}).first);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(call("plugin:store|get", {{"path", path}, {"key", "language"}}).second, json("zh-CN"));
}

TEST_F(PluginTest, StoresKeepToThePermittedFolders) {
  fs::path outside = root() / "outside";
  fs::create_directories(outside);
  // A well-formed store that has the key "k", so a get that reached it would succeed. The refusals
  // below therefore come from the path and not from the content.
  std::ofstream(outside / "secret.json") << R"({"k":"secret"})";
  std::ofstream(outside / "keep.txt") << "mine";
  fs::create_directories(app_data());
  // Seen as text, a path through this link lies inside the application-data folder. It is refused
  // only if links are resolved before the folder is checked.
  fs::create_symlink(outside, app_data() / "link");
  for (const std::string& p :
       {(outside / "secret.json").string(), (app_data() / ".." / ".." / "outside" / "secret.json").string(),
        std::string("../../outside/secret.json"), std::string("link/secret.json"),
        (app_data() / "link" / "secret.json").string(), (outside / "keep.txt").string(),
        (outside / "new" / "x.json").string(), std::string("")}) {
    EXPECT_FALSE(call("plugin:store|get", {{"path", p}, {"key", "k"}}).first) << p;
    EXPECT_FALSE(call("plugin:store|set", {{"path", p}, {"key", "k"}, {"value", 1}}).first) << p;
    EXPECT_FALSE(call("plugin:store|save", {{"path", p}}).first) << p;
  }
  std::ifstream kept(outside / "keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
  // A refused save must not leave the parent folder behind either, so the check has to come before
  // folders are created.
  EXPECT_FALSE(fs::exists(outside / "new"));
  // A relative name is under the application-data directory.
  EXPECT_TRUE(call("plugin:store|set", {{"path", "sub/s.dat"}, {"key", "k"}, {"value", 2}}).first);
  EXPECT_TRUE(call("plugin:store|save", {{"path", "sub/s.dat"}}).first);
  EXPECT_TRUE(fs::exists(app_data() / "sub" / "s.dat"));
}

TEST_F(PluginTest, FilesOutsideThePermittedFoldersAreRefused) {
  fs::path inside = temp() / "f.bin";
  // File content passes through the router as base64 text in both directions, so the answer of the
  // read is compared in encoded form.
  auto wrote = call("plugin:fs|write_file", {{"path", inside.string()}, {"data", shell::base64_encode("a\0b")}});
  EXPECT_TRUE(wrote.first) << wrote.second;
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", inside.string()}}).second, json(shell::base64_encode("a\0b")));
  fs::path outside = root() / "outside";
  fs::create_directories(outside);
  for (const std::string& p : {outside.string() + "/x", temp().string() + "/../outside/x", std::string("relative/x")}) {
    auto r = call("plugin:fs|write_file", {{"path", p}, {"data", ""}});
    EXPECT_FALSE(r.first) << p;
  }
  fs::create_symlink(outside, temp() / "link");
  // The call itself has to fail. A successful answer of false would still tell the page what lies
  // outside.
  EXPECT_FALSE(call("plugin:fs|exists", {{"path", (temp() / "link" / "x").string()}}).first);
  EXPECT_FALSE(fs::exists(outside / "x"));
}

TEST_F(PluginTest, PickedFolderBecomesReadable) {
  fs::path picked = root() / "picked";
  fs::create_directories(picked);
  std::ofstream(picked / "a.txt") << "hi";
  // The same question is asked before and after the pick, so the dialog's answer is the one thing
  // that can have opened the folder.
  EXPECT_FALSE(call("plugin:fs|exists", {{"path", (picked / "a.txt").string()}}).first);
  host.pick = picked.string();
  auto r = call("plugin:dialog|open", {{"directory", true}, {"title", "Select a folder"}});
  EXPECT_EQ(r.second, json(picked.string()));
  // The page's "directory" argument has to reach the host in the dialog options.
  EXPECT_TRUE(host.last.directory);
  EXPECT_EQ(call("plugin:fs|exists", {{"path", (picked / "a.txt").string()}}), std::make_pair(true, json(true)));
}

TEST_F(PluginTest, RegisteredProjectFolderIsReadable) {
  fs::path project = root() / "proj";
  fs::create_directories(project);
  // The router was built before this record existed, so project records have to be looked up later
  // than construction. One mkdir call then makes both "a" and "b".
  register_project("id1", project.string());
  EXPECT_TRUE(call("plugin:fs|mkdir", {{"path", (project / "a" / "b").string()}}).first);
  EXPECT_TRUE(fs::is_directory(project / "a" / "b"));
}

TEST_F(PluginTest, ProjectFolderIsRenamedInPlaceAndNothingIsReplaced) {
  fs::path project = root() / "proj";
  fs::create_directories(project);
  std::ofstream(project / "a.txt") << "mine";
  fs::create_directories(root() / "taken");
  std::ofstream(root() / "taken" / "b.txt") << "theirs";
  register_project("id1", project.string());

  auto refused = call("plugin:fs|rename", {{"from", project.string()}, {"to", (root() / "taken").string()}});
  EXPECT_FALSE(refused.first);
  // Number 17 is EEXIST on Linux: the target's existence is the reason given, and both folders
  // keep their files.
  EXPECT_NE(refused.second.get<std::string>().find("(os error 17)"), std::string::npos) << refused.second;
  EXPECT_TRUE(fs::exists(project / "a.txt"));
  EXPECT_TRUE(fs::exists(root() / "taken" / "b.txt"));
  // Only a new name beside the folder: not a move elsewhere.
  fs::create_directories(root() / "elsewhere");
  EXPECT_FALSE(call("plugin:fs|rename", {{"from", project.string()}, {"to", (root() / "elsewhere" / "p").string()}}).first);

  // The new path is in no permitted folder. It is accepted because it has the same parent as the
  // registered project.
  EXPECT_TRUE(call("plugin:fs|rename", {{"from", project.string()}, {"to", (root() / "Renamed").string()}}).first);
  EXPECT_TRUE(fs::exists(root() / "Renamed" / "a.txt"));
  EXPECT_FALSE(fs::exists(project));
}

// Removing or renaming a link acts on the link: the folder or file it points to,
// even in a permitted place, stays where it is with what it holds.
TEST_F(PluginTest, LinksAreRemovedAndRenamedNotWhatTheyPointTo) {
  fs::path project = root() / "proj";
  fs::create_directories(project);
  std::ofstream(project / "a.txt") << "mine";
  register_project("id1", project.string());
  fs::create_directories(app_data());
  std::ofstream(app_data() / "keep.dat") << "mine";
  fs::create_directories(temp() / "dir");
  std::ofstream(temp() / "dir" / "a.txt") << "mine";
  // Each link sits in one permitted place and points into another, so following it would break no
  // folder rule. The damage would show only in the target's content.
  const std::vector<std::pair<fs::path, fs::path>> links = {
      {temp() / "to-project", project},
      {project / "to-data-file", app_data() / "keep.dat"},
      {project / "to-temp-folder", temp() / "dir"},
  };
  // Reads a.txt for a folder target and the file itself otherwise, so one comparison serves the
  // three links.
  auto content = [&](const fs::path& target) {
    return fs::is_directory(target) ? text_of(target / "a.txt") : text_of(target);
  };
  for (const auto& [link, target] : links) {
    fs::create_symlink(target, link);
    // The last two links are both in the project folder and so share this name. The second one can
    // take it because the first was removed in its own round.
    fs::path moved = link.parent_path() / "moved";
    auto renamed = call("plugin:fs|rename", {{"from", link.string()}, {"to", moved.string()}});
    EXPECT_TRUE(renamed.first) << link << " " << renamed.second;
    EXPECT_TRUE(fs::is_symlink(moved)) << link;
    EXPECT_EQ(content(target), "mine") << link;
    auto removed = call("plugin:fs|remove", {{"path", moved.string()}});
    EXPECT_TRUE(removed.first) << link << " " << removed.second;
    // symlink_status looks at the link itself. A plain exists would follow it, and a link left
    // dangling would look as if it had been removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(moved))) << link;
    EXPECT_EQ(content(target), "mine") << link;
  }
}

// A record the registry refuses to load names no folder: the system would see a
// location holding a NUL as the text before it, "/" here.
TEST_F(PluginTest, DamagedProjectRecordsOpenNoFolder) {
  using projects::write_origin_file;
  // The length is given because a string made from the bare literal would end at the NUL. The
  // three bytes are a slash, the NUL and an x; a system call would see just "/".
  const std::string cut_to_root("/\0x", 3);
  const std::string cut_to_outside = (root() / "outside").string() + std::string("\0/x", 3);
  const std::vector<std::pair<std::string, std::string>> records = {
      {"NUL cutting to the root", write_origin_file({cut_to_root, std::nullopt, "", std::nullopt})},
      {"NUL cutting to a folder", write_origin_file({cut_to_outside, std::nullopt, "", std::nullopt})},
      {"relative", write_origin_file({"outside", std::nullopt, "", std::nullopt})},
      {"no description", json({{"location", "/"}}).dump()},
      {"not UTF-8", "{\"location\":\"/\",\"description\":\"\xff\"}"},
      {"location not a text", R"({"location":["/"],"description":""})"},
  };
  for (const auto& [why, text] : records) {
    // Each round starts with an empty registry, so the one record named "bad" decides the outcome
    // and nothing is left from the round before.
    fs::remove_all(app_data() / "projects");
    fs::create_directories(app_data() / "projects");
    std::ofstream(app_data() / "projects" / "bad", std::ios::binary) << text;
    expect_outside_closed(why);
  }
  // A sound record beside a damaged one still opens its folder.
  fs::create_directories(root() / "proj");
  // The last damaged record is still in place, so one that fails to load must neither stop the
  // others from being read nor open anything itself.
  register_project("good", (root() / "proj").string());
  EXPECT_EQ(call("plugin:fs|exists", {{"path", (root() / "proj").string()}}), std::make_pair(true, json(true)));
  expect_outside_closed("sound record beside a damaged one");
}

// What a dialog answers that names no file (the bridge server's queued answers
// come from outside) opens nothing.
TEST_F(PluginTest, PickedTextsThatNameNoFileOpenNothing) {
  const std::string cut_to_root("/\0x", 3);
  // The array mixes an empty text, a NUL and ".", so each entry of a multiple pick has to be
  // judged by itself.
  for (const json& pick : {json(cut_to_root), json(""), json("relative"), json::array({"", cut_to_root, "."})}) {
    host.pick = pick;
    // The dialog call still succeeds, because the page gets its answer; what must not happen is
    // that the answer permits a folder.
    EXPECT_TRUE(call("plugin:dialog|open", {{"directory", true}}).first);
    expect_outside_closed(pick.dump());
  }
}

// The system would see only the text before a NUL: every path a plug-in takes
// is refused when it holds one, before anything is touched.
TEST_F(PluginTest, PathsHoldingNulAreRefusedBeforeAnythingIsTouched) {
  // The folder is a permitted one, so the refusals below cannot be laid to the folder rule.
  fs::path allowed = temp() / "allowed";
  fs::create_directories(allowed);
  std::ofstream(allowed / "f.txt") << "mine";
  // Joins head and tail with a real NUL. For "f.txt" and "x" a system call would see the path of
  // f.txt, which exists. The NUL is built by count, since appending the literal would add nothing.
  auto nul = [&](const std::string& head, const std::string& tail) {
    return (allowed / head).string() + std::string(1, '\0') + tail;
  };
  const std::string f = (allowed / "f.txt").string();
  // Copy and rename take two paths, so each has one case with the NUL in the source and one with
  // it in the target.
  const std::vector<std::pair<std::string, json>> calls = {
      {"plugin:fs|exists", {{"path", nul("", "/../../etc")}}},
      {"plugin:fs|read_file", {{"path", nul("f.txt", "/../../../etc/passwd")}}},
      {"plugin:fs|write_file", {{"path", nul("f.txt", "x")}, {"data", ""}}},
      {"plugin:fs|mkdir", {{"path", nul("new", "")}}},
      {"plugin:fs|remove", {{"path", nul("", "/..")}}},
      {"plugin:fs|copy_file", {{"from", f}, {"to", nul("g", "")}}},
      {"plugin:fs|copy_file", {{"from", nul("f.txt", "x")}, {"to", (allowed / "g").string()}}},
      {"plugin:fs|rename", {{"from", f}, {"to", nul("g", "x")}}},
      {"plugin:fs|rename", {{"from", nul("f.txt", "")}, {"to", (allowed / "g").string()}}},
      {"plugin:store|set", {{"path", nul("s.json", "x")}, {"key", "k"}, {"value", 1}}},
      {"plugin:store|save", {{"path", std::string("sub\0/x", 6)}}},
      {"plugin:asset|url", {{"path", nul("", "/../../etc")}}},
      {"plugin:watch|watch", {{"id", 1}, {"path", nul("", "/../../etc")}}},
      {"plugin:opener|open_path", {{"path", nul("f.txt", "; other")}}},
  };
  for (const auto& [name, args] : calls) {
    auto [ok, answer] = call(name, args);
    EXPECT_FALSE(ok) << name << " " << args.dump();
    // The exact text matters: another error would mean that a different check, or the system, had
    // stopped the call.
    EXPECT_EQ(answer, json(shell::kNulInPath)) << name << " " << args.dump();
  }
  // Traces a late refusal would leave: an emptied or removed f.txt, a new "g", "new" or "sub", or
  // a path handed to the host.
  EXPECT_EQ(text_of(allowed / "f.txt"), "mine");
  EXPECT_FALSE(fs::exists(allowed / "g"));
  EXPECT_FALSE(fs::exists(allowed / "new"));
  EXPECT_FALSE(fs::exists(app_data() / "sub"));
  EXPECT_THAT(host.opened, ::testing::IsEmpty());
}

TEST_F(PluginTest, WindowListPinAndPosition) {
  WindowOptions o;
  o.label = "compare-commit-1";
  auto created = shell.create_window(o);
  ASSERT_TRUE(created) << created.error();
  auto labels = call("plugin:window|list", json::object());
  ASSERT_TRUE(labels.first);
  EXPECT_NE(std::find(labels.second.begin(), labels.second.end(), json("compare-commit-1")), labels.second.end());
  // No label is given, so the command acts on the window that made the call. With a label, as in
  // the last line of this test, the named window is meant, and it has to exist.
  EXPECT_TRUE(call("plugin:window|set_always_on_top", {{"alwaysOnTop", true}}, "compare-commit-1").first);
  EXPECT_EQ(host.on_top, std::vector<std::string>{"compare-commit-1 on"});
  EXPECT_EQ(call("plugin:window|inner_position", json::object(), "compare-commit-1").second,
            json({{"x", 3}, {"y", 4}}));
  EXPECT_FALSE(call("plugin:window|set_always_on_top", {{"label", "nowhere"}, {"alwaysOnTop", true}}).first);
}

TEST_F(PluginTest, UnknownNamesAndWindowsAnswerErrors) {
  EXPECT_EQ(call("plugin:nope|x", json::object()), std::make_pair(false, json("command plugin:nope|x not found")));
  EXPECT_FALSE(call("plugin:window|show", {{"label", "ghost"}}).first);
  // The text is compared exactly, so this line must change together with the version the router
  // answers.
  EXPECT_EQ(call("plugin:app|version", json::object()).second, json("1.0.114"));
  EXPECT_TRUE(call("plugin:shortcut|register", {{"accelerator", "Ctrl+K"}}, "entry").first);
  // The host gets the calling window and the accelerator as the page wrote it, not in the key
  // grabber's form.
  EXPECT_THAT(host.shortcuts, ::testing::ElementsAre("entry Ctrl+K"));
}

TEST_F(PluginTest, EventEmitReachesTheTarget) {
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "refresh_projects"}, {"payload", json::object()}}).first);
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "x"}, {"target", "mini"}}).first);
  auto events = shell.events();
  ASSERT_GE(events.size(), 2u);
  // Counted from the end, so events sent earlier do no harm. An event without a target goes to
  // "*", and a missing payload becomes the JSON text null.
  EXPECT_EQ(events[events.size() - 2].window, "*");
  EXPECT_EQ(events.back().window, "mini");
  EXPECT_EQ(events.back().payload_json, "null");
}

TEST_F(HomeFixture, WatcherReportsChangesBelowNewFoldersInOneBatch) {
  fs::path root_dir = root() / "watched";
  fs::create_directories(root_dir / "a");
  shell::FolderWatcher watcher;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> batches;
  // The callback may run on another thread, so the batches are touched only under the mutex.
  ASSERT_TRUE(watcher.watch("w", root_dir, std::chrono::milliseconds(150), [&](const std::vector<std::string>& p) {
    std::lock_guard lock(m);
    batches.push_back(p);
    cv.notify_all();
  }));
  fs::create_directories(root_dir / "a" / "new");
  // Gives the watcher time to notice the new folder before a file appears in it, while staying
  // well under the 150 ms passed to watch.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::ofstream(root_dir / "a" / "new" / "file.txt") << "x";
  std::unique_lock lock(m);
  // The wait releases the mutex so the callback can get in. The condition also covers a batch that
  // came before the wait began.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !batches.empty(); }));
  std::set<std::string> seen;
  // Give a late batch the chance to arrive too; together they name the file.
  cv.wait_for(lock, std::chrono::milliseconds(400), [&] { return batches.size() > 1; });
  for (auto& b : batches) seen.insert(b.begin(), b.end());
  EXPECT_TRUE(seen.count((root_dir / "a" / "new").string()));
  EXPECT_TRUE(seen.count((root_dir / "a" / "new" / "file.txt").string()));
  // A callback that is still running needs this mutex, so it must not be held while the watch is
  // being ended.
  lock.unlock();
  // The callback refers to the mutex, the condition and the list, which are declared after the
  // watcher and so destroyed before it. The watch has to end first.
  watcher.unwatch("w");
  EXPECT_FALSE(watcher.watch("x", root_dir / "missing", std::chrono::milliseconds(10), [](auto&) {}));
}

TEST_F(HomeFixture, AutostartWritesAndRemovesTheEntry) {
  shell::Autostart autostart("Velmorant", "/opt/My Apps/velmorant", {"--flag1", "--flag2"});
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(*autostart.entry_path(), root() / "config" / "autostart" / "Velmorant.desktop");
  // The program path has a space and so must be quoted, while the flags stand bare. The newlines
  // on both sides make sure that this is the complete line.
  EXPECT_THAT(autostart.entry_text(), ::testing::HasSubstr("\nExec=\"/opt/My Apps/velmorant\" --flag1 --flag2\n"));
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(BridgeServer, OnlyLoopbackAddressesAreServed) {
  std::string error;
  // The whole 127 range and ::1 are accepted, and so is port 0. The host has to be a number, so
  // "localhost" is refused, as are a missing port, one above 65535 and one with trailing letters.
  EXPECT_EQ(serve::parse_loopback_address("127.0.0.1:8080", error)->port, 8080);
  EXPECT_TRUE(serve::parse_loopback_address("127.1.2.3:0", error));
  EXPECT_TRUE(serve::parse_loopback_address("[::1]:9000", error));
  for (const char* bad : {"0.0.0.0:80", "192.168.1.2:80", "localhost:80", "127.0.0.1", "127.0.0.1:99999",
                          "[::]:80", "127.0.0.1:8a"})
    EXPECT_FALSE(serve::parse_loopback_address(bad, error)) << bad;
}

TEST(BridgeServer, TokensAreRandomAndComparedWhole) {
  std::string a = serve::random_token(), b = serve::random_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(serve::same_token(a, a));
  // A shorter text that agrees as far as it goes must not match. Two empty texts do not match
  // either, so a token that was left empty lets no request in.
  EXPECT_FALSE(serve::same_token(a, a.substr(0, 63)));
  EXPECT_FALSE(serve::same_token("", ""));
  // The escape %2B gives a plus sign, and a parameter without "=" does not upset the others.
  EXPECT_EQ(serve::parse_query("token=a%2Bb&window=mini&x")["token"], "a+b");
}

TEST(Base64, RoundTripsAndRefusesJunk) {
  // Lengths 0 to 3 cover the padding cases: "a" becomes YQ==, "ab" becomes YWI= and "abc" becomes
  // YWJj. The last text has its length given because it starts with a NUL.
  for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("\0\xff\x10", 3)})
    EXPECT_EQ(*shell::base64_decode(shell::base64_encode(s)), s);
  EXPECT_FALSE(shell::base64_decode("ab$c"));
}

}  // namespace
}  // namespace velmorant::testing

namespace velmorant::testing {
namespace {

TEST_F(HomeFixture, WindowStateSurvivesARestartAndIgnoresJunk) {
  fs::path file = root() / "state" / ".window-state.json";
  shell::WindowStateFile state(file);
  shell::WindowState main_state;
  main_state.width = 1300;
  main_state.height = 720;
  main_state.x = 40;
  // A negative position is valid, as for a window partly above the screen, and has to come back
  // unchanged.
  main_state.y = -20;
  main_state.maximized = true;
  main_state.visible = true;
  state.put("main", main_state);
  ASSERT_TRUE(state.save());
  shell::WindowStateFile again(file);
  again.load();
  auto got = again.get("main");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 1300);
  EXPECT_EQ(got->y, -20);
  EXPECT_TRUE(got->maximized);
  // The test does not set this field, so true is its default, and it has to survive saving and
  // loading.
  EXPECT_TRUE(got->decorated);
  EXPECT_FALSE(again.get("entry"));

  // Entries are judged one by one: "main" has a text for its width and is dropped, and "x" is no
  // object, yet "mini" beside them still loads.
  std::ofstream(file) << R"({"main": {"width": "wide"}, "mini": {"width": 300, "height": 700}, "x": 3})";
  shell::WindowStateFile junk(file);
  junk.load();
  EXPECT_FALSE(junk.get("main"));
  EXPECT_EQ(junk.get("mini")->height, 700);
  // With a file that is not JSON, load must return normally and leave no windows.
  std::ofstream(file) << "not json";
  shell::WindowStateFile broken(file);
  broken.load();
  EXPECT_FALSE(broken.get("mini"));
}

// A link standing where a writer used to put its temporary file is neither
// written through nor left in place of the file.
TEST(WriteFileAtomic, NeverWritesThroughALinkBesideTheFile) {
  drusk::testing::TempDir tmp;
  const fs::path victim = tmp.path() / "victim";
  std::ofstream(victim) << "keep";
  const fs::path file = tmp.path() / "settings.json";
  fs::path planted = file;
  // += extends the file name itself, where / would add a folder level. The writer runs in this
  // process, so the number matches its own process id.
  planted += ".tmp-" + std::to_string(::getpid());
  fs::create_symlink(victim, planted);
  ASSERT_TRUE(shell::write_file_atomic(file, "new"));
  std::ifstream in(victim);
  // The extra parentheses around the first argument keep the line from being read as a function
  // declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  // Had the writer renamed the planted link into place, the file would now be a link to the
  // victim.
  EXPECT_FALSE(fs::is_symlink(file));
  std::ifstream written(file);
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
}

}  // namespace
}  // namespace velmorant::testing
