// The one place where errno values become statuses.
#include "base/status.h"

#include <cerrno>
#include <cstring>

Status PosixError(const std::string& context, int error)
{
    std::string message = context + ": " + std::strerror(error);
    switch (error) {
    case ENOENT:
    // ENOTDIR means a part of the path used as a folder is not one, so nothing can exist below it:
    // not found too.
    case ENOTDIR:
        return Status::NotFound(std::move(message));
    case ENOMEM:
        return Status::TooLarge(std::move(message));
    default:
        return Status::IoError(std::move(message));
    }
}
