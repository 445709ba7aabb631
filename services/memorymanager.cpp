#include "memorymanager.h"

std::atomic<int64_t> MemoryManager::currentBytes{0};
MemoryManager *MemoryManager::s_instance = nullptr;

MemoryManager::MemoryManager() { s_instance = this; }

MemoryManager::~MemoryManager() { s_instance = nullptr; }

MemoryManager *MemoryManager::instance() { return s_instance; }
