#pragma once

#include "host/records/hostrecords.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class CallLog;

// The stand-in host's basic suite: hands out the suites it offers by exact name and version (a
// wrong version is refused), counts every acquire and release per (name, version), and refuses any
// suite it is told to. One instance at a time is the one the procedures reach (the latest
// constructed). Every call is logged with its thread.
class BasicSuite {
public:
    explicit BasicSuite(CallLog &log);
    ~BasicSuite();
    BasicSuite(const BasicSuite &) = delete;
    BasicSuite &operator=(const BasicSuite &) = delete;

    const HostBasicSuite *suite() const { return &m_suite; }

    // Offers a suite under its name and version; null withdraws it.
    void offer(const std::string &name, int32_t version, const void *suite);
    // Refuses every acquire of the name (any version) until allowed again.
    void refuse(const std::string &name, bool refused = true);
    // Acquiring the name throws std::bad_alloc, as a host written in C++ may when it runs out of
    // memory handing a suite out: the module must turn it into an error code.
    void throwOnAcquire(const std::string &name) { m_throwing = name; }

    int acquires(const std::string &name, int32_t version) const;
    int releases(const std::string &name, int32_t version) const;
    // Every suite released as often as it was acquired, and no release of a suite not held.
    bool balanced() const;

private:
    using Key = std::pair<std::string, int32_t>;
    static HostErr acquireSuite(const char *name, int32_t version, const void **suite);
    static HostErr releaseSuite(const char *name, int32_t version);

    static BasicSuite *s_current;
    CallLog &m_log;
    HostBasicSuite m_suite{};
    mutable std::mutex m_mutex;
    std::map<Key, const void *> m_offered;
    std::set<std::string> m_refused;
    std::string m_throwing;
    std::map<Key, int> m_acquires;
    std::map<Key, int> m_releases;
    int m_unbalancedReleases = 0;
};
