#include "hostprogram.h"

#include <cstdio>
#include <iostream>

int main(int argc, char **argv)
{
    // The report goes out line by line as it is made, into a pipe too: a run ended by its watchdog
    // or a signal has still shown everything it did up to there.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return runHostProgram(argc, argv, std::cout, std::cerr);
}
