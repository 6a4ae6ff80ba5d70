// The dispatcher's name matching and argument binding, with the exact texts
// the pages receive.
#include <set>

#include "commands/table.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

// One rejected call: the command name, the JSON text of its arguments and the whole error text the
// page must get.
struct BindCase {
  const char* command;
  const char* args;
  const char* error;
};

// Joins the command fixture with the parameter interface, so each row runs as a test of its own
// with a fresh fixture.
class BindingTest : public CommandTest, public ::testing::WithParamInterface<BindCase> {};

// Compares the whole text, so a change of wording, quoting or number format in the binder fails
// here. None of the rows needs stored projects or folders, because the call must be turned down
// before the command's body runs.
TEST_P(BindingTest, RejectsWithExactText) {
  const auto& c = GetParam();
  auto r = call(c.command, std::string(c.args));
  // Stops the row if the call unexpectedly succeeded, since there is then no error to compare, and
  // prints the reply instead.
  ASSERT_FALSE(r.ok) << r.text;
  EXPECT_EQ(r.error(), c.error);
}

// The wording depends on the key, not only on the type: within switch_to_main_mode, `setupArgs`
// expects "a string" but `projectId` "a borrowed string". A negative number for a u64 is an
// "invalid value", while a fraction is an "invalid type", even 2.0 or 1e3, which is shown as
// `1000.0`. 18446744073709551616 is one more than a u64 holds, so it is read as floating point and
// shown rounded. In lists, a wrong element is named by its own type against "a string", and a
// value that is no list is reported against "a sequence".
INSTANTIATE_TEST_SUITE_P(
    FailureTables, BindingTest,
    ::testing::Values(
        // Names: exact over the whole name, case-sensitive.
        BindCase{"Open", "{}", "command Open not found"},
        BindCase{"open ", "{}", "command open  not found"},
        BindCase{"", "{}", "command  not found"},
        BindCase{"get_project_tag", "{}", "command get_project_tag not found"},
        // Missing keys name the first missing key in declared order.
        BindCase{"commit", R"({"directory":"/x"})",
                 "invalid args `message` for command `commit`: command commit missing required key message"},
        BindCase{"commit", "{}",
                 "invalid args `directory` for command `commit`: command commit missing required key directory"},
        BindCase{"delete_project", R"({"id":"a"})",
                 "invalid args `keepCommit` for command `delete_project`: command delete_project missing required "
                 "key keepCommit"},
        BindCase{"cleanup_log_files", "{}",
                 "invalid args `days` for command `cleanup_log_files`: command cleanup_log_files missing required "
                 "key days"},
        // Every JSON shape found where a string is expected.
        BindCase{"rename_project", R"({"id":"a","name":"n","path":5})",
                 "invalid args `path` for command `rename_project`: invalid type: integer `5`, expected a borrowed "
                 "string"},
        BindCase{"get_project", R"({"id":null})",
                 "invalid args `id` for command `get_project`: invalid type: null, expected a borrowed string"},
        BindCase{"get_project", R"({"id":true})",
                 "invalid args `id` for command `get_project`: invalid type: boolean `true`, expected a borrowed "
                 "string"},
        BindCase{"get_project", R"({"id":false})",
                 "invalid args `id` for command `get_project`: invalid type: boolean `false`, expected a borrowed "
                 "string"},
        BindCase{"get_project", R"({"id":-3})",
                 "invalid args `id` for command `get_project`: invalid type: integer `-3`, expected a borrowed "
                 "string"},
        BindCase{"get_project", R"({"id":1.5})",
                 "invalid args `id` for command `get_project`: invalid type: floating point `1.5`, expected a "
                 "borrowed string"},
        BindCase{"get_project", R"({"id":[]})",
                 "invalid args `id` for command `get_project`: invalid type: sequence, expected a borrowed string"},
        BindCase{"get_project", R"({"id":{}})",
                 "invalid args `id` for command `get_project`: invalid type: map, expected a borrowed string"},
        // The keys whose text says "a string".
        BindCase{"initialize_repository", R"({"directory":1})",
                 "invalid args `directory` for command `initialize_repository`: invalid type: integer `1`, "
                 "expected a string"},
        BindCase{"initialize_repository", R"({"directory":"/x","name":2})",
                 "invalid args `name` for command `initialize_repository`: invalid type: integer `2`, expected a "
                 "string"},
        BindCase{"initialize_repository", R"({"directory":"/x","id":[]})",
                 "invalid args `id` for command `initialize_repository`: invalid type: sequence, expected a string"},
        BindCase{"update_project_ignore", R"({"directory":false})",
                 "invalid args `directory` for command `update_project_ignore`: invalid type: boolean `false`, "
                 "expected a string"},
        BindCase{"excute_command_line", R"({"command":{},"args":[]})",
                 "invalid args `command` for command `excute_command_line`: invalid type: map, expected a string"},
        BindCase{"excute_command_line_async", R"({"command":3,"args":[]})",
                 "invalid args `command` for command `excute_command_line_async`: invalid type: integer `3`, "
                 "expected a string"},
        BindCase{"switch_to_main_mode", R"({"setupArgs":7})",
                 "invalid args `setupArgs` for command `switch_to_main_mode`: invalid type: integer `7`, expected a "
                 "string"},
        BindCase{"switch_to_main_mode", R"({"projectId":7})",
                 "invalid args `projectId` for command `switch_to_main_mode`: invalid type: integer `7`, expected a "
                 "borrowed string"},
        // Strings in the found part are quoted and escaped.
        BindCase{"delete_project", R"({"id":"a","keepCommit":"true"})",
                 "invalid args `keepCommit` for command `delete_project`: invalid type: string \"true\", expected a "
                 "boolean"},
        BindCase{"delete_project", R"({"id":"a","keepCommit":"q\"\\\n"})",
                 "invalid args `keepCommit` for command `delete_project`: invalid type: string \"q\\\"\\\\\\n\", "
                 "expected a boolean"},
        BindCase{"switch_to_mini_mode", R"({"expanded":null})",
                 "invalid args `expanded` for command `switch_to_mini_mode`: invalid type: null, expected a "
                 "boolean"},
        // Unsigned integers.
        BindCase{"cleanup_log_files", R"({"days":-1})",
                 "invalid args `days` for command `cleanup_log_files`: invalid value: integer `-1`, expected u64"},
        BindCase{"cleanup_log_files", R"({"days":2.5})",
                 "invalid args `days` for command `cleanup_log_files`: invalid type: floating point `2.5`, "
                 "expected u64"},
        BindCase{"cleanup_log_files", R"({"days":2.0})",
                 "invalid args `days` for command `cleanup_log_files`: invalid type: floating point `2.0`, "
                 "expected u64"},
        BindCase{"cleanup_log_files", R"({"days":1e3})",
                 "invalid args `days` for command `cleanup_log_files`: invalid type: floating point `1000.0`, "
                 "expected u64"},
        BindCase{"cleanup_log_files", R"({"days":18446744073709551616})",
                 "invalid args `days` for command `cleanup_log_files`: invalid type: floating point "
                 "`18446744073709552000.0`, expected u64"},
        BindCase{"cleanup_log_files", R"({"days":"2"})",
                 "invalid args `days` for command `cleanup_log_files`: invalid type: string \"2\", expected u64"},
        // Lists of strings.
        BindCase{"update_project_ignore", R"({"directory":"/x","fileTypes":[".psd",3],"folders":[]})",
                 "invalid args `fileTypes` for command `update_project_ignore`: invalid type: integer `3`, "
                 "expected a string"},
        BindCase{"update_project_ignore", R"({"directory":"/x","fileTypes":".psd","folders":[]})",
                 "invalid args `fileTypes` for command `update_project_ignore`: invalid type: string \".psd\", "
                 "expected a sequence"},
        BindCase{"update_project_tag_ids", R"({"id":"a","tagIds":null})",
                 "invalid args `tagIds` for command `update_project_tag_ids`: invalid type: null, expected a "
                 "sequence"},
        BindCase{"update_ignore", R"({"directories":[null],"fileTypes":[],"folders":[]})",
                 "invalid args `directories` for command `update_ignore`: invalid type: null, expected a string"}));

