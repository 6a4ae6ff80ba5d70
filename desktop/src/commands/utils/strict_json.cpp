/*
 * Parses JSON text into a value while a parser callback watches for repeated keys, and words the
 * errors for missing or mistyped fields. The depth check runs before the parser, whose exceptions
 * are turned into returned messages.
 */
#include "commands/utils/strict_json.h"

#include <set>
#include <vector>

#include "commands/binding.h"
#include "commands/utils/nesting.h"

namespace velmorant {

using json = nlohmann::json;

tl::expected<json, std::string> parse_json_strict(const std::string& text) {
  if (auto too_deep = stored_nesting_error(text)) return tl::unexpected(std::move(*too_deep));
  // One key set per object still open, so {"a":{"a":1}} passes while {"a":1,"a":2} fails.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    // Keeps every value and lets parsing go on after a duplicate, so a syntax error further on is
    // reported in its place.
    return true;
  };
  try {
    json value = json::parse(text, callback);
    if (!duplicate.empty()) return tl::unexpected("duplicate field `" + duplicate + "`");
    return value;
  } catch (const json::exception& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!message.empty() && message.front() == '[') {
      auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    return tl::unexpected(message);
  }
}

std::string missing_field(const char* field) { return std::string("missing field `") + field + "`"; }

std::string invalid_type(const json& found, const char* expected) {
  return "invalid type: " + describe_found(found) + ", expected " + expected;
}

// find gives end() for a value that is not an object, so that too is reported as a missing field.
tl::expected<std::string, std::string> required_string(const json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end()) return tl::unexpected(missing_field(field));
  if (!it->is_string()) return tl::unexpected(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace velmorant
