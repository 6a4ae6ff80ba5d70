#include "utils/memory_release.h"

#include <cstddef>

// The allocator's control call, when the program links one that has it; a
// weak reference, so a program without it links and the call is skipped.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace drusk {

void release_free_memory() {
  if (mallctl == nullptr) return;
  // 4096 names every arena at once.
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

}  // namespace drusk
