// Reading stored records: JSON whose objects must not repeat a key.
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace velmorant {

// Parses one JSON value with nothing but white space after it. Fails with the
// reader's message, also for a key given twice in one object.
tl::expected<nlohmann::json, std::string> parse_json_strict(const std::string& text);

// Field readers for records: the messages name the field and what was found.
tl::expected<std::string, std::string> required_string(const nlohmann::json& object, const char* field);
std::string missing_field(const char* field);
std::string invalid_type(const nlohmann::json& found, const char* expected);

}  // namespace velmorant
