// `velmorant --serve 127.0.0.1:PORT`: the pages and the commands over loopback
// HTTP for a browser, with virtual windows in place of real ones. A random
// token, printed at start, guards every request.
#pragma once

#include <string>
#include <vector>

namespace velmorant::serve {

// argv: the program's command line ("velmorant", "--serve", ADDRESS).
int run_bridge_server(const std::vector<std::string>& argv);

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_token();
// Compares without leaking where the texts differ.
bool same_token(const std::string& a, const std::string& b);

}  // namespace velmorant::serve
