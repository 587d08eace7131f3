#pragma once
// The one failure type of hoist-publish: a message that names the file and, where there is
// one, the field at fault. The command's entry point prints it and exits non-zero.

#include <stdexcept>
#include <string>

namespace hoist::publish {

class PublishError : public std::runtime_error {
  public:
    explicit PublishError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace hoist::publish
