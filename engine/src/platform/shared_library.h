// Shared libraries opened on first use. The command-line driver is started
// afresh for every operation, and loading a large library it rarely needs
// (GIO for the Trash, libarchive for export, each with a tail of their own)
// takes longer than the whole status of a small folder; so those are opened
// by name the first time they are called, never at start.
#pragma once

#include <string>

namespace drusk::platform {

// The library `soname`, opened once and kept for the life of the program;
// null, with the loader's reason in `why`, when it cannot be opened.
void* open_library(const char* soname, std::string* why);

// The address of `name` in `library` or the libraries it depends on; null,
// with the reason in `why`, when there is none.
void* library_symbol(void* library, const char* name, std::string* why);

}  // namespace drusk::platform

// Fills the member `name` of the function table `api` (declared with
// decltype(&::name)) from `library`; `ok` turns false when it is missing.
#define DRUSK_LOAD_FUNCTION(api, library, name, ok, why)                                                  \
  do {                                                                                                    \
    if (ok) {                                                                                             \
      (api).name =                                                                                        \
          reinterpret_cast<decltype((api).name)>(::drusk::platform::library_symbol(library, #name, why)); \
      (ok) = (api).name != nullptr;                                                                       \
    }                                                                                                     \
  } while (false)
