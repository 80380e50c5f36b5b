// A writer's claim on a destination name on the real operating system: an
// exclusive lock on the hidden claim file beside the destination
// (platform/hidden_files.h), which the claim removes when it ends.
#pragma once

#include <string>

#include "platform/platform.h"

namespace Norvik::Platform {

class PosixNameClaim final : public NameClaim {
public:
    // The claim of the destination `path` (UTF-8; a symbolic link is
    // followed). Null with `heldElsewhere` when another claim holds it.
    static NameClaimPtr take(const std::string& path, bool& heldElsewhere);
    ~PosixNameClaim() override;
    PosixNameClaim(const PosixNameClaim&) = delete;
    PosixNameClaim& operator=(const PosixNameClaim&) = delete;

private:
    PosixNameClaim(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}

    int descriptor_;
    std::string path_;  // the claim file
};

}  // namespace Norvik::Platform
