#pragma once

#include <chrono>
#include <ctime>

// Times the steps of a solve one after the other, for the solvers' reports: the wall time of each
// step and the processor time the whole process spent in it (std::clock counts every thread, so a
// step's figure includes its pool threads' work and their waits for the next loop).
class StepTimer {
public:
    StepTimer() : m_wall(std::chrono::steady_clock::now()), m_cpu(std::clock()) {}

    // The step since the last lap (or construction), in milliseconds: wall time returned, processor
    // time in *cpuMs.
    double lap(double *cpuMs)
    {
        const std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
        const std::clock_t cpu = std::clock();
        const double ms = std::chrono::duration<double, std::milli>(wall - m_wall).count();
        *cpuMs = double(cpu - m_cpu) * 1000.0 / double(CLOCKS_PER_SEC);
        m_wall = wall;
        m_cpu = cpu;
        return ms;
    }

private:
    std::chrono::steady_clock::time_point m_wall;
    std::clock_t m_cpu;
};
