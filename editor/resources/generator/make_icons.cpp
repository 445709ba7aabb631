// Writes the editor's compiled-in pictures (PNG, 8-bit RGBA) into a folder.
//   corvane-make-icons [--out DIR]
// See editor/resources/README.md.
#include "iconglyphs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char **argv)
{
    // The parser's process() call needs a living application object, from which it takes the
    // arguments.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws the editor's icons and writes them as PNG files."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder to write into."),
                                       QStringLiteral("dir"), QStringLiteral("editor/resources"));
    parser.addOption(outOption);
    // Handles --help and unknown options by ending the program here, so no folder is created in
    // those cases.
    parser.process(app);

    const QDir dir(parser.value(outOption));
    // The path "." makes the folder itself along with missing parents; a folder that already
    // exists counts as success.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "corvane-make-icons: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }
    for (const iconglyphs::IconSpec &spec : iconglyphs::iconTable()) {
        const QString path = dir.filePath(QString::fromLatin1(spec.name) + QStringLiteral(".png"));
        QImageWriter writer(path, "png");
        // The first failure ends the run with exit code 1. Pictures written earlier in the loop
        // stay on disk, so a failed run can leave a partial set.
        if (!writer.write(iconglyphs::drawIcon(spec))) {
            std::fprintf(stderr, "corvane-make-icons: cannot write %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            return 1;
        }
    }
    std::printf("wrote %zu pictures to %s\n", iconglyphs::iconTable().size(), qPrintable(dir.path()));
    return 0;
}
