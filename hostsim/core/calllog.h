#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The stand-in host's record of every host callback the module made: what was called, with which
// arguments (as text), and on which thread. A callback off the host's thread is a violation: real
// host procedures are not known to be thread-safe. Thread-safe itself, so that a violation from a
// worker thread is recorded rather than raced on.
class CallLog {
public:
    struct Entry {
        std::string kind;
        std::string detail;
        std::thread::id thread;
    };

    CallLog() = default;
    CallLog(const CallLog &) = delete;
    CallLog &operator=(const CallLog &) = delete;

    // The thread the host calls the module on; the constructing thread until set.
    void setHostThread(std::thread::id thread);
    std::thread::id hostThread() const;

    void record(const std::string &kind, const std::string &detail = std::string());
    void clear();

    std::vector<Entry> entries() const;
    // Entries whose kind starts with the prefix.
    size_t count(const std::string &kindPrefix) const;
    // Entries made on a thread other than the host's.
    size_t offThreadCalls() const;
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::thread::id m_hostThread = std::this_thread::get_id();
    std::vector<Entry> m_entries;
};
