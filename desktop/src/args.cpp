/*
 * Collects the words after --args, from the program's own command line or from another start's
 * argument list, joins them with single spaces and wraps the text as JSON for the page events. The
 * own command line goes through a strict parser that rejects everything undeclared, while another
 * start's list has only its length and second entry checked. The second-start handler relies on
 * that looser path and sends its single-instance event after either branch.
 */
#include "args.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/window.h"

namespace velmorant::args {

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// _Exit runs no destructors or exit handlers, so the streams are flushed by hand first.
[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "velmorant: fatal: %s\n", message);
  std::fflush(nullptr);
  std::_Exit(101);
}

// A lone "-" counts as a value, while "-5" counts as an option and ends a value list.
bool is_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

std::string join(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::string debug_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string debug_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + debug_string(list[i]);
  return out + "]";
}

std::optional<Matches> match_command_line(const std::vector<std::string>& argv) {
  Matches m;
  for (size_t i = 1; i < argv.size();) {
    const std::string& word = argv[i];
    std::vector<std::string> values;
    if (word == "--args" || word.rfind("--args=", 0) == 0) {
      // "--args=" is seven characters long, so "--args=x" yields "x" and "--args=" yields one
      // empty value, which still satisfies the check for at least one.
      if (word.size() > 6) values.push_back(word.substr(7));
      ++i;
      // The values are the words up to the next option.
      while (i < argv.size() && !is_option(argv[i])) values.push_back(argv[i++]);
      if (values.empty()) return std::nullopt;  // --args needs at least one value
      // Repeated options add up: `--args a --args b` gives the list a, b.
      if (!m.args) m.args.emplace();
      m.args->insert(m.args->end(), values.begin(), values.end());
      continue;
    }
    if (word == "--" && i + 1 == argv.size()) break;
    return std::nullopt;  // an undeclared option or a positional word
  }
  return m;
}

std::optional<std::string> get_setup_args_from_app(const std::vector<std::string>& argv) {
  auto matches = match_command_line(argv);
  if (!matches || !matches->args) return std::nullopt;
  say("args before join: " + debug_list(*matches->args));
  std::string text = join(*matches->args, 0);
  say("setup_args: " + debug_string(text));
  return text;
}

std::optional<std::string> get_setup_args_from_cli(const std::vector<std::string>& list) {
  // Three entries are not enough: `program --args a` gives nothing, while `program --args a b`
  // gives "a b".
  if (list.size() <= 3 || list[1] != "--args") return std::nullopt;
  say("args before join: " + debug_list(list));
  return join(list, 2);
}

std::string setup_args_change_payload(const std::string& setup_args) {
  return "{\"setup_args\":" + debug_string(setup_args) + "}";
}

std::string single_instance_payload(const std::vector<std::string>& list, const std::string& cwd) {
  nlohmann::json args = list;
  return "{\"args\":" + args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ",\"cwd\":" + debug_string(cwd) + "}";
}

void single_instance_handler(Shell& app, std::vector<std::string> list, std::string cwd) {
  std::vector<std::string> copy = list;
  if (auto setup_args = get_setup_args_from_cli(copy)) {
    say("setup_args--: " + *setup_args);
    (void)app.emit_all("on_setup_args_change", setup_args_change_payload(*setup_args));
  } else {
    try {
      // The thread is detached and holds app by reference, so app must outlive the delay and the
      // call that follows it.
      std::thread([&app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)window_commands::switch_to_main_mode(app, std::nullopt, std::nullopt);
      }).detach();
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
  }
  if (!app.emit_all("single-instance", single_instance_payload(list, cwd))) fatal("failed to send single-instance");
}

}  // namespace velmorant::args
