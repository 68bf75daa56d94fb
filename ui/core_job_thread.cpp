/*
 * Holds at most one run: m_busy falls only in ended(), so a body that has already returned still
 * blocks start() until the owner takes its end.
 */
#include "ui/core_job_thread.h"

#include <system_error>
#include <utility>

bool CoreJobThread::start(std::atomic<bool>& cancel, std::function<void()> body)
{
    if (m_busy || !body)
        return false;
    wait();  // a thread whose end was taken may still be returning
    m_cancel = &cancel;
    try {
        m_thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        m_cancel = nullptr;
        return false;
    }
    m_busy = true;
    return true;
}

void CoreJobThread::requestCancel()
{
    // The pointer is null before the first start and after ended(), so a late request does
    // nothing.
    if (m_cancel && m_thread.joinable())
        m_cancel->store(true);
}

void CoreJobThread::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CoreJobThread::stop()
{
    requestCancel();
    wait();
}

void CoreJobThread::ended()
{
    wait();
    m_cancel = nullptr;
    m_busy = false;
}
