#pragma once

#include "host/records/hostrecords.h"

// The filter's parameter block, kept with the host under the key 'parM' in two places: the
// descriptor registry (keyed by the plug-in's unique identifier, persistent across calls and runs)
// and the call's scripting descriptor (so a recorded action plays back with its block). The block
// is opaque: read at the start of a start call and stored again, unchanged, at its end. Both
// operations take the registry and action-descriptor suites through the module-wide basic suite
// for their own duration and release them on every path. Host thread only.
//
// A registry entry that holds a block the host could not hand over is not the same as no entry:
// the call goes on without a block, and the entry is left as it is for the next call rather than
// replaced by an empty one.

constexpr uint32_t kParametersKey = hostFourCC("parM");

// What a start call found stored. block is the caller's to dispose of.
struct StoredParameters {
    HostHandle block = nullptr; // the call's block; null: none
    bool registryUnreadable = false; // the registry holds a block that could not be read
};

// The stored block: the played action's text when it has one (it wins over the registry, whose
// handle is then disposed of), else the registry's data item. When the registry's item could not
// be read completely there is no registry block and registryUnreadable says so (a played block
// still comes back). The scripting descriptor of the record is consumed (disposed of and set to
// null).
StoredParameters readParameters(const HostHandleProcs *handleProcs, HostFilterRecord *record);

// How the call's block went into the recorded action.
enum class ParameterRecording {
    Recorded, // the action holds the block (or, without one, no item)
    NotRecording, // the host does not record (no write procedures, no suites)
    Failed, // the host took the action without the block, or gave no recorded descriptor
};

// Stores the block (null: none) in the registry and records it in the scripting descriptor. The
// registry keeps its entry when the block cannot be read, and when the call has no block only
// because the stored one was unreadable.
ParameterRecording writeParameters(const StoredParameters &parameters, const HostHandleProcs *handleProcs,
                                   HostFilterRecord *record);
