/*
 * Acts as a host's suite registry behind two plain function pointers, which carry no object and so
 * find their instance through s_current. offer() and refuse() set what acquireSuite() answers;
 * successful acquires and releases are counted per name and version for the queries to compare.
 * One mutex guards the offers, refusals and counts.
 */
#include "basicsuite.h"

#include "calllog.h"

#include <new>

BasicSuite *BasicSuite::s_current = nullptr;

BasicSuite::BasicSuite(CallLog &log) : m_log(log)
{
    m_suite.acquireSuite = &BasicSuite::acquireSuite;
    m_suite.releaseSuite = &BasicSuite::releaseSuite;
    s_current = this;
}

BasicSuite::~BasicSuite()
{
    // A newer instance may have taken over by now, and its pointer must survive the end of this
    // one.
    if (s_current == this)
        s_current = nullptr;
}

void BasicSuite::offer(const std::string &name, int32_t version, const void *suite)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (suite)
        m_offered[{name, version}] = suite;
    else
        m_offered.erase({name, version});
}

void BasicSuite::refuse(const std::string &name, bool refused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refused)
        m_refused.insert(name);
    else
        m_refused.erase(name);
}

int BasicSuite::acquires(const std::string &name, int32_t version) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_acquires.find({name, version});
    return it == m_acquires.end() ? 0 : it->second;
}

int BasicSuite::releases(const std::string &name, int32_t version) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_releases.find({name, version});
    return it == m_releases.end() ? 0 : it->second;
}

bool BasicSuite::balanced() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_unbalancedReleases)
        return false;
    // Walking the acquired keys is enough: a release without a matching acquire never reaches
    // m_releases as a count and was caught above.
    for (const auto &acquired : m_acquires) {
        auto it = m_releases.find(acquired.first);
        if ((it == m_releases.end() ? 0 : it->second) != acquired.second)
            return false;
    }
    return true;
}

HostErr BasicSuite::acquireSuite(const char *name, int32_t version, const void **suite)
{
    BasicSuite *self = s_current;
    if (!self || !name || !suite)
        return kHostErrGeneric;
    // Logged before the answer is known, so refused and throwing acquires show up too. They leave
    // before the count below, and the caller then finds null in *suite.
    self->m_log.record("basic.acquire", std::string(name) + " " + std::to_string(version));
    *suite = nullptr;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!self->m_throwing.empty() && self->m_throwing == name)
        throw std::bad_alloc();
    if (self->m_refused.count(name))
        return kHostErrMissingSuite;
    auto it = self->m_offered.find({name, version});
    if (it == self->m_offered.end())
        return kHostErrMissingSuite;
    ++self->m_acquires[{name, version}];
    *suite = it->second;
    return kHostNoErr;
}

HostErr BasicSuite::releaseSuite(const char *name, int32_t version)
{
    BasicSuite *self = s_current;
    if (!self || !name)
        return kHostErrGeneric;
    self->m_log.record("basic.release", std::string(name) + " " + std::to_string(version));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    const Key key{name, version};
    const int held = self->m_acquires.count(key) ? self->m_acquires[key] : 0;
    // Both numbers are running totals. After two acquires and two releases, a third release is
    // refused and leaves the total at 2, so only m_unbalancedReleases remembers it.
    if (self->m_releases[key] >= held) {
        ++self->m_unbalancedReleases;
        return kHostErrGeneric;
    }
    ++self->m_releases[key];
    return kHostNoErr;
}
