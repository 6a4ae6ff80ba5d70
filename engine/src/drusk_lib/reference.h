// References (branch, tag and read-only remote files under .drusk/refs), the
// head (DRUSKHEAD: name of the current reference) and the active commit
// (DRUSKACTCMT: the commit the work directory is at). The Drusk methods that
// read and write them are declared in drusk_lib/mod.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace drusk {

// Which folder under .drusk/refs a reference lives in.
enum class ReferenceType {
  LocalHead,  // refs/heads, writable
  RemoteRef,  // refs/remotes, never changed by the engine
  Tag,        // refs/tags, writable
};

// The value name of a type ("LocalHead", "RemoteRef", "Tag").
const char* reference_type_name(ReferenceType type);

struct Reference {
  std::string name;    // path below the type folder, "/" between levels
  std::string target;  // the commit id the file holds
  ReferenceType ref_type = ReferenceType::LocalHead;

  bool operator==(const Reference&) const = default;
};

// The debug text used in log lines: Reference { name: "..", target: "..", ref_type: LocalHead }.
std::string debug_text(const Reference& reference);

// JSON form: {"name", "ref_type" (value name), "target"}.
void to_json(nlohmann::json& json, const Reference& reference);

// Reads one reference file below `refs_dir`: target = its trimmed first line
// (Io on a read failure); FailedToParseReference when the file is not below
// `refs_dir`, not in heads/remotes/tags, or its name is not UTF-8.
Result<Reference> parse_ref(const std::filesystem::path& path, const std::filesystem::path& refs_dir);

class Drusk;

// A file under .drusk/refs that the reference listing passes over, and why.
struct SkippedReference {
  std::filesystem::path path;
  std::string reason;
};

// The listing of Drusk::refs() (which logs and drops what is skipped), with
// every entry it passes over reported in `skipped`: files that cannot be
// parsed, symbolic links and other non-regular entries, and folders that
// cannot be listed. The temporary files of an interrupted reference write are
// neither references nor skipped. Garbage collection must know what it does
// not see.
Result<std::vector<Reference>> list_references(const Drusk& drusk, std::vector<SkippedReference>* skipped);

// `text` without Unicode white space at either end (text must be UTF-8).
std::string_view trim_whitespace(std::string_view text);

}  // namespace drusk
