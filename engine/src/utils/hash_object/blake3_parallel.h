// A multi-threaded update for the BLAKE3 reference hasher: large inputs are
// split into the standard BLAKE3 subtrees, which are hashed on the TBB pool.
// The digest is the standard one for every input length and every way the
// input is cut into updates.
#pragma once

#include <blake3.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace drusk {

// Below this many bytes an update runs on the calling thread only.
inline constexpr std::size_t kParallelUpdateMin = 16384;

// Told of pieces of the input (about kHashedPieceLen bytes each, not all of
// the input) that this update has finished reading; called on any thread.
using HashedPieceFn = std::function<void(const std::uint8_t* data, std::size_t len)>;
inline constexpr std::size_t kHashedPieceLen = 1u << 20;

// Same result as blake3_hasher_update(hasher, input, input_len). Subtrees of
// the input are hashed as TBB tasks, so when called from inside a TBB task
// (one file of many) only workers that are otherwise idle help with it.
void blake3_hasher_update_parallel(blake3_hasher* hasher, const void* input, std::size_t input_len,
                                   const HashedPieceFn* on_hashed = nullptr);

// For input that arrives in pieces hashed apart: the chaining value of the
// whole subtree `input` (`input_len` bytes, a power of two number of chunks
// of at least two) that starts at chunk `chunk_counter` of the hasher's input
// and is not the whole input. Only reads the hasher's key and flags. Runs on
// the calling thread alone (no task is spawned, so the thread never turns to
// other work in the middle).
void blake3_subtree_cv(const blake3_hasher* hasher, const void* input, std::size_t input_len,
                       std::uint64_t chunk_counter, std::uint8_t out[BLAKE3_OUT_LEN]);

// Appends such a subtree, given by its chaining value, to the hasher's input:
// the same state as blake3_hasher_update of its bytes. The hasher must be at
// a chunk boundary that is a multiple of the subtree's length.
void blake3_hasher_push_subtree(blake3_hasher* hasher, const std::uint8_t cv[BLAKE3_OUT_LEN],
                                std::size_t input_len);

}  // namespace drusk
