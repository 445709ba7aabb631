/*
 * Keeps a list of host calls in the order they were recorded, under one mutex that every method
 * takes, and answers the queries by scanning or copying it.
 */
#include "calllog.h"

void CallLog::setHostThread(std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostThread = thread;
}

std::thread::id CallLog::hostThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostThread;
}

void CallLog::record(const std::string &kind, const std::string &detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread is the one running record(), so the call must be logged where it happens, not
    // passed on to another thread.
    m_entries.push_back({kind, detail, std::this_thread::get_id()});
}

void CallLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::vector<CallLog::Entry> CallLog::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

size_t CallLog::count(const std::string &kindPrefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    // The prefix "ports." counts both "ports.write" and "ports.readLevel"; a kind shorter than the
    // prefix does not match.
    for (const Entry &e : m_entries)
        if (e.kind.compare(0, kindPrefix.size(), kindPrefix) == 0)
            ++n;
    return n;
}

size_t CallLog::offThreadCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    // Compared with the host thread as set now, so a later setHostThread() also changes the
    // verdict on older entries.
    for (const Entry &e : m_entries)
        if (e.thread != m_hostThread)
            ++n;
    return n;
}

size_t CallLog::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
