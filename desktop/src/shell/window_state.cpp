/*
 * Keeps window states in memory by label and moves them to and from one JSON file. Loading reads
 * each window on its own, so one bad entry does not cost the others. Changes reach the disk only
 * when save is called.
 */
#include "shell/window_state.h"

#include <nlohmann/json.hpp>

#include "shell/file_util.h"

namespace velmorant::shell {

using nlohmann::json;

void WindowStateFile::load() {
  auto text = read_file(path_);
  if (!text) return;
  // With exceptions off, malformed text gives a discarded value, which the object test below turns
  // away.
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  for (auto& [label, s] : doc.items()) {
    if (!s.is_object()) continue;
    WindowState w;
    try {
      // A missing key takes the default given here; a value of an unfit type throws.
      w.width = s.value("width", 0);
      w.height = s.value("height", 0);
      w.x = s.value("x", 0);
      w.y = s.value("y", 0);
      w.maximized = s.value("maximized", false);
      w.visible = s.value("visible", false);
      w.decorated = s.value("decorated", true);
      w.fullscreen = s.value("fullscreen", false);
    } catch (const json::exception&) {
      continue;  // a value of the wrong type: forget that window's state
    }
    // Stored only after all fields were read, so no half-filled state gets in.
    states_[label] = w;
  }
}

ShellStatus WindowStateFile::save() const {
  json doc = json::object();
  for (const auto& [label, w] : states_)
    doc[label] = {{"width", w.width},         {"height", w.height},       {"x", w.x},
                  {"y", w.y},                 {"maximized", w.maximized}, {"visible", w.visible},
                  {"decorated", w.decorated}, {"fullscreen", w.fullscreen}};
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // Bytes that are not valid UTF-8, in a label for instance, are replaced; by default dump would
  // throw.
  return write_file_atomic(path_, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<WindowState> WindowStateFile::get(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmorant::shell
