// The host flavour of the globals: the help context from the plug-in record, and display
// conversion through the host's colour space, which may be missing.
#include "host/pscontext.h"
#include "host/psdisplayservices.h"
#include "host/psglobals.h"
#include "hostsim/core/standinhost.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

TEST(PSGlobals, HelpContextIsTheInternalNameWithTheVersion)
{
    struct Row {
        const char *version;
        const char *expected;
    };
    const Row rows[] = {{"1.0", "corvane1"},       {"2", "corvane2"},   {"1.5", "corvane1.5"},
                        {"1.0.1", "corvane1.0.1"}, {"1.", "corvane1."}, {"10.0", "corvane10"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.version);
        const PluginInfo info{"Corvane", row.version, "CorVane", "id", 2};
        PSContext context{};
        context.pluginInfo = &info;
        PSGlobals globals(&context);
        EXPECT_EQ(globals.helpContext(), QString::fromLatin1(row.expected));
        EXPECT_EQ(Globals::instance(), &globals);
    }
    PSContext context{};
    context.pluginInfo = pluginInfo();
    PSGlobals globals(&context);
    EXPECT_EQ(globals.helpContext(), QStringLiteral("corvane1"));
    EXPECT_EQ(globals.displayServices(), globals.displayServices()) << "made once";
}

QImage onePixel(QImage::Format format, QRgb colour)
{
    QImage image(1, 1, format);
    image.setPixel(0, 0, colour);
    return image;
}

// The stand-in's colour space swaps red and blue, so a converted pixel is visible; alpha is never
// touched, and the caller's image stays as it was.
TEST(PSDisplayServices, ConvertsColourBytesThroughTheHostAndLeavesAlpha)
{
    StandInHost host;
    host.colorSpace().setMode(ColorSpace::Mode::Swap);
    PSContext context{};
    context.colorSpace = host.colorSpace().suite();
    PSDisplayServices display(&context);

    const QImage image = onePixel(QImage::Format_ARGB32, qRgba(10, 20, 30, 77));
    const QImage shown = display.toPixmap(image).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.pixel(0, 0), qRgba(30, 20, 10, 77));
    EXPECT_EQ(image.pixel(0, 0), qRgba(10, 20, 30, 77));
    EXPECT_EQ(host.colorSpace().convertedRecords(), 1u);

    // Other formats are made 32-bit first.
    const QImage gray = onePixel(QImage::Format_RGB888, qRgb(1, 2, 3));
    EXPECT_EQ(display.toPixmap(gray).toImage().convertToFormat(QImage::Format_RGB32).pixel(0, 0), qRgb(3, 2, 1));
    EXPECT_EQ(host.log().offThreadCalls(), 0u);
}

// A host without the colour-space suite: the picture is shown as it is.
TEST(PSDisplayServices, WithoutTheColourSpaceSuiteImagesAreShownUnconverted)
{
    PSContext context{};
    PSDisplayServices display(&context);
    const QImage image = onePixel(QImage::Format_ARGB32, qRgba(10, 20, 30, 77));
    EXPECT_EQ(display.toPixmap(image).toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0),
              qRgba(10, 20, 30, 77));
    EXPECT_TRUE(display.toPixmap(QImage()).isNull());
}

} // namespace
