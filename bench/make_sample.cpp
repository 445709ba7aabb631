// Writes the bundled sample: a synthetic 800 x 600 matting problem with its trimap and true alpha.
//   corvane-make-sample [--depth 8|16] [--out DIR] [--seed N] [--size WxH] [--band R]
// --size and --band change the picture's size (800x600) and the half width of its unknown band
// (12), for larger problems in files (4000x3000 with --band 110 leaves about 4.5 million pixels
// unknown).
// 8-bit: sample.png, sample_trimap.png, sample_alpha.png; 16-bit: the same names with "_16".
// The trimap file is 0 background, 128 unknown, 255 foreground.
#include "services/heapmemorymanager.h"
#include "synthetic/syntheticcomposite.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the synthetic sample image, its trimap and its true alpha."));
    parser.addHelpOption();
    const QCommandLineOption depthOption(QStringLiteral("depth"), QStringLiteral("Bits per channel: 8 or 16."),
                                         QStringLiteral("bits"), QStringLiteral("8"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder to write into."),
                                       QStringLiteral("dir"), QStringLiteral("samples"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Picture seed."), QStringLiteral("n"),
                                        QStringLiteral("1"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Width x height."),
                                        QStringLiteral("WxH"), QStringLiteral("800x600"));
    const QCommandLineOption bandOption(QStringLiteral("band"), QStringLiteral("Half width of the unknown band."),
                                        QStringLiteral("pixels"), QStringLiteral("12"));
    parser.addOptions({depthOption, outOption, seedOption, sizeOption, bandOption});
    parser.process(app);

    const QString depth = parser.value(depthOption);
    bool seedOk = false;
    synth::CompositeOptions options;
    options.seed = parser.value(seedOption).toUInt(&seedOk);
    if ((depth != QLatin1String("8") && depth != QLatin1String("16")) || !seedOk) {
        std::fprintf(stderr, "corvane-make-sample: --depth must be 8 or 16 and --seed a whole number\n");
        return 2;
    }
    options.bytesPerChannel = depth == QLatin1String("16") ? 2 : 1;
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    bool widthOk = false, heightOk = false, bandOk = false;
    if (size.size() == 2) {
        options.width = size[0].toInt(&widthOk);
        options.height = size[1].toInt(&heightOk);
    }
    options.bandRadius = parser.value(bandOption).toInt(&bandOk);
    if (!widthOk || !heightOk || !bandOk || options.width < 1 || options.height < 1 || options.width > 32767
        || options.height > 32767 || options.bandRadius < 0) {
        std::fprintf(stderr, "corvane-make-sample: --size takes WxH of 1 to 32767 pixels, --band a whole number\n");
        return 2;
    }

    const QDir dir(parser.value(outOption));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "corvane-make-sample: cannot create the folder %s\n", qPrintable(dir.path()));
        return 1;
    }

    HeapMemoryManager memory;
    const synth::Composite c = synth::makeComposite(options);
    // The file's codes are the ones people expect of a trimap picture: background black.
    kv::RasterRef trimapFile = c.trimap->clone();
    for (int32_t y = 0; y < trimapFile->height; ++y) {
        uint8_t *row = trimapFile->row(y);
        for (int32_t x = 0; x < trimapFile->width; ++x)
            row[x] = row[x] == 50 ? 0 : row[x];
    }

    const QString suffix = options.bytesPerChannel == 2 ? QStringLiteral("_16") : QString();
    const struct {
        const kv::Raster &raster;
        QString name;
        bool color;
    } files[] = {
        {*c.image, QStringLiteral("sample%1.png").arg(suffix), true},
        {*trimapFile, QStringLiteral("sample_trimap%1.png").arg(suffix), false},
        {*c.alpha, QStringLiteral("sample_alpha%1.png").arg(suffix), false},
    };
    for (const auto &f : files) {
        const QString path = dir.filePath(f.name);
        if (!(f.color ? synth::writeColorPng(f.raster, path) : synth::writeGrayPng(f.raster, path))) {
            std::fprintf(stderr, "corvane-make-sample: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("wrote %s\n", qPrintable(path));
    }
    return 0;
}
