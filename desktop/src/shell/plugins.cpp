/*
 * Routes the "plugin:" calls of the pages to the file policy, the stores, the folder watcher, the
 * login entry or the host's window functions. Plugins::call answers dialogs later, from the host's
 * callback, and runs everything else through call_sync, which splits the name and hands larger
 * groups to a helper of their own. Results travel as ShellResult and become JSON text only in
 * answer_with. Paths for stores, files, assets and watches pass through the shared FsPolicy first,
 * and a dialog's choice widens that policy for later calls. The enable functions must run before
 * the calls that need their plug-in.
 */
#include "shell/plugins.h"

#include <fcntl.h>
#include <stdio.h>

#include <cstdlib>

#include "shell/file_util.h"

namespace velmorant::shell {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> string_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

// Only a JSON true counts; 1 or the text "true" reads as false, the same as a missing key.
bool bool_arg(const json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A value of the wrong type is reported as missing too: {"path": 5} answers missing argument
// `path`.
ShellResult<std::string> required(const json& args, const char* key) {
  auto v = string_arg(args, key);
  if (!v) return shell_error(std::string("missing argument `") + key + "`");
  return *v;
}

// For actions that have no value to report: success becomes JSON null, which the page's promise
// resolves to.
ShellResult<json> as_null(ShellStatus s) {
  if (!s) return shell_error(s.error());
  return json(nullptr);
}

ShellResult<json> as_bool(ShellResult<bool> r) {
  if (!r) return shell_error(r.error());
  return json(*r);
}

// File names and system texts need not be valid UTF-8. The strict handler would throw on them, and
// answer_with runs outside the try block in call.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The error text is wrapped as a JSON string, so the receiver gets JSON in both cases.
void answer_with(const Answer& answer, const ShellResult<json>& r) {
  if (r) answer(true, dump(*r));
  else answer(false, dump(json(r.error())));
}

// save comes from the command's name, not from the arguments, so a page cannot turn an open dialog
// into a save dialog with a flag.
DialogOptions dialog_options(const json& args, bool save) {
  DialogOptions o;
  o.save = save;
  o.directory = bool_arg(args, "directory");
  o.multiple = bool_arg(args, "multiple");
  o.title = string_arg(args, "title").value_or("");
  o.default_path = string_arg(args, "defaultPath").value_or("");
  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      std::vector<std::string> exts;
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) exts.push_back(e.get<std::string>());
      // A filter without a name or without extensions is still kept, with an empty text or an
      // empty list in its place.
      o.filters.emplace_back(f.value("name", std::string()), std::move(exts));
    }
  }
  return o;
}

}  // namespace

// The host is asked for its directories right here, so its shell() must already work when this
// object is made. Only a reference is kept, so the host must outlive it.
Plugins::Plugins(PluginHost& host)
    : host_(host), fs_policy_(std::make_unique<FsPolicy>(host.shell().app_data_dir(), host.shell().app_cache_dir())) {}

Plugins::~Plugins() = default;

// Until this runs the pointer is null, which is what watch_call takes as not registered; the store
// and autostart pointers work the same way.
void Plugins::enable_watcher() { watcher_ = std::make_unique<FolderWatcher>(); }
void Plugins::enable_store() { stores_ = std::make_unique<StoreRegistry>(host_.shell().app_data_dir()); }
void Plugins::enable_autostart(std::string app_name, fs::path executable, std::vector<std::string> launch_args) {
  autostart_ = std::make_unique<Autostart>(std::move(app_name), std::move(executable), std::move(launch_args));
}

// The newline ends the label in the keys that watch_call builds. The prefix for main therefore
// matches the watches of main but not those of a window called main2.
void Plugins::window_gone(const std::string& label) {
  if (watcher_) watcher_->unwatch_prefix(label + "\n");
}

void Plugins::call(const std::string& window, const std::string& name, const json& args, Answer answer) {
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    DialogOptions options = dialog_options(args, name == "plugin:dialog|save");
    // The lambda may run long after call has returned, so it holds its own copy of answer. It also
    // uses this, so the object must still exist when the dialog ends.
    host_.show_dialog(window, options, [this, answer](ShellResult<json> r) {
      // A cancelled dialog is a success holding null: neither branch below applies, nothing is
      // allowed, and the page receives null.
      if (r) {
        // What the user picked may be read and written from now on.
        if (r->is_string()) fs_policy_->allow(r->get<std::string>());
        if (r->is_array())
          for (const auto& p : *r)
            if (p.is_string()) fs_policy_->allow(p.get<std::string>());
      }
      answer_with(answer, r);
    });
    return;
  }
  ShellResult<json> r = shell_error("");
  // An exception from a JSON conversion or a file operation becomes an ordinary error answer, so
  // the page's promise is still settled.
  try {
    r = call_sync(window, name, args);
  } catch (const std::exception& e) {
    r = shell_error(e.what());
  }
  answer_with(answer, r);
}

