// `velmorant --headless`: plays the pages' part over standard input/output.
// In: one JSON object per line, {"id": N, "cmd": NAME, "args": {...}}.
// Out: {"id": N, "ok": VALUE} or {"id": N, "err": "TEXT"} per answer and
// {"event": NAME, "window": LABEL or "*", "payload": VALUE} per event, in the
// order they happen. Whatever the commands print goes to standard error.
#pragma once

#include <istream>

namespace velmorant {

// Reads until end of input, waits for the running tasks, returns the exit code.
int run_headless(std::istream& in);

}  // namespace velmorant
