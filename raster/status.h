// Status: the reason an operation of the core failed, for callers that must tell
// the user (a message box, the command line). The core throws nothing; functions
// keep the return values their callers judge by and fill a Status on the side.
#pragma once

#include <string>
#include <utility>

class Status {
public:
    Status() = default;

    static Status Ok() { return Status(); }
    static Status Error(std::string message) { return Status(std::move(message)); }

    bool ok() const { return !m_failed; }
    const std::string& message() const { return m_message; }

    /// Records a failure unless one is already recorded: the first reason wins.
    void fail(std::string message)
    {
        if (!m_failed) {
            m_failed = true;
            m_message = std::move(message);
        }
    }

private:
    explicit Status(std::string message) : m_failed(true), m_message(std::move(message)) {}

    bool m_failed = false;
    std::string m_message;
};

/// Records a failure into an optional Status.
inline void Fail(Status* status, std::string message)
{
    if (status)
        status->fail(std::move(message));
}
