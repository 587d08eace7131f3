// hoist-install-helper: the installation steps that need administrator rights, as one
// process started once per installation with an argument vector (see install_helper.h).

#include <cstdio>
#include <string>
#include <vector>

#include "installer/pipeline/install_helper.h"

int main(int argc, char **argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    hoist::InstallHelperRequest request;
    std::string message;
    int status = hoist::kHelperUsage;
    if (hoist::parse_install_helper_arguments(arguments, &request, &message))
        status = hoist::run_install_helper(request, &message);
    if (!message.empty())
        std::printf("%s\n", message.c_str());
    return status;
}
