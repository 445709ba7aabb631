#pragma once

#include "hostprogram.h"

#include <stdexcept>
#include <string>

// What ends the stand-in host program before its run is done: a message for standard error and
// the exit code it ends with. Thrown from the command line's parser, the run's guard and the run
// itself; runHostProgram catches it. Bad arguments are kExitUsage, a file that cannot be read or
// written is kExitFiles.
class HostProgramError : public std::runtime_error {
public:
    HostProgramError(HostProgramExit exit, const std::string &message) : std::runtime_error(message), m_exit(exit) {}

    HostProgramExit exit() const { return m_exit; }

private:
    HostProgramExit m_exit;
};

inline HostProgramError usageError(const std::string &message) { return HostProgramError(kExitUsage, message); }
inline HostProgramError fileError(const std::string &message) { return HostProgramError(kExitFiles, message); }
