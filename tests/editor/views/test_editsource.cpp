#include "viewreference.h"

#include "editor/views/paintrasterlock.h"
#include "support/casename.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

struct Request {
    QRect rect;
    QSize size;
};

struct EditRow {
    std::string name;
    ref::EditCase view;
    Request request;
};

// Whole image at its size, a part at its size, a part shrunk (averaged codes) and enlarged.
const Request kWhole{QRect(0, 0, 72, 54), QSize(72, 54)};
const Request kPart{QRect(9, 5, 40, 30), QSize(40, 30)};
const Request kShrunk{QRect(0, 0, 72, 54), QSize(29, 21)};
const Request kEnlarged{QRect(10, 8, 20, 15), QSize(50, 37)};

ref::EditCase mask() { return ref::EditCase{}; }
ref::EditCase composite()
{
    ref::EditCase c;
    c.mode = EditSource::kMode_Composite;
    return c;
}
template <class Change>
ref::EditCase with(ref::EditCase c, Change change)
{
    change(c);
    return c;
}

const EditRow kEditRows[] = {
    {"MaskWhole", mask(), kWhole},
    {"MaskPart", mask(), kPart},
    {"MaskShrunk", mask(), kShrunk},
    {"MaskEnlarged", mask(), kEnlarged},
    {"MaskShowPaint", with(mask(), [](ref::EditCase &c) { c.showPaint = true; }), kWhole},
    {"MaskShowPaintSolid",
     with(mask(),
          [](ref::EditCase &c) {
              c.showPaint = true;
              c.opacity = 1.0f;
          }),
     kShrunk},
    {"OverGreyWhole", composite(), kWhole},
    {"OverGreyShrunk", composite(), kShrunk},
    {"OverColourPart", with(composite(), [](ref::EditCase &c) { c.colour = QColor(20, 200, 90); }), kPart},
    {"OverSourceWhole", with(composite(), [](ref::EditCase &c) { c.overBackground = true; }), kWhole},
    {"OverSourceEnlarged", with(composite(), [](ref::EditCase &c) { c.overBackground = true; }), kEnlarged},
    {"LayerColoursWithoutEdgeColours", with(composite(), [](ref::EditCase &c) { c.fgProcessing = false; }), kWhole},
    {"LayerColoursOverSource",
     with(composite(),
          [](ref::EditCase &c) {
              c.fgProcessing = false;
              c.overBackground = true;
          }),
     kShrunk},
    {"SpillPreview", with(composite(), [](ref::EditCase &c) { c.spill = true; }), kWhole},
    {"CompositeShowPaint",
     with(composite(),
          [](ref::EditCase &c) {
              c.showPaint = true;
              c.opacity = 0.3f;
          }),
     kPart},
};

struct EditParam {
    int bytesPerChannel;
    EditRow row;
    std::string name;
};
void PrintTo(const EditParam &p, std::ostream *os) { *os << p.name; }

std::vector<EditParam> editParams()
{
    std::vector<EditParam> params;
    for (int depth : {1, 2})
        for (const EditRow &row : kEditRows)
            params.push_back({depth, row, row.name + (depth == 1 ? "_8bit" : "_16bit")});
    return params;
}

