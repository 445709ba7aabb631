#include "managermemoryhandler.h"

#include "memorymanager.h"

#include <new>

void *ManagerMemoryHandler::allocate(size_t bytes)
{
    MemoryManager *manager = MemoryManager::instance();
    if (!manager)
        throw std::bad_alloc();
    return manager->allocate(bytes);
}

void ManagerMemoryHandler::free(void *block)
{
    // A block can only exist while a manager does; a missing manager here means the block was
    // already given up with it.
    if (MemoryManager *manager = MemoryManager::instance())
        manager->free(block);
}

kv::MemoryHandler *kv::memoryHandler()
{
    static ManagerMemoryHandler *handler = new ManagerMemoryHandler; // never destroyed
    return handler;
}
