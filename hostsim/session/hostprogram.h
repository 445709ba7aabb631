#pragma once

#include <ostream>

class Document;
class QString;

// The stand-in host program: parses its command line, builds a document from image files, reads
// the module's property list, loads the module and calls it in a host's order, checks every call
// and saves the document when the filter succeeded. Returns the program's exit code (see the
// --help text). Writes its report to out and its errors to err. Host thread; once per process.
int runHostProgram(int argc, char **argv, std::ostream &out, std::ostream &err);

// Saves every layer of the document as <folder>/NAME.png and its mask as NAME.mask.png, each file
// written atomically (a failed write leaves any earlier file of that name as it was). Names each
// saved file on out; false with a message on err when a folder or file cannot be written.
bool saveDocument(const Document &document, const QString &folder, std::ostream &out, std::ostream &err);

enum HostProgramExit {
    kExitOk = 0,
    kExitUsage = 1,
    kExitModule = 2, // the module cannot be read, checked or loaded
    kExitViolation = 3, // a call broke a host's rule (suites, memory, threads, window)
    kExitExpectation = 4, // the result was not the one expected, or the filter is disabled
    kExitFiles = 5, // an input file cannot be read or an output file written
    kExitReplay = 6, // the replay script failed or did not play to its end
    kExitTimeout = 124, // the run took longer than --timeout
};
