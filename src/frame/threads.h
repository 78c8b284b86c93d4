// Thread count and parallel loops.
//
// The library keeps no threads between calls: a parallel phase starts its
// workers, the calling thread takes the first share itself, and every worker
// is joined before the phase returns.  Workers never touch the R
// interpreter; an exception thrown in a worker is carried to the calling
// thread and rethrown there once all workers have been joined.
#ifndef TAVRIN_FRAME_THREADS_H
#define TAVRIN_FRAME_THREADS_H

#include <cstddef>
#include <functional>

namespace tavrin {

// Threads for this call (read afresh on the main thread at each call).
int thread_count();

// Smallest share of items (loci) that justifies one more thread.
std::size_t min_share(std::size_t fallback);

// Runs body(begin, end) over contiguous chunks covering [0, n).  At most
// `threads` chunks, and no chunk smaller than `share` items unless n itself
// is smaller (then one chunk).  Chunk 0 runs on the calling thread.
void parallel_for(int threads, std::size_t n, std::size_t share,
                  const std::function<void(std::size_t, std::size_t)>& body);

// The number of chunks parallel_for makes for these arguments (0 for n = 0),
// so that a caller can give every chunk scratch of its own beforehand.
std::size_t chunk_count(int threads, std::size_t n, std::size_t share);

// The same loop with the chunk's index: body(chunk, begin, end), chunk <
// chunk_count(threads, n, share).
void parallel_chunks(
    int threads, std::size_t n, std::size_t share,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& body);

}  // namespace tavrin

#endif
