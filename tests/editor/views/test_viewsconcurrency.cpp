#include "viewreference.h"

#include "matting/paintcontroller.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

class ViewsWhileSolving : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        r.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<ViewRig> r;
};

// The views render over and over while a stroke is being solved: the marks are copied under the
// paint mutex while the worker clears them, the trimap is read while the stroke stamps it, and
// queued reports arrive between renders. The result is rendered only where the worker does not
// write (the stroke's area grown by the solver's reach): a rendering of pixels being solved may
// mix old and new ones by design. Once the worker is done, every view shows the final state.
TEST_P(ViewsWhileSolving, RendersWhileTheWorkerWritesTheResult)
{
    constexpr int width = 480, height = 120;
    r = std::make_unique<ViewRig>(GetParam(), width, height);
    kv::Raster &codes = r->engine->codes();
    for (int y = 0; y < height; ++y)
        std::memcpy(codes.row(y), r->composite.trimap->row(y), size_t(width));
    r->engine->trimap.invalidate();
    r->engine->trimap.setBrushType(Trimap::kBrush_Unknown);
    r->engine->trimap.setBrushSize(16);
    r->edit->setMode(EditSource::kMode_Composite);
    r->edit->setShowPaint(true);

    // The stroke stays left of x = 90; with the reach of 128 the worker writes left of x = 230.
    const QRect quiet(360, 0, 120, height);
    const QRect whole(0, 0, width, height);
    size_t marksSeen = 0;
    const auto renderAll = [&] {
        r->trimapSource->render(whole, whole.size(), 1.0f);
        r->trimapSource->render(whole, QSize(width / 3, height / 3), 1.0f / 3);
        r->edit->render(quiet, quiet.size(), 1.0f);
        r->edit->render(quiet, QSize(50, 50), 0.4f);
        r->result->render(quiet, QSize(240, 240), 2.0f);
        for (const QSize &size : {whole.size(), QSize(width / 2, height / 2)}) {
            const kv::RasterRef marks = r->edit->paintRaster(whole, size);
            for (int y = 0; y < marks->height; ++y)
                for (int x = 0; x < marks->width; ++x)
                    marksSeen += marks->pixel(x, y)[0] != 0;
        }
    };

    PaintController &painter = *r->engine->processor->paintController();
    int rendersWhileBusy = 0;
    painter.beginStroke(QPointF(20, 10));
    for (int i = 1; i <= 80; ++i) {
        painter.moveStroke(QPointF(20 + (i * 13) % 60, 10 + i));
        renderAll();
        rendersWhileBusy += r->engine->processor->isBusy();
        QCoreApplication::processEvents();
    }
    painter.endStroke(QPointF(80, 100));
    while (r->engine->processor->isBusy()) {
        renderAll();
        ++rendersWhileBusy;
        QCoreApplication::processEvents();
    }
    r->engine->settle();
    EXPECT_GT(rendersWhileBusy, 0);
    EXPECT_GT(marksSeen, 0u);

    // The final reports have dropped every stale rendering.
    const ref::Codes finalCodes = r->trimapCodes(whole, whole.size());
    const ref::Codes finalPaint = r->paintCodes(whole, whole.size());
    ref::EditCase view;
    view.mode = EditSource::kMode_Composite;
    view.overBackground = true;
    view.showPaint = true;
    const ref::Picture expected =
        ref::editView(r->resultPicture(whole, whole.size()), {}, r->backgroundPicture(whole, whole.size()), finalCodes,
                      finalPaint, view, r->spill);
    EXPECT_EQ(ref::compare(expected, r->edit->render(whole, whole.size(), 1.0f)), "");
    EXPECT_EQ(ref::compare(ref::trimapView(r->layerPicture(whole, whole.size()), finalCodes, 0.5f),
                           r->trimapSource->render(whole, whole.size(), 1.0f)),
              "");
    EXPECT_EQ(ref::compare(r->resultPicture(quiet, QSize(240, 240)), r->result->render(quiet, QSize(240, 240), 2.0f)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Views, ViewsWhileSolving, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &p) { return p.param == 1 ? "8bit" : "16bit"; });

} // namespace
