// Whole painting sessions on the bundled sample, played in the editor window from the replay scripts
// the stand-in host plays in its end-to-end cases: whatever the order of the painting, the matte
// the window ends with is the matte the engine gives its final trimap in one whole-image solve.
// The orders are those in which fills used to leave the band solved against neighbours that were
// still unpainted: a band traced before its inside and outside are filled.
#include "support/casename.h"
#include "windowfixture.h"

#include "hostsim/session/replayscript.h"

#include <QFile>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct SessionCase {
    const char *name;
    std::vector<const char *> parts; // replay scripts of tests/e2e, played one after the other
};

const SessionCase sessionCases[] = {
    // Trace the outline with the FG/BG/Unknown brush, then Auto Fill: the default tool's workflow.
    {"outline_then_auto_fill", {"open.replay", "sample_outline.replay", "auto_fill.replay"}},
    // Foreground strokes short of the edge, the outline, a Fill of the gap between, Auto Fill for
    // the rest.
    {"fill_after_the_outline",
     {"open.replay", "sample_short_foreground.replay", "sample_outline.replay", "fill_gap.replay", "auto_fill.replay"}},
};

// The absolute error of an alpha against the true one, summed over the image, on 0..1.
double errorSum(const kv::Raster &result, const kv::Raster &truth)
{
    double sum = 0;
    for (int32_t y = 0; y < truth.height; ++y)
        for (int32_t x = 0; x < truth.width; ++x)
            sum += std::fabs(result.pixel(x, y)[3] - truth.row(y)[x]) / 255.0;
    return sum;
}

class PaintSession : public WindowTest, public ::testing::WithParamInterface<SessionCase> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        sample = synth::readColorPng(QStringLiteral(CORVANE_SAMPLES "/sample.png"), 1);
        truth = synth::readGrayPng(QStringLiteral(CORVANE_SAMPLES "/sample_alpha.png"), 1);
        ASSERT_TRUE(sample && truth);
        image = std::make_unique<rig::RasterImage>(sample);
    }
    void TearDown() override
    {
        // Before the fixture counts what is left of the memory handler's blocks.
        sample = truth = nullptr;
        WindowTest::TearDown();
    }

    // Plays one step as the host's player does; false with a reason when it cannot.
    ::testing::AssertionResult play(const ReplayStep &step)
    {
        switch (step.kind) {
        case ReplayStep::ZoomFit:
            window->viewer()->zoomToFit();
            QCoreApplication::processEvents();
            break;
        case ReplayStep::Trigger:
            // Disabled while the worker solves, as the player waits for it.
            if (!driver->waitUntilIdle() || !driver->trigger(step.word))
                return ::testing::AssertionFailure() << "no enabled action " << step.word.toStdString();
            break;
        case ReplayStep::Toggle: {
            QAction *action = driver->actionByTopic(step.word);
            if (!action || !action->isCheckable())
                return ::testing::AssertionFailure() << "no checkable action " << step.word.toStdString();
            if (action->isChecked() != step.on)
                action->trigger();
            break;
        }
        case ReplayStep::BrushSize:
            window->viewer()->setBrushSize(step.number);
            break;
        case ReplayStep::Stroke:
            if (!(step.points.size() == 1 ? driver->clickImage(step.points.front()) : driver->paintStroke(step.points)))
                return ::testing::AssertionFailure() << "the stroke of line " << step.line << " is off the image";
            break;
        case ReplayStep::WaitIdle:
            if (!driver->waitUntilIdle())
                return ::testing::AssertionFailure() << "the worker did not stop";
            break;
        default:
            break; // windows, screenshots: the fixture's window is open and shown already
        }
        return ::testing::AssertionSuccess();
    }

    kv::RasterRef sample, truth;
};

TEST_P(PaintSession, EndsWithTheMatteOfItsFinalTrimap)
{
    const SessionCase &c = GetParam();
    open();
    for (const char *part : c.parts) {
        ReplayScript script;
        QString error;
        ASSERT_TRUE(ReplayScript::load(QStringLiteral(CORVANE_E2E_SCRIPTS "/") + QLatin1String(part), &script, &error))
            << error.toStdString();
        for (const ReplayStep &step : script.steps)
            ASSERT_TRUE(play(step)) << part;
    }
    ASSERT_TRUE(driver->waitUntilIdle());
    ASSERT_TRUE(window->trimap()->isComplete()) << "the session leaves pixels unpainted";

    // The engine's whole-image solve of the trimap the window ends with.
    rig::Engine reference(sample);
    reference.codes().copyFrom(codes());
    reference.processor->queueRect(QRect(0, 0, sample->width, sample->height));
    reference.settle();

    const double painted = errorSum(*window->processor()->resultRaster(), *truth);
    const double solved = errorSum(reference.result(), *truth);
    std::printf("%s: SAD %.3f against %.3f for one solve of its final trimap\n", c.name, painted / 1000, solved / 1000);
    EXPECT_LE(painted, 1.05 * solved);
}

INSTANTIATE_TEST_SUITE_P(Orders, PaintSession, ::testing::ValuesIn(sessionCases), CaseName());

} // namespace
