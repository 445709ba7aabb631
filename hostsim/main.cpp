/*
 * Hands the arguments and standard streams to runHostProgram and exits with its result.
 */
#include "hostprogram.h"

#include <iostream>

int main(int argc, char **argv) { return runHostProgram(argc, argv, std::cout, std::cerr); }
