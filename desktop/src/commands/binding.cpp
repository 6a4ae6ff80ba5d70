/*
 * Converts a command's JSON arguments into typed values, one for each key specification, or into
 * the error text of the first key that fails. Each key is looked up by name, converted according
 * to its kind and, if it is system text, then checked for NUL characters. Names in the arguments
 * that no specification mentions are ignored. The number formatting here supplies the digits for
 * wrong-type texts and is also offered to other code.
 */
#include "commands/binding.h"

#include <charconv>
#include <cstdio>

#include "error/error.h"

namespace velmorant {

namespace {

using json = nlohmann::json;

std::string float_text(double v) { return shortest_decimal(v); }

const char* expected_text(const KeySpec& key) {
  switch (key.kind) {
    case ArgKind::String:
    // The flag changes only this wording; both forms accept the same values.
    case ArgKind::OptionalString: return key.owned_string ? "a string" : "a borrowed string";
    case ArgKind::Boolean: return "a boolean";
    case ArgKind::Unsigned: return "u64";
    case ArgKind::StringList: return "a sequence";
  }
  return "";
}

std::string prefix(const KeySpec& key, const std::string& command) {
  return std::string("invalid args `") + key.name + "` for command `" + command + "`: ";
}

std::string wrong_type(const KeySpec& key, const std::string& command, const json& found, const char* expected) {
  return prefix(key, command) + "invalid type: " + describe_found(found) + ", expected " + expected;
}

// Shortest scientific digits that read back, written out without exponent.
template <class F>
std::string shortest_fixed(F v) {
  // The longest double needs 24 characters here: a sign, 17 digits, a point and an exponent such
  // as e-308.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto e = sci.find('e');
  if (e == std::string::npos) return sci;  // inf, nan
  bool negative = sci[0] == '-';
  std::string mantissa = sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  // The exponent always carries a sign, as in "e+02", which stoi accepts and reads as 2.
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // digits = d0 d1 d2 ..., value = d0.d1d2... * 10^exponent
  int point = 1 + exponent;  // position of the decimal point within digits
  std::string out;
  if (point <= 0) {
    // 0.05 arrives as 5e-02: digits "5" and point -1, so one zero goes between "0." and the
    // digits.
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 100 arrives as 1e+02: digits "1" and point 3, so two zeros are added, giving "100.0". Zero
    // itself has point 1 and becomes "0.0".
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 arrives as 1.25e+01: digits "125" and point 2, which split into "12" and "5".
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The first text of a bound value that holds a NUL, or nullptr.
const std::string* first_text_with_nul(const ArgValue& value) {
  // The returned pointer refers into the value itself, so it is valid only while that value lives
  // unchanged.
  if (auto* s = std::get_if<std::string>(&value)) return holds_nul(*s) ? s : nullptr;
  if (auto* o = std::get_if<std::optional<std::string>>(&value)) return *o && holds_nul(**o) ? &**o : nullptr;
  if (auto* l = std::get_if<std::vector<std::string>>(&value))
    for (const auto& item : *l)
      if (holds_nul(item)) return &item;
  return nullptr;
}

tl::expected<ArgValue, std::string> bind_value(const json* value, const KeySpec& key, const std::string& command) {
  // A null pointer means the key is absent, which differs from a JSON null. An absent optional key
  // binds as empty; for the other kinds absence is reported as a missing key, and a JSON null as a
  // wrong type.
  if (value == nullptr) {
    if (key.kind == ArgKind::OptionalString) return ArgValue(std::optional<std::string>());
    return tl::unexpected(prefix(key, command) + "command " + command + " missing required key " + key.name);
  }
  switch (key.kind) {
    case ArgKind::String:
      if (value->is_string()) return ArgValue(value->get<std::string>());
      break;
    case ArgKind::OptionalString:
      if (value->is_null()) return ArgValue(std::optional<std::string>());
      if (value->is_string()) return ArgValue(std::optional<std::string>(value->get<std::string>()));
      break;
    case ArgKind::Boolean:
      if (value->is_boolean()) return ArgValue(value->get<bool>());
      break;
    case ArgKind::Unsigned:
      // The parser stores non-negative integers as unsigned, so this is the usual path. The signed
      // test below also admits non-negative values that code built from a signed integer. A
      // negative one is reported as an invalid value, while 7.0 is a floating-point number and
      // falls through to the wrong-type text.
      if (value->is_number_unsigned()) return ArgValue(value->get<std::uint64_t>());
      if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= 0) return ArgValue(static_cast<std::uint64_t>(n));
        return tl::unexpected(prefix(key, command) + "invalid value: integer `" + std::to_string(n) +
                              "`, expected u64");
      }
      break;
    case ArgKind::StringList:
      if (value->is_array()) {
        std::vector<std::string> items;
        items.reserve(value->size());
        for (const auto& item : *value) {
          // One bad item rejects the whole list, and the text describes that item: ["a", 7]
          // reports integer `7`, expected a string.
          if (!item.is_string()) return tl::unexpected(wrong_type(key, command, item, "a string"));
          items.push_back(item.get<std::string>());
        }
        return ArgValue(std::move(items));
      }
      break;
  }
  return tl::unexpected(wrong_type(key, command, *value, expected_text(key)));
}

}  // namespace

std::string shortest_decimal(double v) { return shortest_fixed(v); }
// The float overload must not go through double: 0.1f gives "0.1" here, but widened first it would
// give "0.10000000149011612".
std::string shortest_decimal(float v) { return shortest_fixed(v); }

std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string: return "string " + drusk::debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown";
  }
}

tl::expected<ArgValue, std::string> bind_key(const json& args, const KeySpec& key, const std::string& command) {
  const json* value = nullptr;
  // Arguments that are not an object count as having no keys, so required keys fail as missing and
  // optional ones bind as empty.
  if (args.is_object()) {
    auto it = args.find(key.name);
    if (it != args.end()) value = &*it;
  }
  auto bound = bind_value(value, key, command);
  // The NUL check needs a converted value, so a wrong type is reported before a NUL is looked for.
  if (!bound || !key.system_text) return bound;
  if (const std::string* text = first_text_with_nul(*bound))
    return tl::unexpected(prefix(key, command) + "invalid value: string " + drusk::debug_quoted(*text) +
                          ", expected a path or program argument without NUL characters");
  return bound;
}

tl::expected<BoundArgs, std::string> bind_keys(const json& args, const std::vector<KeySpec>& keys,
                                               const std::string& command) {
  BoundArgs bound;
  for (const auto& key : keys) {
    auto v = bind_key(args, key, command);
    if (!v) return tl::unexpected(std::move(v).error());
    // Values are later fetched by position, so entry i must belong to keys[i]; reordering a
    // specification list changes what each index means.
    bound.push(std::move(*v));
  }
  return bound;
}

}  // namespace velmorant
