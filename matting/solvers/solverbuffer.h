#pragma once

#include "services/memorymanager.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// A growable array of plain values whose block comes from the MemoryManager: the solvers' large
// per-solve buffers (index maps, unknown lists, data terms, vectors). It keeps its block between
// solves and grows it only when a solve needs more, so a sequence of similar requests allocates
// once. Owned by one solver and used on the thread that runs its solves.
template <class T>
class SolverBuffer {
    static_assert(std::is_trivially_copyable<T>::value, "SolverBuffer holds plain values");

public:
    explicit SolverBuffer(MemoryManager *memory = nullptr) : m_memory(memory) {}
    ~SolverBuffer() { release(); }

    SolverBuffer(const SolverBuffer &) = delete;
    SolverBuffer &operator=(const SolverBuffer &) = delete;

    void setMemory(MemoryManager *memory)
    {
        release();
        m_memory = memory;
    }

    // n entries; entries kept up to the old size, new ones undefined.
    void resize(size_t n)
    {
        if (n > m_capacity)
            grow(n);
        m_size = n;
    }
    // n entries, all equal to value.
    void assign(size_t n, const T &value)
    {
        resize(n);
        for (size_t i = 0; i < n; ++i)
            m_data[i] = value;
    }
    void clear() { m_size = 0; }
    // Returns the block to the memory manager.
    void release()
    {
        if (m_data)
            m_memory->free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T *data() { return m_data; }
    const T *data() const { return m_data; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }

private:
    void grow(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        size_t capacity = m_capacity + m_capacity / 2;
        if (capacity < n)
            capacity = n;
        if (capacity > size_t(-1) / sizeof(T))
            capacity = n;
        T *block = static_cast<T *>(m_memory->allocate(capacity * sizeof(T)));
        if (m_size)
            std::memcpy(static_cast<void *>(block), m_data, m_size * sizeof(T));
        if (m_data)
            m_memory->free(m_data);
        m_data = block;
        m_capacity = capacity;
    }

    MemoryManager *m_memory = nullptr;
    T *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// One block from the MemoryManager for the length of a scope.
class ScratchBlock {
public:
    ScratchBlock(MemoryManager *memory, size_t bytes) : m_memory(memory), m_block(memory->allocate(bytes)) {}
    ~ScratchBlock() { m_memory->free(m_block); }
    ScratchBlock(const ScratchBlock &) = delete;
    ScratchBlock &operator=(const ScratchBlock &) = delete;

    template <class T>
    T *as() const
    {
        return static_cast<T *>(m_block);
    }

private:
    MemoryManager *m_memory;
    void *m_block;
};
