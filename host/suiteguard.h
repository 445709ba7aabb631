#pragma once

#include "host/records/hostrecords.h"

// Holds one host suite for a scope: acquire() takes it through the basic suite, and the guard
// releases it when it goes out of scope, on every path, exceptions included. A suite that was not
// acquired is not released. Host thread only.
class SuiteGuard {
public:
    SuiteGuard(const HostBasicSuite *basic, const char *name, int32_t version);
    ~SuiteGuard();
    SuiteGuard(const SuiteGuard &) = delete;
    SuiteGuard &operator=(const SuiteGuard &) = delete;

    // The suite, or null with the host's error (kHostErrMissingSuite without a basic suite).
    const void *acquire(HostErr *error = nullptr);
    const void *suite() const { return m_suite; }

private:
    const HostBasicSuite *m_basic;
    const char *m_name;
    int32_t m_version;
    const void *m_suite = nullptr;
    bool m_acquired = false;
};
