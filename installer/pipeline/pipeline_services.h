#pragma once
// The outside world of the install pipeline: the seams of AppServices it uses, each resolved
// to the real service when a test has not put another one in its place. (Tools run through
// platform::taskRunner(), the seam the carousel shares.)

#include <string>

#include "installer/shell/app_services.h"

namespace platform {
class AdminCommand;
}  // namespace platform

namespace hoist {

class RandomSource;

platform::AdminCommand &adminCommandOf(const AppServices &services);
RandomSource &editionRandomOf(const AppServices &services);
// Whether the user may write into the folder (the privilege choice of the installation).
bool folderIsWritable(const AppServices &services, const std::string &path);

}  // namespace hoist
