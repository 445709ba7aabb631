// Writes stand-in message-box pictures for the style tests: four 32 x 32 RGBA PNGs named like the
// editor's own (sinfo_32, cancl_32, stop_32, help_32), each a grey disc with its own mark, so the
// tests and the gallery do not depend on the editor's picture bundle.
//   make_style_pictures DIR
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

QImage picture(int mark)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(110, 110, 110));
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    painter.setBrush(QColor(30, 30, 30));
    switch (mark) {
    case 0: // information: a dot over a bar
        painter.drawEllipse(QRectF(14, 7, 4, 4));
        painter.drawRect(QRectF(14, 13, 4, 12));
        break;
    case 1: // warning: a bar over a dot
        painter.drawRect(QRectF(14, 7, 4, 12));
        painter.drawEllipse(QRectF(14, 21, 4, 4));
        break;
    case 2: // critical: a cross
        painter.setPen(QPen(QColor(30, 30, 30), 4));
        painter.drawLine(10, 10, 22, 22);
        painter.drawLine(22, 10, 10, 22);
        break;
    default: // question: a hook over a dot
        painter.setPen(QPen(QColor(30, 30, 30), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(11, 6, 10, 10), 180 * 16, -270 * 16);
        painter.drawLine(16, 16, 16, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 30));
        painter.drawEllipse(QRectF(14, 22, 4, 4));
        break;
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_style_pictures DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const char *const names[4] = {"sinfo_32.png", "cancl_32.png", "stop_32.png", "help_32.png"};
    for (int i = 0; i < 4; ++i) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(names[i]);
        if (!picture(i).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