// An optional key may be absent or null with the same result, unlike a required one such as the
// `id` of get_project, where null is refused.
TEST_F(CommandTest, OptionalStringBindsAbsentAndNullAsNone) {
  // With no record, the body runs and fails in the registry: binding passed.
  for (const char* args : {R"({"id":"nope","name":"n"})", R"({"id":"nope","name":"n","path":null})"}) {
    auto r = call("rename_project", std::string(args));
    // A binder that refused null would answer with an "invalid args `path`" text instead, so this
    // one comparison shows how far the call got. The arguments are printed to tell the two rounds
    // apart.
    EXPECT_EQ(r.error(), "Not a file") << args;
  }
}

// The smallest accepted values: zero is a valid u64, and a list without elements is still a
// sequence, so neither may be mistaken for a missing argument.
TEST_F(CommandTest, ZeroDaysAndEmptyListsBind) {
  // The clean-up fails when its folder does not exist, which would hide whether the zero was
  // bound.
  fs::create_directories(home() / ".drusk" / "logs");
  EXPECT_TRUE(call("cleanup_log_files", R"({"days":0})").ok);
  EXPECT_TRUE(call("update_ignore", R"({"directories":[],"fileTypes":[],"folders":[]})").ok);
}

// Keys a command does not take from the page must not be checked either: the number under
// "cancelState" and the unknown "extra" list both pass without a type error.
TEST_F(CommandTest, ContextKeysInTheObjectAreIgnored) {
  auto r = call("cancel_export", R"({"cancelState":5,"extra":[1]})");
  EXPECT_TRUE(r.ok);
  // A command with nothing to return still answers with valid JSON, the text null.
  EXPECT_EQ(r.text, "null");
}

