// The one place where errno values become statuses.
#include "base/status.h"

#include <cerrno>
#include <cstring>

Status PosixError(const std::string& context, int error)
{
    std::string message = context + ": " + std::strerror(error);
    switch (error) {
    // The system's words for these do not say plainly what the user has to do.
    case ENOSPC:
        return Status::IoError(context + ": the disk is full (" + std::strerror(error) + ")");
    case EDQUOT:
        return Status::IoError(context + ": the disk is full for this user (" + std::strerror(error) + ")");
    case ENOENT:
    case ENOTDIR:
        return Status::NotFound(std::move(message));
    case ENOMEM:
        return Status::TooLarge(std::move(message));
    default:
        return Status::IoError(std::move(message));
    }
}
