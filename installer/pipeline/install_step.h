#pragma once
// What installDmg's worker hands back to the main thread.

#include <cstdint>

namespace hoist {

struct InstallOutcome {
    int32_t code = 0;      // 0: installed (and launched, when it could be), else an InstallResult
    bool stopped = false;  // the worker stopped early because the user quit
};

}  // namespace hoist
