#pragma once
// The archive a run verified, held open: the installation unpacks from this descriptor, so a
// file put in its place on disk after the check is never the one unpacked. Shared between the
// run that made it and the installation that uses it; immutable once made.

#include <string>

#include "installer/pipeline/file_digest.h"
#include "platform/core/unique_fd.h"

namespace hoist {

class VerifiedArchive {
  public:
    VerifiedArchive(int fd, FileDigests digests) : fd_(fd), digests_(std::move(digests)) {}

    int fd() const { return fd_.get(); }
    const FileDigests &digests() const { return digests_; }
    // The signed statement file that was accepted for it; empty without a signed release.
    const std::string &statementFile() const { return statementFile_; }
    void setStatementFile(std::string body) { statementFile_ = std::move(body); }

  private:
    platform::UniqueFd fd_;
    FileDigests digests_;
    std::string statementFile_;
};

}  // namespace hoist
