#pragma once

// Running a program the way a user's shell does, for the tests that start the stand-in host as a
// process of its own: a word quoted for the shell, and a command line's exit code and output.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace shell {

// s as one shell word, whatever it holds.
inline std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Run {
    int exit = -1; // 128 + the signal when one ended it; -1 when it could not be started
    std::string out; // standard output with standard error folded in
};

inline Run run(const std::string &command)
{
    Run result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return result;
}

} // namespace shell
