// Giving freed memory back to the system at a point where a large structure
// made on other threads has just been freed: the allocator keeps such pages
// in the arenas of the threads that made them, where the next phase (made on
// other threads) may not reuse them, and the program's peak grows by them.
#pragma once

namespace drusk {

// Returns the unused pages of every arena to the system. Nothing when the
// program's allocator offers no such call.
void release_free_memory();

}  // namespace drusk
