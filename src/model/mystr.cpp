// placeholder
#include "model/mystr.h"

namespace tavrin {
}  // namespace tavrin
