/*
 * Pairs an acquireSuite call the host accepted with one releaseSuite call for the same name and
 * version; m_acquired carries that fact from acquire() to the destructor.
 */
#include "suiteguard.h"

SuiteGuard::SuiteGuard(const HostBasicSuite *basic, const char *name, int32_t version)
    : m_basic(basic), m_name(name), m_version(version)
{
}

SuiteGuard::~SuiteGuard()
{
    if (m_acquired && m_basic && m_basic->releaseSuite)
        m_basic->releaseSuite(m_name, m_version);
}

const void *SuiteGuard::acquire(HostErr *error)
{
    if (m_acquired) {
        if (error)
            *error = kHostNoErr;
        return m_suite;
    }
    // Stays the answer when the basic suite or its acquireSuite entry is null.
    HostErr err = kHostErrMissingSuite;
    if (m_basic && m_basic->acquireSuite) {
        const void *suite = nullptr;
        err = m_basic->acquireSuite(m_name, m_version, &suite);
        // A refusal leaves m_acquired false, so the next acquire() asks the host again.
        if (err == kHostNoErr && suite) {
            m_acquired = true;
            m_suite = suite;
        } else if (err == kHostNoErr) {
            // Success without a suite: held all the same, so it is released, but unusable.
            m_acquired = true;
            err = kHostErrMissingSuite;
        }
    }
    if (error)
        *error = err;
    return m_suite;
}
