/*
 * Wraps dlopen and dlsym, handing back the loader's own error text when the caller asks for it.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace drusk::platform {

void* open_library(const char* soname, std::string* why) {
  // RTLD_NOW resolves undefined symbols here, so an unusable library fails now and not in a later
  // call.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library && why) {
    const char* text = ::dlerror();
    *why = text ? text : std::string("cannot open ") + soname;
  }
  return library;
}

void* library_symbol(void* library, const char* name, std::string* why) {
  ::dlerror();
  // The dlerror call before this clears any older message, so the text read below belongs to this
  // lookup.
  void* address = ::dlsym(library, name);
  if (!address && why) {
    const char* text = ::dlerror();
    *why = text ? text : std::string("no ") + name;
  }
  return address;
}

}  // namespace drusk::platform
