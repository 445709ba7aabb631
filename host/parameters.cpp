/*
 * Carries one parameter block between the host and a run: reading takes it from the registry and
 * lets a block in the scripting descriptor replace it, writing offers it to both places. Either
 * direction needs gBasicSuite set and a full set of handle procedures, and acquires its suites
 * anew. The block that a read returns belongs to the caller, who passes it to the write and
 * disposes of it afterwards.
 */
#include "parameters.h"

#include "pscontext.h"
#include "suiteguard.h"

namespace {

struct ParameterSuites {
    ParameterSuites()
        : registryGuard(gBasicSuite, HOST_REGISTRY_SUITE, kHostRegistrySuiteVersion),
          descriptorGuard(gBasicSuite, HOST_ACTION_DESCRIPTOR_SUITE, kHostActionDescriptorSuiteVersion)
    {
        registry = static_cast<const HostRegistrySuite1 *>(registryGuard.acquire());
        if (registry)
            descriptors = static_cast<const HostActionDescriptorSuite2 *>(descriptorGuard.acquire());
    }
    bool usable() const { return registry && descriptors; }

    SuiteGuard registryGuard;
    SuiteGuard descriptorGuard;
    const HostRegistrySuite1 *registry = nullptr;
    const HostActionDescriptorSuite2 *descriptors = nullptr;
};

bool handleProcsUsable(const HostHandleProcs *procs)
{
    // All five are required up front, so the code below calls them without further checks.
    return procs && procs->newHandle && procs->dispose && procs->getSize && procs->lock && procs->unlock;
}

// The registry's block. A handle whose contents could not be filled is disposed of: its bytes are
// the host's uninitialised memory and must never pass for the block. An entry without the item is
// nothing stored; an entry (or a registry) that could not be read is unreadable.
StoredParameters readRegistryBlock(const ParameterSuites &suites, const HostHandleProcs *handles)
{
    StoredParameters stored;
    HostActionDescriptor descriptor = nullptr;
    if (suites.registry->getDescriptor(pluginInfo()->uniqueId, &descriptor) != kHostNoErr) {
        // The flag makes writeParameters leave the entry alone when it has no block to put there.
        stored.registryUnreadable = true;
        return stored;
    }
    if (!descriptor)
        return stored;
    int32_t length = 0;
    if (suites.descriptors->getDataLength(descriptor, kParametersKey, &length) == kHostNoErr && length >= 1) {
        bool filled = false;
        HostHandle block = handles->newHandle(length);
        if (block) {
            if (auto *bytes = static_cast<uint8_t *>(handles->lock(block, 0))) {
                // The length check above guarantees that this byte exists.
                bytes[0] = 0;
                filled = suites.descriptors->getData(descriptor, kParametersKey, bytes) == kHostNoErr;
                handles->unlock(block);
            }
            if (!filled)
                handles->dispose(block);
        }
        // A failed allocation, lock or copy all end in the else branch: something is stored, so
        // the entry must not pass for an empty one.
        if (filled)
            stored.block = block;
        else
            stored.registryUnreadable = true;
    }
    suites.descriptors->free(descriptor);
    return stored;
}

} // namespace

StoredParameters readParameters(const HostHandleProcs *handles, HostFilterRecord *record)
{
    if (!gBasicSuite || !handleProcsUsable(handles))
        return {};
    ParameterSuites suites;
    if (!suites.usable())
        return {};

    StoredParameters stored = readRegistryBlock(suites, handles);

    HostDescriptorParameters *scripting = record ? record->descriptorParameters : nullptr;
    if (scripting && scripting->readProcs && scripting->descriptor) {
        const HostReadDescriptorProcs *procs = scripting->readProcs;
        const uint32_t keys[] = {kParametersKey, 0};
        if (HostReadToken token = procs->open(scripting->descriptor, keys)) {
            uint32_t key = 0, type = 0;
            int32_t flags = 0;
            while (procs->getKey(token, &key, &type, &flags)) {
                if (key != kParametersKey)
                    continue;
                HostHandle text = nullptr;
                if (procs->getText(token, &text) == kHostNoErr && text) {
                    // The scripting block wins over the registry's, and a repeated key over the
                    // earlier one. Disposing of the old handle first keeps just one owned at a
                    // time.
                    if (stored.block)
                        handles->dispose(stored.block);
                    stored.block = text;
                }
            }
            procs->close(token);
            handles->dispose(scripting->descriptor);
            // Cleared because the handle is gone; writeParameters disposes of whatever it still
            // finds here.
            scripting->descriptor = nullptr;
        }
    }
    return stored;
}

// The outcome describes the scripting record alone; the registry part has no say in it.
// NotRecording is no error to the caller, while Failed turns a successful run into one.
ParameterRecording writeParameters(const StoredParameters &parameters, const HostHandleProcs *handles,
                                   HostFilterRecord *record)
{
    if (!gBasicSuite || !handleProcsUsable(handles))
        return ParameterRecording::NotRecording;
    ParameterSuites suites;
    if (!suites.usable())
        return ParameterRecording::NotRecording;

    const HostHandle block = parameters.block;
    // Without a block only because the stored one could not be read, the entry stays for the next
    // call: registering would replace it with an empty one.
    HostActionDescriptor descriptor = nullptr;
    if ((block || !parameters.registryUnreadable) && suites.descriptors->make(&descriptor) == kHostNoErr
        && descriptor) {
        // With a block, this holds only after both the lock and putData succeed; without one, the
        // descriptor lacking the key is already what should be registered.
        bool complete = true;
        if (block) {
            complete = false;
            const int32_t length = handles->getSize(block);
            if (const void *bytes = handles->lock(block, 0)) {
                complete = suites.descriptors->putData(descriptor, kParametersKey, length, bytes) == kHostNoErr;
                handles->unlock(block);
            }
        } else {
            suites.descriptors->erase(descriptor, kParametersKey);
        }
        // Registering a descriptor without the block would erase the stored one.
        if (complete)
            suites.registry->registerDescriptor(pluginInfo()->uniqueId, descriptor, 1);
        suites.descriptors->free(descriptor);
    }

    HostDescriptorParameters *scripting = record ? record->descriptorParameters : nullptr;
    if (!scripting || !scripting->writeProcs)
        return ParameterRecording::NotRecording;
    const HostWriteDescriptorProcs *procs = scripting->writeProcs;
    HostWriteToken token = procs->open();
    if (!token)
        return ParameterRecording::Failed;
    // The host copies the text when it is put; a failure there leaves the action without it.
    bool complete = !block || procs->putText(token, kParametersKey, block) == kHostNoErr;
    // The old descriptor goes before close stores the new one in the same field, which would
    // otherwise lose the handle.
    if (scripting->descriptor) {
        handles->dispose(scripting->descriptor);
        scripting->descriptor = nullptr;
    }
    // The close call stands first in the chain so that it runs even after a failed putText; with
    // the flag in front, short-circuiting would leave the token open. A close that succeeds but
    // yields no descriptor still counts as Failed.
    complete = procs->close(token, &scripting->descriptor) == kHostNoErr && scripting->descriptor && complete;
    scripting->recordInfo = 0;
    return complete ? ParameterRecording::Recorded : ParameterRecording::Failed;
}
