// Semantic versions (major.minor.patch[-pre.release][+build]) and their order,
// pre-releases sorting before their release.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::updater {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

// A leading "v" is accepted; anything else malformed gives none.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 as a is lower, equal or higher than b (build metadata ignored).
int compare(const SemVer& a, const SemVer& b);

}  // namespace velmorant::updater
