// The dispatcher table: one entry per command (name, main thread or task,
// context arguments, keys in declared order, body).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/shell_seam.h"

namespace velmorant {

enum class Runs { Main, Task };

// Context arguments a body takes besides its keys.
enum Context : unsigned { kNoContext = 0, kApp = 1, kWindow = 2, kCancelState = 4 };

struct Invocation {
  const CallContext& ctx;
  const BoundArgs& args;
  const CancelState& cancel;
};

// A body's value (written as JSON) or its error text.
using Answer = tl::expected<nlohmann::json, std::string>;
using Body = Answer (*)(const Invocation&);

struct CommandSpec {
  const char* name;
  Runs runs;
  unsigned context;
  std::vector<KeySpec> keys;
  Body body;
};

const std::vector<CommandSpec>& command_table();
// Exact, case-sensitive match over the whole name; nullptr when absent.
const CommandSpec* find_command(const std::string& name);

}  // namespace velmorant
