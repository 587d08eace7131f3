/*
 * Picks the service a caller supplied in AppServices, or else the system's own, which lives in a
 * function-local static so that the returned reference stays valid between calls.
 */
#include "installer/pipeline/pipeline_services.h"

#include <unistd.h>

#include "installer/pipeline/edition_split.h"
#include "platform/core/admin_shell.h"

namespace hoist {

platform::AdminShell &adminShellOf(const AppServices &services) {
    static platform::SystemAdminShell system;
    return services.adminShell ? *services.adminShell : system;
}

RandomSource &editionRandomOf(const AppServices &services) {
    static SystemRandom system;
    return services.editionRandom ? *services.editionRandom : system;
}

bool folderIsWritable(const AppServices &services, const std::string &path) {
    if (services.folderIsWritable) {
        return services.folderIsWritable(path);
    }
    // A folder that does not exist counts as not writable.
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace hoist