class EditSourceTest : public EngineTest, public ::testing::WithParamInterface<EditParam> {
protected:
    void TearDown() override
    {
        r.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<ViewRig> r;
};

// Every view against the per-pixel reference, at both depths, at own and other sizes.
TEST_P(EditSourceTest, MatchesThePerPixelReference)
{
    const EditParam &param = GetParam();
    const ref::EditCase &c = param.row.view;
    const Request &q = param.row.request;
    r = std::make_unique<ViewRig>(param.bytesPerChannel);
    r->writeAll();
    r->edit->setMode(EditSource::Mode(c.mode));
    r->edit->setBackgroundColor(c.colour);
    r->edit->setShowPaint(c.showPaint);
    r->trimapSource->setOpacity(c.opacity);
    r->engine->processor->setFgProcessing(c.fgProcessing);
    r->spill.enabled = c.spill;
    r->spill.mode = SpillParameters::kSpill_Green;
    r->spill.amount = 1.0f;
    r->spill.edge = 0.5f;
    EditSource edit(r->engine->processor.get(), r->result.get(), r->trimapSource.get(), &r->engine->source,
                    c.overBackground ? static_cast<ImageSource *>(r->background.get()) : nullptr, &r->spill);
    edit.setMode(EditSource::Mode(c.mode));
    edit.setBackgroundColor(c.colour);
    edit.setShowPaint(c.showPaint);

    const ref::Codes codes = r->trimapCodes(q.rect, q.size);
    const ref::Codes paint = r->paintCodes(q.rect, q.size);
    const ref::Picture expected = ref::editView(r->resultPicture(q.rect, q.size), r->layerPicture(q.rect, q.size),
                                                r->backgroundPicture(q.rect, q.size), codes, paint, c, r->spill);
    const QImage image = edit.render(q.rect, q.size, float(q.size.width()) / float(q.rect.width()));
    EXPECT_EQ(ref::compare(expected, image), "");
    // The composition works on a copy: the result source's rendering is the result's own.
    EXPECT_EQ(ref::compare(r->resultPicture(q.rect, q.size), r->result->render(q.rect, q.size, 1.0f)), "");
}

INSTANTIATE_TEST_SUITE_P(Views, EditSourceTest, ::testing::ValuesIn(editParams()), CaseName());

class EditSourceSignals : public EngineTest {
protected:
    void TearDown() override
    {
        r.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<ViewRig> r = std::make_unique<ViewRig>(1);
};

// A slot given the value it holds emits nothing; another value emits once.
TEST_F(EditSourceSignals, SettersEmitOnlyOnChange)
{
    QSignalSpy spy(r->edit.get(), &EditSource::changed);
    r->edit->setMode(EditSource::kMode_Mask);
    r->edit->setBackgroundColor(QColor(128, 128, 128));
    r->edit->setShowPaint(false);
    EXPECT_EQ(spy.count(), 0);
    r->edit->setMode(EditSource::kMode_Composite);
    EXPECT_EQ(spy.count(), 1);
    r->edit->setBackgroundColor(QColor(1, 2, 3));
    EXPECT_EQ(spy.count(), 2);
    r->edit->setShowPaint(true);
    EXPECT_EQ(spy.count(), 3);
    r->edit->setMode(EditSource::kMode_Composite);
    EXPECT_EQ(spy.count(), 3);
}

// The trimap and the result reach the edit view; the processor's change reaches it through the
// result source.
TEST_F(EditSourceSignals, FollowsTheTrimapAndTheResult)
{
    QSignalSpy edit(r->edit.get(), &EditSource::changed);
    QSignalSpy result(r->result.get(), &ResultSource::changed);
    QSignalSpy trimap(r->trimapSource.get(), &TrimapSource::changed);
    r->engine->trimap.invalidate();
    EXPECT_EQ(edit.count(), 1);
    EXPECT_EQ(trimap.count(), 1);
    r->engine->processor->setFgProcessing(false);
    EXPECT_EQ(result.count(), 1);
    EXPECT_EQ(edit.count(), 2);
    // The opacity is not followed: the window invalidates the edit view itself.
    r->trimapSource->setOpacity(0.9f);
    EXPECT_EQ(edit.count(), 2);
}

// A new display colour shows in the next rendering of the marks.
TEST_F(EditSourceSignals, NewDisplayColourReachesTheMarks)
{
    r->writeAll();
    const QColor old = Trimap::colorTable()[0];
    r->engine->trimap.setColor(0, QColor(0, 255, 0));
    const QRect whole(0, 0, 72, 54);
    const QImage image = r->edit->render(whole, whole.size(), 1.0f);
    r->engine->trimap.setColor(0, old);
    // Column 2 holds foreground marks.
    const ref::Bgra p = ref::pixelOf(r->engine->result(), 2, 10);
    const ref::Bgra got = ref::pixelOf(image, 2, 10);
    EXPECT_EQ(got.b, p.b / 2);
    EXPECT_EQ(got.g, (255 + p.g) / 2);
    EXPECT_EQ(got.r, p.r / 2);
}

// The numbers the behaviour is defined by, on hand-made pixels.
TEST_F(EditSourceSignals, DefinedPixels)
{
    kv::Raster &result = r->engine->result();
    kv::Raster &codes = r->engine->codes();
    const auto put = [&](int x, std::array<uint8_t, 4> bgra, uint8_t code) {
        std::memcpy(result.pixel(x, 0), bgra.data(), 4);
        codes.pixel(x, 0)[0] = code;
    };
    put(0, {10, 20, 30, 200}, 255); // mask: grey of the alpha
    put(1, {11, 22, 33, 200}, 0); // unpainted: the result's own pixel
    put(2, {100, 100, 100, 40}, 50); // fresh foreground mark below
    put(3, {90, 60, 30, 0}, 128);
    put(4, {90, 60, 30, 255}, 128);
    put(5, {90, 60, 30, 51}, 128);
    {
        const PaintRasterLock lock(r->engine->processor.get());
        std::memset(lock.raster()->row(0), 0, size_t(lock.raster()->width));
        lock.raster()->pixel(2, 0)[0] = 255;
    }
    const QColor old = Trimap::colorTable()[0];
    r->engine->trimap.setColor(0, QColor(0, 255, 0));
    const QRect row(0, 0, 6, 1);
    const QImage maskView = r->edit->render(row, row.size(), 1.0f);
    EditSource overGrey(r->engine->processor.get(), r->result.get(), r->trimapSource.get(), &r->engine->source, nullptr,
                        &r->spill);
    overGrey.setMode(EditSource::kMode_Composite);
    const QImage composite = overGrey.render(row, row.size(), 1.0f);
    // A background layer without an image counts as none: the colour is used.
    rig::RasterImage empty{kv::RasterRef()};
    EditSource overEmpty(r->engine->processor.get(), r->result.get(), r->trimapSource.get(), &r->engine->source, &empty,
                         &r->spill);
    overEmpty.setMode(EditSource::kMode_Composite);
    const QImage overNothing = overEmpty.render(row, row.size(), 1.0f);
    r->engine->trimap.setColor(0, old);

    EXPECT_EQ(ref::pixelOf(maskView, 0, 0), (ref::Bgra{200, 200, 200, 200}));
    EXPECT_EQ(ref::pixelOf(maskView, 1, 0), (ref::Bgra{11, 22, 33, 200}));
    EXPECT_EQ(ref::pixelOf(maskView, 2, 0), (ref::Bgra{50, 177, 50, 40}));
    EXPECT_EQ(ref::pixelOf(composite, 2, 0), (ref::Bgra{50, 177, 50, 40}));
    EXPECT_EQ(ref::pixelOf(composite, 3, 0), (ref::Bgra{128, 128, 128, 255}));
    EXPECT_EQ(ref::pixelOf(composite, 4, 0), (ref::Bgra{90, 60, 30, 255}));
    EXPECT_EQ(ref::compare(ref::fromImage(composite), overNothing), "");
    EXPECT_EQ(ref::pixelOf(composite, 5, 0),
              (ref::Bgra{(90 * 51 + 128 * 204) / 255, (60 * 51 + 128 * 204) / 255, (30 * 51 + 128 * 204) / 255, 255}));
}

// Opens a thread that takes the paint mutex and reports whether it got it in good time: the
// mutex is not left locked. On failure the thread stays blocked and is left behind.
bool paintMutexIsFree(MatteProcessor *processor)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> taken = done->get_future();
    std::thread([processor, done] {
        const PaintRasterLock lock(processor);
        done->set_value();
    }).detach();
    return taken.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class PaintLockTest : public EngineTest {
protected:
    void TearDown() override
    {
        r.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<ViewRig> r = std::make_unique<ViewRig>(1);
};

// Leaving the scope by an exception (a line buffer of the resampler that cannot be had) unlocks.
TEST_F(PaintLockTest, AnExceptionUnlocks)
{
    try {
        const PaintRasterLock lock(r->engine->processor.get());
        ASSERT_TRUE(lock.raster());
        throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
    }
    EXPECT_TRUE(paintMutexIsFree(r->engine->processor.get()));
}

// A mark raster that cannot be allocated fails the rendering before the mutex is taken.
TEST_F(PaintLockTest, FailedRenderingLeavesTheMutexFree)
{
    r->writeAll();
    memory.failOnAllocation(1);
    EXPECT_THROW(r->edit->paintRaster(QRect(0, 0, 72, 54), QSize(30, 20)), std::bad_alloc);
    memory.failOnAllocation(0);
    EXPECT_TRUE(paintMutexIsFree(r->engine->processor.get()));
    const QImage image = r->edit->render(QRect(0, 0, 72, 54), QSize(30, 20), 0.4f);
    EXPECT_EQ(image.size(), QSize(30, 20));
}

// Without an image the controller has no paint raster and locks nothing, so nothing may be
// unlocked either (the race detector reports an unlock of an unlocked mutex); the views render
// without marks and without crashing.
TEST_F(PaintLockTest, NoPaintRasterLocksAndUnlocksNothing)
{
    r->engine->processor->setSource(nullptr);
    {
        const PaintRasterLock lock(r->engine->processor.get());
        EXPECT_FALSE(lock.raster());
    }
    const QRect whole(0, 0, 72, 54);
    const kv::RasterRef marks = r->edit->paintRaster(whole, QSize(36, 27));
    ASSERT_TRUE(marks);
    for (int y = 0; y < marks->height; ++y)
        for (int x = 0; x < marks->width; ++x)
            ASSERT_EQ(marks->pixel(x, y)[0], 0);
    EXPECT_EQ(r->edit->size(), QSize());
    for (int mode : {EditSource::kMode_Mask, EditSource::kMode_Composite}) {
        r->edit->setMode(EditSource::Mode(mode));
        EXPECT_EQ(r->edit->render(whole, QSize(36, 27), 0.5f).size(), QSize(36, 27));
    }
    EXPECT_TRUE(paintMutexIsFree(r->engine->processor.get()));
}

} // namespace
