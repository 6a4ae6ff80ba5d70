// A test seam inside the reading of files to hash: tests use it to change a
// file between two reads of one hashing, at a known point.
#pragma once

#include <atomic>
#include <cstdint>

namespace drusk::read_hook {

// Called after each read of a file's content with the descriptor and the file
// offset just past the bytes read; on whichever thread read them.
using Fn = void (*)(int fd, std::uint64_t end_offset);

inline std::atomic<Fn> current{nullptr};

// Installs `fn` (nullptr removes it). Tests only.
inline void set(Fn fn) { current.store(fn); }

inline void after_read(int fd, std::uint64_t end_offset) {
  if (Fn fn = current.load(std::memory_order_relaxed)) fn(fd, end_offset);
}

}  // namespace drusk::read_hook
