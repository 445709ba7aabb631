/*
 * Keeps the registered manager and the shared byte count, and hands free heap memory back.
 */
#include "memorymanager.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

std::atomic<int64_t> MemoryManager::currentBytes{0};
MemoryManager *MemoryManager::s_instance = nullptr;

MemoryManager::MemoryManager() { s_instance = this; }

MemoryManager::~MemoryManager() { s_instance = nullptr; }

MemoryManager *MemoryManager::instance() { return s_instance; }

void MemoryManager::releaseFreeMemory()
{
#if defined(__GLIBC__)
    // With other C libraries the function does nothing.
    malloc_trim(0);
#endif
}
