/*
 * Translates shortcut text such as "Ctrl+Shift+S" into GTK's form, here "<Control><Shift>s". The
 * text is split at plus signs; each part but the last must be a known modifier, and the last is
 * the key, tried against the named keys first and then against patterns for single characters, key
 * codes and function keys. An unknown part gives no result for the whole shortcut rather than a
 * partial one.
 */
#include "shell/accelerator.h"

#include <cctype>
#include <map>
#include <vector>

namespace velmorant::shell {

namespace {

std::string lower(std::string s) {
  // `tolower` is undefined for negative values, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A plus separates only when something has been collected before it. "Ctrl++" gives "Ctrl" and
// "+", while "Ctrl+" gives "Ctrl" and an empty last part, which the caller refuses. The final push
// is unconditional, so the list has at least one part.
std::vector<std::string> split_plus(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    // "Ctrl++" means the plus key itself.
    if (text[i] == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

std::optional<std::string> to_gtk_accelerator(const std::string& accelerator) {
  static const std::map<std::string, std::string> kModifiers = {
      {"ctrl", "<Control>"},          {"control", "<Control>"},       {"commandorcontrol", "<Control>"},
      {"cmdorctrl", "<Control>"},     {"commandorctrl", "<Control>"}, {"cmdorcontrol", "<Control>"},
      {"shift", "<Shift>"},           {"alt", "<Alt>"},               {"option", "<Alt>"},
      {"altgr", "<Mod5>"},            {"super", "<Super>"},           {"command", "<Super>"},
      {"cmd", "<Super>"},             {"meta", "<Super>"},
  };
  // Both tables hold lower-case names, so every lookup must go through `lower` first.
  static const std::map<std::string, std::string> kKeys = {
      {"space", "space"},     {"enter", "Return"},    {"return", "Return"},     {"esc", "Escape"},
      {"escape", "Escape"},   {"tab", "Tab"},         {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},   {"home", "Home"},       {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},        {"down", "Down"},         {"left", "Left"},
      {"right", "Right"},     {"arrowup", "Up"},      {"arrowdown", "Down"},    {"arrowleft", "Left"},
      {"arrowright", "Right"}, {"plus", "plus"},      {"+", "plus"},            {"-", "minus"},
      {"=", "equal"},         {",", "comma"},         {".", "period"},          {"/", "slash"},
      {";", "semicolon"},     {"'", "apostrophe"},    {"[", "bracketleft"},     {"]", "bracketright"},
      {"\\", "backslash"},    {"`", "grave"},
  };
  if (accelerator.empty()) return std::nullopt;
  auto parts = split_plus(accelerator);
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = kModifiers.find(lower(parts[i]));
    if (m == kModifiers.end()) return std::nullopt;
    // Modifiers keep the order in which they were written, and repeated ones are not merged.
    out += m->second;
  }
  std::string key = parts.back();
  if (key.empty()) return std::nullopt;
  std::string k = lower(key);
  if (auto it = kKeys.find(k); it != kKeys.end()) return out + it->second;
  // Letters come out in lower case, so "Ctrl+S" gives "<Control>s"; Shift appears only when it is
  // named.
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return out + k;
  if (k.size() == 4 && k.compare(0, 3, "key") == 0 && std::isalpha(static_cast<unsigned char>(k[3])))
    return out + k.substr(3);  // "KeyS"
  // "Digit5" becomes "digit5" and yields "5".
  if (k.size() == 6 && k.compare(0, 5, "digit") == 0 && std::isdigit(static_cast<unsigned char>(k[5])))
    return out + k.substr(5);
  // "F5" was lowered to "f5", so the capital is put back. A lone "f" never gets here, as the
  // single-character case has taken it.
  if (k[0] == 'f' && k.size() <= 3 && k.size() >= 2 && std::isdigit(static_cast<unsigned char>(k[1])))
    return out + "F" + k.substr(1);
  return std::nullopt;
}

}  // namespace velmorant::shell
