#pragma once

#include <atomic>
#include <chrono>
#include <ctime>

// Times the steps of a solve one after the other, for the solvers' reports: the wall time of each
// step and the processor time the whole process spent in it, its pool threads' work and their
// waits for the next loop included. The processor clock is std::clock unless a benchmark installs
// a finer one (the process clock may leave out up to a scheduler tick of each thread that is
// running elsewhere, a lot against a step of a few milliseconds on many threads).
class StepTimer {
public:
    using ProcessorClock = double (*)(); // milliseconds of processor time of the whole process

    StepTimer() : m_wall(std::chrono::steady_clock::now()), m_cpu(processorMs()) {}

    // The step since the last lap (or construction), in milliseconds: wall time returned, processor
    // time in *cpuMs.
    double lap(double *cpuMs)
    {
        const std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
        const double cpu = processorMs();
        const double ms = std::chrono::duration<double, std::milli>(wall - m_wall).count();
        *cpuMs = cpu - m_cpu;
        m_wall = wall;
        m_cpu = cpu;
        return ms;
    }

    // Installs the processor clock of every timer (null: std::clock again).
    static void setProcessorClock(ProcessorClock clock) { installed().store(clock, std::memory_order_release); }

private:
    static std::atomic<ProcessorClock> &installed()
    {
        static std::atomic<ProcessorClock> clock{nullptr};
        return clock;
    }
    static double processorMs()
    {
        if (const ProcessorClock clock = installed().load(std::memory_order_acquire))
            return clock();
        return double(std::clock()) * 1000.0 / double(CLOCKS_PER_SEC);
    }

    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
};
