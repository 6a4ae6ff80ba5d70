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

}  // namespace drusk
