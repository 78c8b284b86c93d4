// Thread count and parallel loops over loci.
#ifndef TAVRIN_FRAME_THREADS_H
#define TAVRIN_FRAME_THREADS_H

namespace tavrin {

// Threads for this call: TAVRIN_NUM_THREADS when it holds an integer >= 1,
// else the CPUs of the process's affinity mask; capped by OMP_THREAD_LIMIT.
int thread_count();

}  // namespace tavrin

#endif