// The name must begin with "plugin:", as handles tests; the 7 skips that prefix. For
// plugin:store|get the bar is at 12, so plugin is the 5 characters "store" and op is "get".
// Without a bar op is empty and matches no operation.
ShellResult<json> Plugins::call_sync(const std::string& window, const std::string& name, const json& args) {
  auto bar = name.find('|');
  std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  std::string op = bar == std::string::npos ? "" : name.substr(bar + 1);
  Shell& shell = host_.shell();

  if (plugin == "store") {
    if (!stores_) return shell_error("plugin store not registered");
    auto arg = required(args, "path");
    if (!arg) return shell_error(arg.error());
    // A store is a file like any other: the same places as plugin:fs|*, a
    // relative name being under the application-data directory.
    fs::path named(*arg);
    auto data_dir = shell.app_data_dir();
    // With a data directory, settings.json becomes a file inside it. An empty name is left empty,
    // as joining it would name the directory itself.
    if (named.is_relative() && !arg->empty() && data_dir) named = *data_dir / named;
    auto checked = fs_policy_->check(named.string());
    if (!checked) return shell_error(checked.error());
    // From here on the path returned by the policy is used, not the text the page sent.
    std::string path = checked->string();
    if (op == "get") {
      auto key = required(args, "key");
      if (!key) return shell_error(key.error());
      return stores_->get(path, *key);
    }
    if (op == "set") {
      auto key = required(args, "key");
      if (!key) return shell_error(key.error());
      // A call without a value stores null under the key.
      return as_null(stores_->set(path, *key, args.is_object() && args.contains("value") ? args["value"] : json()));
    }
    if (op == "save") return as_null(stores_->save(path));
  } else if (plugin == "path") {
    std::optional<fs::path> dir;
    if (op == "app_data_dir") dir = shell.app_data_dir();
    else if (op == "app_cache_dir") dir = shell.app_cache_dir();
    else if (op == "home_dir") {
      const char* home = std::getenv("HOME");
      // HOME unset or empty leaves dir without a value, which ends in the unknown path answer
      // below.
      if (home && *home) dir = fs::path(home);
    } else if (op == "resource_dir") dir = executable_dir();
    else return shell_error("command " + name + " not found");
    if (!dir) return shell_error("unknown path");
    return json(dir->string());
  } else if (plugin == "app") {
    if (op == "version") return json(shell.version());
  } else if (plugin == "window") {
    return window_call(window, op, args);
  } else if (plugin == "event") {
    if (op == "emit") {
      auto event = required(args, "event");
      if (!event) return shell_error(event.error());
      // A missing payload is sent as null, so listeners get a payload in either case.
      std::string payload = dump(args.is_object() && args.contains("payload") ? args["payload"] : json());
      // No target, or one that is not a string, means every window.
      std::string target = string_arg(args, "target").value_or("*");
      return as_null(target == "*" ? shell.emit_all(*event, payload) : shell.emit_to(target, *event, payload));
    }
  } else if (plugin == "opener") {
    if (op == "open_path" || op == "open_url") {
      auto path = string_arg(args, "path");
      // Both operations accept either argument name; path wins when both are given, and the error
      // names path even for open_url.
      if (!path) path = string_arg(args, "url");
      if (!path) return shell_error("missing argument `path`");
      // The opening program would see only the text before a NUL.
      if (path->find('\0') != std::string::npos) return shell_error(kNulInPath);
      return as_null(host_.open_path(*path));
    }
  } else if (plugin == "fs") {
    return fs_call(op, args);
  } else if (plugin == "asset") {
    if (op == "url") {
      auto path = required(args, "path");
      if (!path) return shell_error(path.error());
      auto checked = fs_policy_->check(*path);
      if (!checked) return shell_error(checked.error());
      // The address is built from the checked path, so a refused file never gets one.
      return json(host_.asset_url(*checked));
    }
  } else if (plugin == "shortcut") {
    if (op == "register") {
      auto accel = required(args, "accelerator");
      if (!accel) return shell_error(accel.error());
      return as_null(host_.register_shortcut(window, *accel));
    }
    if (op == "unregister_all") return as_null(host_.unregister_all_shortcuts());
  } else if (plugin == "watch") {
    return watch_call(window, op, args);
  } else if (plugin == "autostart") {
    if (!autostart_) return shell_error("plugin autostart not registered");
    if (op == "enable") return as_null(autostart_->enable());
    if (op == "disable") return as_null(autostart_->disable());
    if (op == "is_enabled") return json(autostart_->is_enabled());
  }
  // Reached for an unknown plug-in and also for a known one whose operation matched nothing above.
  return shell_error("command " + name + " not found");
}

