// Argument binding: taking a command's keys out of its JSON object, with the
// error texts the pages see when a key does not bind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace velmorant {

enum class ArgKind { String, OptionalString, Boolean, Unsigned, StringList };

struct KeySpec {
  const char* name;
  ArgKind kind = ArgKind::String;
  // A few string keys expect "a string" in their error text instead of
  // "a borrowed string".
  bool owned_string = false;
  // The text (each text, for a list) names a file or is handed to a program.
  // The system cuts such a text at a NUL, so that it would name another file
  // or program than the page sent: it does not bind.
  bool system_text = false;
};

using ArgValue =
    std::variant<std::string, std::optional<std::string>, bool, std::uint64_t, std::vector<std::string>>;

// The bound keys of one call, in declared order.
class BoundArgs {
 public:
  void push(ArgValue v) { values_.push_back(std::move(v)); }
  const std::string& str(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  const std::optional<std::string>& opt(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  const std::vector<std::string>& list(std::size_t i) const {
    return std::get<std::vector<std::string>>(values_.at(i));
  }

 private:
  std::vector<ArgValue> values_;
};

// Binds one key of `args` (a JSON object) or answers its error text.
tl::expected<ArgValue, std::string> bind_key(const nlohmann::json& args, const KeySpec& key,
                                             const std::string& command);

// Binds every key in order, stopping at the first that fails.
tl::expected<BoundArgs, std::string> bind_keys(const nlohmann::json& args, const std::vector<KeySpec>& keys,
                                               const std::string& command);

// How a JSON value is named in a wrong-type text ("integer `7`", "map", ...).
std::string describe_found(const nlohmann::json& value);

// Shortest decimal form that reads back to the same value, without an
// exponent and with at least one digit after the point ("100.0", "2.5").
std::string shortest_decimal(double v);
std::string shortest_decimal(float v);

}  // namespace velmorant
