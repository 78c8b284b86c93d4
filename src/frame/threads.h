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

// Runs body(begin, end) over ranges that cover [0, n) once, on at most
// `threads` workers, with no more workers than n / share (at least one).
// Worker 0 is the calling thread.  The ranges are handed out in pieces as
// workers become free, so uneven work (densities whose cost depends on the
// data) does not leave threads idle; body must not depend on which worker
// runs a range, nor on the ranges' sizes.
void parallel_for(int threads, std::size_t n, std::size_t share,
                  const std::function<void(std::size_t, std::size_t)>& body);

// The number of workers parallel_for uses for these arguments (0 for
// n = 0), so that a caller can give every worker scratch of its own.
std::size_t chunk_count(int threads, std::size_t n, std::size_t share);

// The same loop with the worker's index: body(worker, begin, end), worker <
// chunk_count(threads, n, share); one worker may run several ranges, one
// after the other.
void parallel_chunks(
    int threads, std::size_t n, std::size_t share,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& body);

}  // namespace tavrin

#endif
