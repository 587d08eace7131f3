// Operations of the controller whose subsystems are not built yet. Each one logs that it is
// missing and does the least harmful thing; the subsystem that builds an operation removes
// its placeholder here.

#include "installer/shell/app_delegate.h"

namespace hoist {}  // namespace hoist
