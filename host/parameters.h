#pragma once

#include "host/records/hostrecords.h"

// The filter's parameter block, kept with the host under the key 'parM' in two places: the
// descriptor registry (keyed by the plug-in's unique identifier, persistent across calls and runs)
// and the call's scripting descriptor (so a recorded action plays back with its block). The block
// is opaque: read at the start of a start call and stored again, unchanged, at its end. Both
// operations take the registry and action-descriptor suites through the module-wide basic suite
// for their own duration and release them on every path. Errors of the host calls end the step
// concerned without a report. Host thread only.

constexpr uint32_t kParametersKey = hostFourCC("parM");

// The stored block: the played action's text when it has one (it wins over the registry, whose
// handle is then disposed of), else the registry's data item; null when neither holds one, or
// when the registry's item could not be read completely. The caller disposes of the handle.
// The scripting descriptor of the record is consumed (disposed of and set to null).
HostHandle readParameters(const HostHandleProcs *handleProcs, HostFilterRecord *record);

// Stores the block (null: none) in the registry and records it in the scripting descriptor. A
// block that cannot be read leaves the registry's entry as it was, rather than replacing it with
// an empty one.
void writeParameters(HostHandle block, const HostHandleProcs *handleProcs, HostFilterRecord *record);
