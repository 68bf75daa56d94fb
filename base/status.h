// Status: the outcome of an operation of the core, as a code and a message, for callers
// that must decide (retry, skip, exit code) or tell the user (a message box, the command
// line). The core throws nothing. A call that can fail returns bool (true on success)
// and, on failure, puts the reason in an optional `Status* status` out-parameter;
// results of other types come back by value only from calls that cannot fail. A Status
// is returned by value only where it is the product itself (a failure worded for the
// user), and kept as data where an outcome is stored.
#pragma once

#include <string>
#include <utility>

enum class StatusCode {
    kOk,
    kNotFound,  // the file or the thing asked for does not exist
    kCorrupt,  // the data exists but is damaged or not what its name says
    kNotSupported,  // a type, layout or request this program does not handle
    kIoError,  // reading, writing, creating or deleting failed
    kCancelled,  // the user stopped the operation
    kTooLarge,  // the data would not fit in the memory or limits allowed
    kInvalidArgument,  // the caller asked for something impossible (a divisor out of range)
    kNotReady,  // the data is still being prepared in the background: ask again later
};

class [[nodiscard]] Status {
public:
    Status() = default;

    static Status Ok() { return Status(); }
    static Status NotFound(std::string message) { return Status(StatusCode::kNotFound, std::move(message)); }
    static Status Corrupt(std::string message) { return Status(StatusCode::kCorrupt, std::move(message)); }
    static Status NotSupported(std::string message) { return Status(StatusCode::kNotSupported, std::move(message)); }
    static Status IoError(std::string message) { return Status(StatusCode::kIoError, std::move(message)); }
    static Status Cancelled(std::string message) { return Status(StatusCode::kCancelled, std::move(message)); }
    static Status TooLarge(std::string message) { return Status(StatusCode::kTooLarge, std::move(message)); }
    static Status InvalidArgument(std::string message)
    {
        return Status(StatusCode::kInvalidArgument, std::move(message));
    }
    static Status Error(StatusCode code, std::string message) { return Status(code, std::move(message)); }

    bool ok() const { return m_code == StatusCode::kOk; }
    StatusCode code() const { return m_code; }
    const std::string& message() const { return m_message; }

    bool isNotFound() const { return m_code == StatusCode::kNotFound; }
    bool isCorrupt() const { return m_code == StatusCode::kCorrupt; }
    bool isNotSupported() const { return m_code == StatusCode::kNotSupported; }
    bool isIoError() const { return m_code == StatusCode::kIoError; }
    bool isCancelled() const { return m_code == StatusCode::kCancelled; }
    bool isNotReady() const { return m_code == StatusCode::kNotReady; }
    bool isTooLarge() const { return m_code == StatusCode::kTooLarge; }
    bool isInvalidArgument() const { return m_code == StatusCode::kInvalidArgument; }

    /// Records a failure unless one is already recorded: the first reason wins.
    void fail(StatusCode code, std::string message)
    {
        if (ok()) {
            m_code = code == StatusCode::kOk ? StatusCode::kCorrupt : code;
            m_message = std::move(message);
        }
    }
    /// Records `other` unless a failure is already recorded.
    void update(const Status& other)
    {
        if (ok() && !other.ok())
            *this = other;
    }

private:
    Status(StatusCode code, std::string message) : m_code(code), m_message(std::move(message)) {}

    StatusCode m_code = StatusCode::kOk;
    std::string m_message;
};

/// Records a failure into an optional Status.
inline void Fail(Status* status, StatusCode code, std::string message)
{
    if (status)
        status->fail(code, std::move(message));
}

/// Records `other` into an optional Status unless it already holds a failure.
inline void Fail(Status* status, const Status& other)
{
    if (status)
        status->update(other);
}

/// The status for a failed system call: `context` followed by ": " and the system's text
/// for `error` (an errno value). ENOENT and ENOTDIR give kNotFound, ENOMEM kTooLarge,
/// everything else (a full disk, a refused permission) kIoError; a full disk (ENOSPC,
/// EDQUOT) is said in so many words: "the disk is full".
Status PosixError(const std::string& context, int error);
