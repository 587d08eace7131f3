/*
 * Reads values from the main bundle's information dictionary and derives from the bundle name the
 * folder where the installer keeps its files; without a main bundle the values are none.
 */
#include "installer/shell/bundle_info.h"

#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"

namespace hoist {

std::optional<std::string> bundle_name() {
    const platform::Bundle *bundle = platform::Bundle::main();
    return bundle ? bundle->infoString("CFBundleName") : std::nullopt;
}

std::optional<std::string> bundle_product_version() {
    const platform::Bundle *bundle = platform::Bundle::main();
    return bundle ? bundle->infoString("ProductVersion") : std::nullopt;
}

std::string support_folder() {
    const std::string base = platform::applicationSupportDirectory();
    const std::string folder = base + "/" + bundle_name().value_or("");
    // An existing folder is taken as it is; the private mode goes only to a folder created here.
    if (platform::isDirectory(folder) ||
        platform::createDirectories(folder, platform::kPrivateFolderMode))
        return folder;
    return base;
}

}  // namespace hoist
