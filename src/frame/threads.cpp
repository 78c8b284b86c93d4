#include "frame/threads.h"

namespace tavrin {

int thread_count() { return 1; }

}  // namespace tavrin
