#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <string>

// Parses a benchmark's command line with parse, not process (process ends the program on a bad
// option without unwinding): false once the help text is printed, the program then ending with 0;
// a bad option or a stray argument goes to `fail` with what is wrong.
template <class Fail>
bool parseCommandLine(QCommandLineParser &parser, const QCommandLineOption &help, Fail fail)
{
    if (!parser.parse(QCoreApplication::arguments()))
        fail(parser.errorText().toStdString() + " (see --help)");
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return false;
    }
    if (!parser.positionalArguments().isEmpty())
        fail("unexpected argument " + parser.positionalArguments().front().toStdString() + " (see --help)");
    return true;
}
