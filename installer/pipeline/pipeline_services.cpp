#include "installer/pipeline/pipeline_services.h"

#include <unistd.h>

#include "installer/pipeline/edition_split.h"
#include "platform/core/admin_command.h"

namespace hoist {

platform::AdminCommand &adminCommandOf(const AppServices &services) {
    static platform::SystemAdminCommand system;
    return services.adminCommand ? *services.adminCommand : system;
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
