#pragma once

#include "services/globals.h"

#include <memory>

struct PSContext;
class PSDisplayServices;

// The globals of a host call: the help context from the plug-in record and colour-managed display
// conversion through the host (made on the first request). Lives on the application run's stack
// for one call; GUI (host) thread only.
class PSGlobals : public Globals {
public:
    explicit PSGlobals(PSContext *context);
    ~PSGlobals() override;

    QString dataPath(const QString &name) const override;
    DisplayServices *displayServices() override;
    // The internal name followed by the version, a two-part version ending in ".0" shortened to
    // its first part: "corvane1" for version 1.0.
    QString helpContext() const override;

private:
    PSContext *context;
    std::unique_ptr<PSDisplayServices> m_displayServices;
};