ShellResult<json> Plugins::window_call(const std::string& window, const std::string& op, const json& args) {
  Shell& shell = host_.shell();
  // A page that names no label acts on its own window.
  std::string label = string_arg(args, "label").value_or(window);
  // create and list come before the existence test: the window to create does not exist yet, and
  // list concerns no single window.
  if (op == "create") {
    WindowOptions o;
    // The label must be given here, because the default above would be the calling window's own.
    auto l = required(args, "label");
    if (!l) return shell_error(l.error());
    o.label = *l;
    o.url = string_arg(args, "url").value_or("/");
    o.title = string_arg(args, "title").value_or("");
    // args is known to be an object once the label was found in it. A size that is missing or not
    // a number leaves the default of WindowOptions.
    if (args.contains("width") && args["width"].is_number()) o.width = args["width"].get<double>();
    if (args.contains("height") && args["height"].is_number()) o.height = args["height"].get<double>();
    if (args.contains("minWidth") && args["minWidth"].is_number()) o.min_width = args["minWidth"].get<double>();
    if (args.contains("minHeight") && args["minHeight"].is_number()) o.min_height = args["minHeight"].get<double>();
    return as_null(shell.create_window(o));
  }
  if (op == "list") return json(host_.window_labels());
  if (!shell.window_exists(label)) return shell_error("window not found: " + label);
  if (op == "set_always_on_top") {
    bool on = args.is_object() && args.contains("alwaysOnTop") && args["alwaysOnTop"].is_boolean() &&
              args["alwaysOnTop"].get<bool>();
    return as_null(host_.set_always_on_top(label, on));
  }
  if (op == "inner_position") return host_.inner_position(label);
  if (op == "show") return as_null(shell.show(label));
  if (op == "hide") return as_null(shell.hide(label));
  if (op == "close") return as_null(host_.request_close(label));
  // Unlike close, which goes through request_close as a user's click would, destroy calls the
  // shell's close directly.
  if (op == "destroy") return as_null(shell.close(label));
  if (op == "minimize") return as_null(host_.minimize(label));
  if (op == "unminimize") return as_null(shell.unminimize(label));
  if (op == "maximize") return as_null(host_.maximize(label));
  if (op == "toggle_maximize") return as_null(host_.toggle_maximize(label));
  if (op == "set_focus") return as_null(shell.set_focus(label));
  if (op == "start_dragging") return as_null(host_.start_dragging(label));
  if (op == "is_visible") return as_bool(shell.is_visible(label));
  if (op == "is_minimized") return as_bool(shell.is_minimized(label));
  if (op == "is_focused") return as_bool(host_.is_focused(label));
  return shell_error("command plugin:window|" + op + " not found");
}