// Pins the command table: its size, its distinct names, the lookup and the set of commands marked
// for the main thread. Adding or removing a command, or changing where one runs, has to be matched
// here.
TEST(CommandTable, HoldsTheFortyEightCommandsWithNineOnTheMainThread) {
  const auto& table = command_table();
  std::set<std::string> names, main_thread;
  // Taken by reference because the lookup check below compares addresses; a copy of the entry
  // would have a different one.
  for (const auto& spec : table) {
    names.insert(spec.name);
    if (spec.runs == Runs::Main) main_thread.insert(spec.name);
    // The lookup must return the very entry of the table. If two entries shared a name, it could
    // not match both, so this would fail for one of them.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  // The set drops repeats, so equal sizes mean that no name occurs twice.
  EXPECT_EQ(names.size(), table.size()) << "names are distinct";
  EXPECT_EQ(table.size(), 48u);
  // Compared as sets, so the order here and in the table does not matter, but a command missing
  // from either side fails.
  EXPECT_EQ(main_thread, (std::set<std::string>{"open", "copy_dir", "quit_app", "copy_file", "get_log_dir",
                                                 "cleanup_log_files", "excute_command_line", "get_objects_by_commit",
                                                 "excute_command_line_async"}));
}

// Commands without parameters must neither demand nor reject keys. Each is called with an unknown
// key holding nested data and with an empty object, and only success is checked, as the answers
// differ.
TEST_F(CommandTest, KeylessCommandsAcceptAnyObject) {
  for (const char* name : {"get_projects", "get_project_tags", "get_project_covers_folder", "get_log_level",
                           "cancel_export", "open_devtool", "example_command", "get_log_dir"}) {
    EXPECT_TRUE(call(name, R"({"anything":[1,2,{"x":null}]})").ok) << name;
    EXPECT_TRUE(call(name, "{}").ok) << name;
  }
}

// Pages get objects with their keys in alphabetical order, whatever order the fields are filled
// in. Tags are checked by their first key, projects by the whole sequence of keys.
TEST_F(CommandTest, AnswersHaveSortedKeysAtEveryDepth) {
  auto r = call("get_project_tags");
  ASSERT_TRUE(r.ok);
  // Position 1 is right after the opening bracket of the list, so "color" must be the first key of
  // the first tag. If it is not found at all, find gives npos and the check fails too.
  EXPECT_EQ(r.text.find("{\"color\":"), 1u) << r.text;
  // Registers a project first, as an empty list would have no keys to look at.
  auto projects = callj("initialize_repository", nlohmann::json{{"directory", work().string()}});
  ASSERT_TRUE(projects.ok) << projects.text;
  auto p = call("get_projects");
  ASSERT_TRUE(p.ok);
  // The quotes are part of each search text, so "location" cannot match inside
  // "location_existing".
  auto keys_in_order = {"\"created_at\"", "\"description\"", "\"id\"", "\"last_modified\"", "\"location\"",
                        "\"location_existing\"", "\"name\"", "\"tag_ids\""};
  // Each search starts where the previous key was found. With a single project listed, a key
  // placed too early is no longer ahead of that point: were "id" written before "description", the
  // search for "id" would start behind it and find nothing.
  std::size_t at = 0;
  for (const char* key : keys_in_order) {
    auto found = p.text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << p.text;
    at = found;
  }
}

}  // namespace
}  // namespace velmorant::testing
