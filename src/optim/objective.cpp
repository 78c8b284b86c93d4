// placeholder
#include "optim/optim.h"

namespace tavrin {
}  // namespace tavrin
