// Writes a contact sheet of the compiled-in pictures for people to look at: every picture of the
// bundle through the icon factory, at rest, under the mouse, checked and disabled, on the dark
// grey of the editor's tool bars, scaled 2x, with its file name under it.
//   corvane-icon-sheet [--out FILE] [--scale N] [--only NAME,NAME...]
#include "editor/style/iconfactory.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws every compiled-in icon in its four looks."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG file to write."),
                                       QStringLiteral("file"), QStringLiteral(CORVANE_ICON_SHEET));
    const QCommandLineOption scaleOption(QStringLiteral("scale"), QStringLiteral("Enlargement (1 to 8)."),
                                         QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("Comma-separated file names without .png to show alone."),
                                        QStringLiteral("names"));
    parser.addOptions({outOption, scaleOption, onlyOption});
    parser.process(app);
    const int scale = parser.value(scaleOption).toInt();
    if (scale < 1 || scale > 8) {
        std::fprintf(stderr, "corvane-icon-sheet: --scale must be 1 to 8\n");
        return 2;
    }

    QStringList names = QDir(QStringLiteral(":/Resources")).entryList(QDir::Files, QDir::Name);
    if (parser.isSet(onlyOption)) {
        const QStringList wanted = parser.value(onlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const QString &name) {
                                       return !wanted.contains(QString(name).remove(QStringLiteral(".png")));
                                   }),
                    names.end());
    }
    if (names.isEmpty()) {
        std::fprintf(stderr, "corvane-icon-sheet: no pictures in the resource bundle\n");
        return 1;
    }
    struct Look {
        const char *label;
        QIcon::Mode mode;
        QIcon::State state;
    };
    const Look looks[] = {{"rest", QIcon::Normal, QIcon::Off},
                          {"mouse", QIcon::Active, QIcon::Off},
                          {"checked", QIcon::Normal, QIcon::On},
                          {"checked+mouse", QIcon::Active, QIcon::On},
                          {"disabled", QIcon::Disabled, QIcon::Off}};
    const int lookCount = int(std::size(looks));
    int largest = 0;
    for (const QString &name : names)
        largest = std::max(largest, QImageReader(QStringLiteral(":/Resources/") + name).size().width());
    const int slot = (largest + 4) * scale + 8;
    const int label = 18;
    const int columns = std::min(3, int(names.size()));
    const int cellWidth = lookCount * slot + 24;
    const int cellHeight = slot + label + 10;
    const int rows = (int(names.size()) + columns - 1) / columns;
    const int header = 24;

    QImage sheet(columns * cellWidth, header + rows * cellHeight, QImage::Format_RGB32);
    sheet.fill(QColor(0x3c, 0x3c, 0x3c));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(200, 200, 200));
    for (int c = 0; c < columns; ++c)
        for (int l = 0; l < lookCount; ++l)
            painter.drawText(QRect(c * cellWidth + l * slot, 0, slot, header), Qt::AlignCenter,
                             QString::fromLatin1(looks[l].label));
    for (int i = 0; i < names.size(); ++i) {
        const QString path = QStringLiteral(":/Resources/") + names[i];
        const QImage picture(path);
        const QIcon icon = createToolIcon(picture);
        const QSize size = picture.size() + QSize(4, 4);
        const int x0 = (i % columns) * cellWidth;
        const int y0 = header + (i / columns) * cellHeight;
        for (int l = 0; l < lookCount; ++l) {
            const QPixmap pixmap = icon.pixmap(size, looks[l].mode, looks[l].state);
            const QSize shown = pixmap.size() * scale;
            const QRect target(x0 + l * slot + (slot - shown.width()) / 2, y0 + (slot - shown.height()) / 2,
                               shown.width(), shown.height());
            painter.drawPixmap(target, pixmap);
        }
        painter.setPen(QColor(220, 220, 220));
        painter.drawText(QRect(x0, y0 + slot, lookCount * slot, label), Qt::AlignCenter,
                         QStringLiteral("%1  (%2 px)").arg(names[i]).arg(picture.width()));
        painter.setPen(QColor(80, 80, 80));
        painter.drawLine(x0 + cellWidth - 12, y0, x0 + cellWidth - 12, y0 + cellHeight - 4);
    }
    painter.end();
    const QString out = parser.value(outOption);
    if (!sheet.save(out)) {
        std::fprintf(stderr, "corvane-icon-sheet: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("wrote %s (%lld pictures)\n", qPrintable(out), static_cast<long long>(names.size()));
    return 0;
}
