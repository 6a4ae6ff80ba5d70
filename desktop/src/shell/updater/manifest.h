// The release manifest the updater fetches:
//   {"version": "1.0.115", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
#pragma once

#include <map>
#include <string>

#include <tl/expected.hpp>

#include "shell/updater/semver.h"

namespace velmorant::updater {

struct PlatformRelease {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version_text;
  SemVer version;
  std::string notes;
  std::string pub_date;
  std::map<std::string, PlatformRelease> platforms;
};

tl::expected<Manifest, std::string> parse_manifest(const std::string& json_text);

// The form of the signed trusted comment of a release archive: the program's
// name, one blank and the release's version, nothing else ("velmorant 1.0.115").
// A signature made for one version cannot be offered as another.
std::string trusted_comment_for(const std::string& version_text);

// The manifest's platform key of this build.
const char* current_platform();

}  // namespace velmorant::updater
