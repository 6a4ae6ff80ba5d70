#include "utils/hash_object/blake3_parallel.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// blake3_impl.h declares the kernels without C linkage markers; the system
// headers it pulls in are included first so they stay C++ headers.
#include <immintrin.h>
#include <stdbool.h>
#include <string.h>
extern "C" {
#include <blake3_impl.h>
}

// This file mirrors the subtree logic of the reference hasher's update
// (blake3.c): the hasher struct is public, but its helpers are static, so the
// few that are needed are restated here on the same fields.

namespace drusk {

namespace {

constexpr std::size_t kChunkLen = BLAKE3_CHUNK_LEN;
constexpr std::size_t kOutLen = BLAKE3_OUT_LEN;
constexpr std::size_t kMaxDegree = MAX_SIMD_DEGREE_OR_2;
// Subtrees at least this long are split into two TBB tasks. Smaller ones are
// hashed with SIMD on one thread: the task would cost more than it saves.
constexpr std::size_t kTaskMinLen = 256 * 1024;

std::uint64_t pow2_floor(std::uint64_t x) {
  x |= 1;
  return std::uint64_t{1} << (63 - __builtin_clzll(x));
}

// Bytes for the left subtree of `len` (> one chunk): the largest power of two
// number of whole chunks that leaves at least one byte to the right.
std::size_t left_len(std::size_t len) {
  const std::size_t full_chunks = (len - 1) / kChunkLen;
  return pow2_floor(full_chunks) * kChunkLen;
}

std::size_t chunk_state_len(const blake3_chunk_state& chunk) {
  return BLAKE3_BLOCK_LEN * std::size_t{chunk.blocks_compressed} + chunk.buf_len;
}

// Chaining value of a chunk that is known not to be the root.
void chunk_cv(const blake3_chunk_state& chunk, std::uint8_t out[kOutLen]) {
  std::uint32_t cv[8];
  std::memcpy(cv, chunk.cv, sizeof cv);
  const std::uint8_t flags = chunk.flags | (chunk.blocks_compressed == 0 ? CHUNK_START : 0) | CHUNK_END;
  blake3_compress_in_place(cv, chunk.buf, chunk.buf_len, chunk.chunk_counter, flags);
  store_cv_words(out, cv);
}

void parent_cv(const std::uint8_t block[2 * kOutLen], const std::uint32_t key[8], std::uint8_t flags,
               std::uint8_t out[kOutLen]) {
  std::uint32_t cv[8];
  std::memcpy(cv, key, sizeof cv);
  blake3_compress_in_place(cv, block, BLAKE3_BLOCK_LEN, 0, flags | PARENT);
  store_cv_words(out, cv);
}

// Lazy merging as in the reference hasher: the stack keeps one CV per 1-bit
// of the number of chunks so far, and the newest CV is never merged here.
void merge_cv_stack(blake3_hasher* h, std::uint64_t total_chunks) {
  const std::size_t keep = static_cast<std::size_t>(__builtin_popcountll(total_chunks));
  while (h->cv_stack_len > keep) {
    std::uint8_t* node = &h->cv_stack[(h->cv_stack_len - 2) * kOutLen];
    parent_cv(node, h->key, h->chunk.flags, node);
    h->cv_stack_len -= 1;
  }
}

void push_cv(blake3_hasher* h, const std::uint8_t cv[kOutLen], std::uint64_t chunk_counter) {
  merge_cv_stack(h, chunk_counter);
  std::memcpy(&h->cv_stack[h->cv_stack_len * kOutLen], cv, kOutLen);
  h->cv_stack_len += 1;
}

void reset_chunk(blake3_hasher* h, std::uint64_t chunk_counter) {
  std::memcpy(h->chunk.cv, h->key, sizeof h->chunk.cv);
  h->chunk.chunk_counter = chunk_counter;
  h->chunk.blocks_compressed = 0;
  std::memset(h->chunk.buf, 0, BLAKE3_BLOCK_LEN);
  h->chunk.buf_len = 0;
}

// Chaining values of the whole chunks of `input` (and of a final partial
// one), SIMD-hashed on this thread. At most simd degree chunks.
std::size_t compress_chunks(const std::uint8_t* input, std::size_t len, const std::uint32_t key[8],
                            std::uint64_t counter, std::uint8_t flags, std::uint8_t* out) {
  const std::uint8_t* chunks[MAX_SIMD_DEGREE];
  std::size_t n = 0;
  std::size_t pos = 0;
  while (len - pos >= kChunkLen) {
    chunks[n++] = input + pos;
    pos += kChunkLen;
  }
  blake3_hash_many(chunks, n, kChunkLen / BLAKE3_BLOCK_LEN, key, counter, true, flags, CHUNK_START, CHUNK_END,
                   out);
  if (pos == len) return n;
  // A final partial chunk: run it through a scratch hasher's chunk state.
  blake3_hasher scratch;
  blake3_hasher_init(&scratch);
  std::memcpy(scratch.key, key, sizeof scratch.key);
  std::memcpy(scratch.chunk.cv, key, sizeof scratch.chunk.cv);
  scratch.chunk.flags = flags;
  scratch.chunk.chunk_counter = counter + n;
  blake3_hasher_update(&scratch, input + pos, len - pos);
  chunk_cv(scratch.chunk, out + n * kOutLen);
  return n + 1;
}

// Parent CVs of pairs of `cvs`; an odd last CV is passed through.
std::size_t compress_parents(const std::uint8_t* cvs, std::size_t count, const std::uint32_t key[8],
                             std::uint8_t flags, std::uint8_t* out) {
  const std::uint8_t* parents[kMaxDegree];
  std::size_t n = 0;
  while (count - 2 * n >= 2) {
    parents[n] = cvs + 2 * n * kOutLen;
    n += 1;
  }
  blake3_hash_many(parents, n, 1, key, 0, false, flags | PARENT, 0, 0, out);
  if (count > 2 * n) {
    std::memcpy(out + n * kOutLen, cvs + 2 * n * kOutLen, kOutLen);
    return n + 1;
  }
  return n;
}

// The subtree of `input` reduced to at most simd-degree CVs (at least two
// when it is longer than one chunk), left and right halves as parallel tasks.
// The largest subtrees of at most kHashedPieceLen bytes are reported to
// `on_hashed` once done.
std::size_t compress_subtree_wide(const std::uint8_t* input, std::size_t len, const std::uint32_t key[8],
                                  std::uint64_t counter, std::uint8_t flags, std::uint8_t* out,
                                  const HashedPieceFn* on_hashed, bool spawn) {
  const bool report_here = on_hashed != nullptr && len <= kHashedPieceLen;
  const HashedPieceFn* report_below = report_here ? nullptr : on_hashed;
  const std::size_t simd = blake3_simd_degree();
  if (len <= simd * kChunkLen) {
    const std::size_t n = compress_chunks(input, len, key, counter, flags, out);
    if (report_here) (*on_hashed)(input, len);
    return n;
  }

  const std::size_t left = left_len(len);
  const std::uint64_t right_counter = counter + left / kChunkLen;
  std::size_t degree = simd;
  if (left > kChunkLen && degree == 1) degree = 2;  // keep two outputs, never the root

  std::uint8_t cvs[2 * kMaxDegree * kOutLen];
  std::uint8_t* right_cvs = cvs + degree * kOutLen;
  std::size_t left_n = 0;
  std::size_t right_n = 0;
  auto do_left = [&] {
    left_n = compress_subtree_wide(input, left, key, counter, flags, cvs, report_below, spawn);
  };
  auto do_right = [&] {
    right_n = compress_subtree_wide(input + left, len - left, key, right_counter, flags, right_cvs,
                                    report_below, spawn);
  };
  if (spawn && len >= kTaskMinLen) {
    tbb::parallel_invoke(do_left, do_right);
  } else {
    do_left();
    do_right();
  }
  if (report_here) (*on_hashed)(input, len);

  if (left_n == 1) {  // simd degree 1: hand both up unmerged
    std::memcpy(out, cvs, 2 * kOutLen);
    return 2;
  }
  return compress_parents(cvs, left_n + right_n, key, flags, out);
}

// The two CVs under the subtree's top node (which may still be the root).
void compress_subtree_to_parent_node(const std::uint8_t* input, std::size_t len, const std::uint32_t key[8],
                                     std::uint64_t counter, std::uint8_t flags, std::uint8_t out[2 * kOutLen],
                                     const HashedPieceFn* on_hashed, bool spawn) {
  std::uint8_t cvs[kMaxDegree * kOutLen];
  std::size_t n = compress_subtree_wide(input, len, key, counter, flags, cvs, on_hashed, spawn);
  std::uint8_t next[kMaxDegree * kOutLen / 2 + kOutLen];
  while (n > 2) {
    n = compress_parents(cvs, n, key, flags, next);
    std::memcpy(cvs, next, n * kOutLen);
  }
  std::memcpy(out, cvs, 2 * kOutLen);
}

}  // namespace

void blake3_subtree_cv(const blake3_hasher* h, const void* input, std::size_t input_len,
                       std::uint64_t chunk_counter, std::uint8_t out[kOutLen]) {
  std::uint8_t pair[2 * kOutLen];
  compress_subtree_to_parent_node(static_cast<const std::uint8_t*>(input), input_len, h->key, chunk_counter,
                                  h->chunk.flags, pair, nullptr, false);
  parent_cv(pair, h->key, h->chunk.flags, out);
}

void blake3_hasher_push_subtree(blake3_hasher* h, const std::uint8_t cv[kOutLen], std::size_t input_len) {
  push_cv(h, cv, h->chunk.chunk_counter);
  h->chunk.chunk_counter += input_len / kChunkLen;
}

void blake3_hasher_update_parallel(blake3_hasher* h, const void* input, std::size_t input_len,
                                   const HashedPieceFn* on_hashed) {
  if (input_len < kParallelUpdateMin) {
    blake3_hasher_update(h, input, input_len);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(input);

  // Complete a partial chunk first; once more input follows, it is not the root.
  if (const std::size_t buffered = chunk_state_len(h->chunk); buffered > 0) {
    const std::size_t take = std::min(kChunkLen - buffered, input_len);
    blake3_hasher_update(h, bytes, take);
    bytes += take;
    input_len -= take;
    if (input_len == 0) return;
    std::uint8_t cv[kOutLen];
    chunk_cv(h->chunk, cv);
    push_cv(h, cv, h->chunk.chunk_counter);
    reset_chunk(h, h->chunk.chunk_counter + 1);
  }

  // Whole subtrees: a power of two number of chunks that also divides the
  // number of chunks so far, as the standard tree requires.
  while (input_len > kChunkLen) {
    std::uint64_t subtree_len = pow2_floor(input_len);
    const std::uint64_t so_far = h->chunk.chunk_counter * kChunkLen;
    while (((subtree_len - 1) & so_far) != 0) subtree_len /= 2;
    const std::uint64_t subtree_chunks = subtree_len / kChunkLen;
    if (subtree_len <= kChunkLen) {
      std::uint8_t cv[kOutLen];
      compress_chunks(bytes, kChunkLen, h->key, h->chunk.chunk_counter, h->chunk.flags, cv);
      push_cv(h, cv, h->chunk.chunk_counter);
    } else {
      std::uint8_t pair[2 * kOutLen];
      compress_subtree_to_parent_node(bytes, subtree_len, h->key, h->chunk.chunk_counter, h->chunk.flags,
                                      pair, on_hashed, true);
      push_cv(h, pair, h->chunk.chunk_counter);
      push_cv(h, pair + kOutLen, h->chunk.chunk_counter + subtree_chunks / 2);
    }
    h->chunk.chunk_counter += subtree_chunks;
    bytes += subtree_len;
    input_len -= subtree_len;
  }

  // At most one chunk left: the reference update buffers it and merges the
  // stack, leaving the state its finalize expects.
  if (input_len > 0) blake3_hasher_update(h, bytes, input_len);
}

}  // namespace drusk
