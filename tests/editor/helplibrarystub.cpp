// A stand-in for the optional help library, built by the tests and placed where the help system
// looks for it. It appends a line for every call to the file that the environment variable
// CORVANE_HELP_STUB_LOG names (the library may be unloaded before the test reads the record).
// Built twice: once with all four entry points, once (CORVANE_STUB_WITHOUT_DISPLAY) without the
// topic display.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
void record(const std::string &line)
{
    const char *path = std::getenv("CORVANE_HELP_STUB_LOG");
    if (!path)
        return;
    if (FILE *file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) int WWHelp_Startup(const char *url)
{
    record(std::string("startup ") + url);
    return 0;
}

__attribute__((visibility("default"))) int WWHelp_Shutdown()
{
    record("shutdown");
    return 0;
}

#ifndef CORVANE_STUB_WITHOUT_DISPLAY
__attribute__((visibility("default"))) int WWHelp_DisplayHelp(const char *context, const char *topic)
{
    record(std::string("display ") + context + " " + topic);
    return 0;
}
#endif

__attribute__((visibility("default"))) int WWHelp_DisplayHelpContents()
{
    record("contents");
    return 0;
}
}
