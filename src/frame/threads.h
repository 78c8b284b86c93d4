// Thread count and parallel loops.
//
// The library keeps no threads between calls.  Each export holds a CallPool
// for the length of the call: its workers start at the first parallel
// phase that needs them, sleep between phases and are joined when the call
// returns (or unwinds).  Outside a call (the C++ unit tests) a phase starts
// and joins its own workers.  In every phase the calling thread is worker 0
// and takes work itself.  Workers never touch the R interpreter; an
// exception thrown in a worker is carried to the calling thread and
// rethrown there once every worker has left the phase.
#ifndef TAVRIN_FRAME_THREADS_H
#define TAVRIN_FRAME_THREADS_H

#include <cstddef>
#include <functional>

namespace tavrin {

// Threads for this call (read afresh on the main thread at each call):
// TAVRIN_NUM_THREADS capped at the usable CPUs, else the usable CPUs, never
// more than OMP_THREAD_LIMIT.  The first unusable TAVRIN_NUM_THREADS of a
// session raises one warning (host.h), so call it on the main thread only.
int thread_count();

// Smallest share of items (loci) that justifies one more thread.
std::size_t min_share(std::size_t fallback);

// The workers of one call.  Constructed on the calling thread, it serves
// that thread's parallel phases until it is destroyed; pools nest (the
// innermost serves).  Not copyable.
class CallPool {
 public:
  CallPool();
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  struct Impl;

 private:
  Impl* impl_;
  Impl* outer_;
};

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

// An ordered reduction fed by a parallel loop.  [0, n) is cut into pieces
// of `piece` items; produce(worker, begin, end, slot) computes a piece into
// buffer slot `slot` (any worker, any order), and consume(begin, end, slot)
// takes the pieces on the calling thread strictly in increasing order, each
// exactly once, so a sum that consume accumulates keeps its serial order.
// Production runs ahead of consumption by at most ordered_slots(...)
// pieces, which is the number of slots the caller provides.  The calling
// thread consumes and, while the next piece is not ready, produces.
// between() runs on the calling thread after every `stride` consumed items
// (an interrupt check); whatever it throws stops the workers and is
// rethrown once they have left.
std::size_t ordered_slots(int threads, std::size_t n, std::size_t share);
void ordered_pieces(
    int threads, std::size_t n, std::size_t share, std::size_t piece,
    const std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>& produce,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& consume,
    std::size_t stride, const std::function<void()>& between);

}  // namespace tavrin

#endif