ShellResult<json> Plugins::fs_call(const std::string& op, const json& args) {
  std::error_code ec;
  // copy_file and rename take from and to, so they are handled before path is demanded of the
  // other operations.
  if (op == "copy_file") {
    auto from = required(args, "from");
    auto to = required(args, "to");
    if (!from) return shell_error(from.error());
    if (!to) return shell_error(to.error());
    auto src = fs_policy_->check(*from);
    if (!src) return shell_error(src.error());
    auto dst = fs_policy_->check(*to);
    if (!dst) return shell_error(dst.error());
    // An existing target file is overwritten. With ec a failure comes back as a code and is
    // answered with the system's text.
    fs::copy_file(*src, *dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return shell_error(os_error_text(ec));
    return json(nullptr);
  }
  if (op == "rename") return rename_call(args);
  auto arg = required(args, "path");
  if (!arg) return shell_error(arg.error());
  // remove acts on the entry itself, which may be a symbolic link, so it uses the entry check
  // instead of the one for reading and writing.
  auto path = op == "remove" ? fs_policy_->check_entry(*arg) : fs_policy_->check(*arg);
  if (!path) return shell_error(path.error());
  // An error while looking is answered as false, since ec is not examined.
  if (op == "exists") return json(fs::exists(*path, ec));
  if (op == "read_file") {
    auto bytes = read_file(*path);
    if (!bytes) return shell_error(bytes.error());
    // JSON text cannot hold arbitrary bytes, so file contents cross as base64 in both directions.
    return json(base64_encode(*bytes));
  }
  if (op == "write_file") {
    auto data = required(args, "data");
    if (!data) return shell_error(data.error());
    auto bytes = base64_decode(*data);
    // Decoding is finished before the file is touched, so bad data leaves the old content in
    // place.
    if (!bytes) return shell_error(bytes.error());
    return as_null(write_file_atomic(*path, *bytes));
  }
  if (op == "mkdir") {
    // Missing parents are made too, and a folder that already exists is no error.
    fs::create_directories(*path, ec);
    if (ec) return shell_error(os_error_text(ec));
    return json(nullptr);
  }
  if (op == "remove") {
    // remove_all reports no error for a missing path, so that case is answered by hand.
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and can be removed.
    if (!fs::exists(fs::symlink_status(*path, ec))) return shell_error(os_error_text(ENOENT));
    // A folder goes with everything in it; a symbolic link is removed without touching its target.
    fs::remove_all(*path, ec);
    if (ec) return shell_error(os_error_text(ec));
    return json(nullptr);
  }
  return shell_error("command plugin:fs|" + op + " not found");
}

// Renames a file or folder; never replaces what is already at the new name.
ShellResult<json> Plugins::rename_call(const json& args) {
  auto from = required(args, "from");
  auto to = required(args, "to");
  if (!from) return shell_error(from.error());
  if (!to) return shell_error(to.error());
  auto src = fs_policy_->check_entry(*from);
  if (!src) return shell_error(src.error());
  // Renaming an allowed folder in place (a project folder's new name) is allowed
  // even though the new name is not yet inside an allowed folder.
  auto dst = fs_policy_->check_entry(*to);
  // A refused dst does not end the call yet, so the text itself is tested before a target is made
  // from it.
  if (std::string fault = path_text_fault(*to); !fault.empty()) return shell_error(fault);
  fs::path target = normalised(*to);
  // Renaming /p/a to /p/b keeps the parent /p and counts as in place. A last part of ".." has the
  // same parent but names the folder above, and a path ending in a slash has no file name, so both
  // are excluded.
  bool in_place = target.parent_path() == src->parent_path() && target.filename() != ".." &&
                  !target.filename().empty();
  if (!dst && !in_place) return shell_error(dst.error());
  // When the policy accepted the new name, its path takes the place of the one normalised here.
  if (dst) target = *dst;
  // The kernel checks for an existing entry and renames in one step, failing with EEXIST. A
  // separate test beforehand would leave a gap in which another program could create the name.
  if (renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return shell_error(os_error_text(errno));
  return json(nullptr);
}

ShellResult<json> Plugins::watch_call(const std::string& window, const std::string& op, const json& args) {
  if (!watcher_) return shell_error("plugin watch not registered");
  auto id = args.is_object() && args.contains("id") ? args["id"] : json();
  // A missing id and an explicit null are treated alike; other JSON values will do. The id enters
  // the key as JSON text, so the number 1 and the string "1" are different watches.
  if (id.is_null()) return shell_error("missing argument `id`");
  // Keys are per window: two pages may use the same id.
  std::string key = window + "\n" + dump(id);
  // Only the id is needed to end a watch, so this comes before path is read and checked.
  if (op == "unwatch") {
    watcher_->unwatch(key);
    return json(nullptr);
  }
  if (op == "watch") {
    auto arg = required(args, "path");
    if (!arg) return shell_error(arg.error());
    auto path = fs_policy_->check(*arg);
    if (!path) return shell_error(path.error());
    long long delay = 500;
    // args must be an object here, since an id was found in it. A fraction is cut off: 250.7 gives
    // 250 milliseconds; without a number the delay stays 500.
    if (args.contains("delayMs") && args["delayMs"].is_number()) delay = args["delayMs"].get<long long>();
    // The callback outlives this call, so it holds the shell's pointer and its own copies of
    // window and id. The shell must exist for as long as the watch does.
    Shell* shell = &host_.shell();
    return as_null(watcher_->watch(key, *path, std::chrono::milliseconds(delay),
                                   [shell, window, id](const std::vector<std::string>& paths) {
                                     // The id goes back with the paths so that a page with several
                                     // watches can tell which one fired, as in {"id": 1, "paths":
                                     // ["/p/a"]}.
                                     json payload = {{"id", id}, {"paths", paths}};
                                     (void)shell->emit_to(window, "fs_watch", dump(payload));
                                   }));
  }
  return shell_error("command plugin:watch|" + op + " not found");
}

}  // namespace velmorant::shell
