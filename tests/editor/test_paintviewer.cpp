// The painting viewer over a real engine on a generated image: which brush a stroke paints with,
// erasing, fills, the end of a stroke when the pointer leaves, the brush outline on screen, and
// what an allocation failure in the middle of a stroke leaves behind.
#include "editor/brushoutline.h"
#include "editor/viewer.h"
#include "matting/paintcontroller.h"
#include "support/casename.h"
#include "support/enginerig.h"
#include "synthetic/syntheticcomposite.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int imageWidth = 160;
constexpr int imageHeight = 120;

kv::RasterRef generatedImage()
{
    synth::CompositeOptions options;
    options.width = imageWidth;
    options.height = imageHeight;
    options.seed = 11;
    return synth::makeComposite(options).image;
}

// What lies under the stroke before it starts.
enum class Under { Empty, Foreground, Background, ForegroundAndBackground, ForegroundBesideUnknown };

void prepare(kv::Raster &codes, Under under)
{
    const QRect whole(0, 0, imageWidth, imageHeight);
    const QRect left(0, 0, imageWidth, imageHeight / 2);
    const QRect right(0, imageHeight / 2, imageWidth, imageHeight - imageHeight / 2);
    switch (under) {
    case Under::Empty:
        break;
    case Under::Foreground:
        rig::fillRect(codes, whole, kTrimap_Foreground);
        break;
    case Under::Background:
        rig::fillRect(codes, whole, kTrimap_Background);
        break;
    case Under::ForegroundAndBackground:
        rig::fillRect(codes, left, kTrimap_Foreground);
        rig::fillRect(codes, right, kTrimap_Background);
        break;
    case Under::ForegroundBesideUnknown:
        rig::fillRect(codes, left, kTrimap_Foreground);
        rig::fillRect(codes, right, kTrimap_Unknown);
        break;
    }
}

// A short stroke along the middle row, where the two halves of the prepared trimaps meet.
const std::vector<QPoint> strokePath{{60, 60}, {66, 60}, {72, 61}, {78, 61}, {84, 60}};

std::vector<QPoint> approach(const QPoint &start)
{
    return {start - QPoint(3, 0), start - QPoint(2, 0), start - QPoint(1, 0), start};
}

// One engine with a viewer showing its image at zoom 1, shown on the offscreen screen.
struct ViewerRig {
    explicit ViewerRig(Under under = Under::Empty) : engine(generatedImage())
    {
        prepare(engine.codes(), under);
        viewer = std::make_unique<Viewer>(&engine.trimap, engine.processor.get());
        viewer->setSource(&engine.source);
        viewer->resize(240, 180);
        viewer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        QObject::connect(viewer.get(), &Viewer::paintStarted, viewer.get(),
                         [this] { strokeTypes.push_back(engine.trimap.brushType()); });
    }
    ~ViewerRig()
    {
        viewer.reset();
        engine.settle();
    }

    // Widget position of an image pixel at the viewer's zoom.
    QPoint at(const QPoint &image) const
    {
        return viewer->imageRect().topLeft() + (QPointF(image) * double(viewer->zoomFactor())).toPoint();
    }

    // A move next to the point first: the toolkit drops a move to where the pointer already is,
    // and the previous test may have left it there.
    void hover(const QPoint &image)
    {
        QTest::mouseMove(viewer.get(), at(image + QPoint(1, 1)));
        QTest::mouseMove(viewer.get(), at(image));
    }

    // Moves up to the start from the left, so that the brush angle at the press depends only on
    // this stroke (it follows the last three pointer positions), then the stroke.
    void stroke(const std::vector<QPoint> &path, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
    {
        for (const QPoint &p : approach(path.front()))
            QTest::mouseMove(viewer.get(), at(p));
        QTest::mousePress(viewer.get(), button, modifiers, at(path.front()));
        for (size_t i = 1; i < path.size(); ++i)
            QTest::mouseMove(viewer.get(), at(path[i]));
        QTest::mouseRelease(viewer.get(), button, modifiers, at(path.back()));
    }

    rig::Engine engine;
    std::unique_ptr<Viewer> viewer;
    std::vector<int> strokeTypes; // the trimap's brush type as each stroke began
};

// The same stroke straight through the paint controller of a second engine, with the brush type
// the viewer is expected to choose: the approach turns the brush as the viewer's moves do, then
// every move turns it and extends the stroke. `end` is where it ends.
std::vector<uint8_t> directStroke(Under under, int type, const std::vector<QPoint> &path, const QPoint &end)
{
    rig::Engine engine(generatedImage());
    prepare(engine.codes(), under);
    engine.trimap.setBrushSize(20);
    PaintController &painter = *engine.processor->paintController();
    for (const QPoint &p : approach(path.front()))
        painter.updateBrushAngle(QPointF(p));
    engine.trimap.setBrushType(static_cast<Trimap::BrushType>(type));
    painter.beginStroke(QPointF(path.front()));
    for (size_t i = 1; i < path.size(); ++i) {
        painter.updateBrushAngle(QPointF(path[i]));
        painter.moveStroke(QPointF(path[i]));
    }
    painter.endStroke(QPointF(end));
    engine.settle();
    return rig::bytesOf(engine.codes());
}

size_t countCode(const kv::Raster &codes, uint8_t code)
{
    size_t n = 0;
    for (int32_t y = 0; y < codes.height; ++y)
        for (int32_t x = 0; x < codes.width; ++x)
            n += codes.row(y)[x] == code;
    return n;
}

bool onlyTrimapCodes(const kv::Raster &codes)
{
    const std::set<uint8_t> valid{kTrimap_Missing, kTrimap_Background, kTrimap_Unknown, kTrimap_Foreground};
    for (int32_t y = 0; y < codes.height; ++y)
        for (int32_t x = 0; x < codes.width; ++x)
            if (!valid.count(codes.row(y)[x]))
                return false;
    return true;
}

class PaintViewerTest : public EngineTest {};

// ---------------------------------------------------------------------------------------------
// Which brush a stroke paints with.

struct StrokeRow {
    const char *name;
    int brush; // chosen by hand; -1: Auto Paint
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    Under under;
    int painted; // the trimap's brush type during the stroke
    uint8_t centre; // the code at the stroke's start afterwards
    int after; // the trimap's brush type after the release
};

void PrintTo(const StrokeRow &row, std::ostream *out) { *out << row.name; }

class StrokeTypeTest : public PaintViewerTest, public ::testing::WithParamInterface<StrokeRow> {};

// The stroke through mouse events writes exactly what the same stroke through the paint
// controller with the expected brush writes, and the user's brush is back afterwards.
TEST_P(StrokeTypeTest, MouseStrokePaintsAsThePaintControllerWithTheChosenBrush)
{
    const StrokeRow &row = GetParam();
    // Before the rig: the engine made last holds the undo handler the processors use.
    const std::vector<uint8_t> expected = directStroke(row.under, row.painted, strokePath, strokePath.back());
    {
        ViewerRig r(row.under);
        if (row.brush < 0)
            r.viewer->setAutoBrush(true);
        else
            r.viewer->setBrushType(row.brush);
        QSignalSpy stopped(r.viewer.get(), &Viewer::paintStopped);
        r.stroke(strokePath, row.button, row.modifiers);
        r.engine.settle();

        ASSERT_EQ(r.strokeTypes.size(), 1u);
        EXPECT_EQ(r.strokeTypes[0], row.painted);
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(r.viewer->isPainting());
        EXPECT_EQ(int(r.engine.trimap.brushType()), row.after);
        EXPECT_EQ(r.viewer->autoBrush(), row.brush < 0);
        EXPECT_EQ(r.engine.codes().row(strokePath.front().y())[strokePath.front().x()], row.centre);
        EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == expected) << "the trimap differs from the direct stroke";
    }
}

const Qt::KeyboardModifiers none = Qt::NoModifier;
const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::MouseButton left = Qt::LeftButton;
const Qt::MouseButton right = Qt::RightButton;

const StrokeRow strokeRows[] = {
    {"FgUnknownPlain", 1, left, none, Under::Empty, 1, kTrimap_Unknown, 1},
    {"FgUnknownShiftPaintsSolidForeground", 1, left, shift, Under::Empty, 4, kTrimap_Foreground, 1},
    {"BgUnknownCtrlPaintsTheSplitBrush", 2, left, ctrl, Under::ForegroundAndBackground, 0, kTrimap_Unknown, 2},
    {"BgUnknownShiftPaintsSolidBackground", 2, left, shift, Under::Empty, 5, kTrimap_Background, 2},
    {"SolidForegroundIgnoresCtrl", 4, left, ctrl, Under::Empty, 4, kTrimap_Foreground, 4},
    {"SplitByHandIgnoresShift", 0, left, shift, Under::ForegroundAndBackground, 0, kTrimap_Unknown, 0},
    {"UnknownIgnoresCtrl", 3, left, ctrl, Under::Foreground, 3, kTrimap_Unknown, 3},
    {"AutoOverForegroundPaintsForeground", -1, left, none, Under::Foreground, 4, kTrimap_Foreground, 0},
    {"AutoOverBackgroundPaintsBackground", -1, left, none, Under::Background, 5, kTrimap_Background, 0},
    {"AutoOverBothPaintsTheSplitBrush", -1, left, none, Under::ForegroundAndBackground, 0, kTrimap_Unknown, 0},
    {"AutoOverBothWithShiftPaintsUnknown", -1, left, shift, Under::ForegroundAndBackground, 3, kTrimap_Unknown, 0},
    {"AutoOverForegroundWithCtrlPaintsTheSplitBrush", -1, left, ctrl, Under::Foreground, 0, kTrimap_Unknown, 0},
    {"AutoBesideUnknownPaintsFgUnknown", -1, left, none, Under::ForegroundBesideUnknown, 1, kTrimap_Unknown, 0},
    {"AutoBesideUnknownWithShiftPaintsForeground", -1, left, shift, Under::ForegroundBesideUnknown, 4,
     kTrimap_Foreground, 0},
    {"AutoOverNothingWithShiftPaintsUnknown", -1, left, shift, Under::Empty, 3, kTrimap_Unknown, 0},
    {"RightButtonErasesWithFgUnknownChosen", 1, right, shift, Under::Foreground, 6, kTrimap_Missing, 1},
    {"RightButtonErasesWithBackgroundChosen", 5, right, none, Under::ForegroundAndBackground, 6, kTrimap_Missing, 5},
    {"RightButtonErasesUnderAutoPaint", -1, right, none, Under::Foreground, 6, kTrimap_Missing, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, StrokeTypeTest, ::testing::ValuesIn(strokeRows), CaseName());

// With the pointer resting over the viewer, a brush chosen from the keyboard paints at the next
// click without any move in between, and the outline shows it at once.
TEST_F(PaintViewerTest, BrushChosenWithoutMovingPaintsAtTheNextClick)
{
    ViewerRig r(Under::Foreground);
    const QPoint spot(80, 60);
    r.viewer->setBrushType(Trimap::kBrush_FgBgUnknown);
    r.viewer->setBrushSize(40);
    r.hover(spot);
    EXPECT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_FgBgUnknown);

    r.viewer->setBrushType(Trimap::kBrush_Background);
    EXPECT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_Background) << "the outline follows the choice";
    QTest::mouseClick(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(spot));
    r.engine.settle();
    ASSERT_EQ(r.strokeTypes.size(), 1u);
    EXPECT_EQ(r.strokeTypes[0], Trimap::kBrush_Background);
    EXPECT_EQ(r.engine.codes().row(spot.y())[spot.x()], kTrimap_Background);

    // Auto Paint with a smaller brush over the background just painted chooses the background
    // brush before any move.
    r.viewer->setBrushSize(20);
    r.viewer->setAutoBrush(true);
    EXPECT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_Background);
    // Off again: the outline shows the trimap's own brush, the split brush Auto Paint left it with.
    r.viewer->setAutoBrush(false);
    EXPECT_FALSE(r.viewer->autoBrush());
    EXPECT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_FgBgUnknown);
    // A press with Shift held, the key never seen by the viewer: the press's modifiers count.
    r.viewer->setBrushType(Trimap::kBrush_FgUnknown);
    QTest::mouseClick(r.viewer.get(), Qt::LeftButton, Qt::ShiftModifier, r.at(spot));
    r.engine.settle();
    ASSERT_EQ(r.strokeTypes.size(), 2u);
    EXPECT_EQ(r.strokeTypes[1], Trimap::kBrush_Foreground);
    EXPECT_EQ(r.engine.codes().row(spot.y())[spot.x()], kTrimap_Foreground);
}

TEST_F(PaintViewerTest, BrushSizeIsClampedAndANewViewerSetsTwenty)
{
    ViewerRig r;
    EXPECT_EQ(r.engine.trimap.requestedBrushSize(), 20.0f);
    r.viewer->setBrushSize(150);
    EXPECT_EQ(r.engine.trimap.brushSize(), 100.0f);
    r.viewer->setBrushSize(0);
    EXPECT_EQ(r.engine.trimap.requestedBrushSize(), 1.0f);
    // A rimmed brush shows 10 for a size of 5; asking for 10 then still reaches the brushes
    // without a rim.
    r.viewer->setBrushType(Trimap::kBrush_FgUnknown);
    r.viewer->setBrushSize(5);
    EXPECT_EQ(r.engine.trimap.brushSize(), 10.0f);
    r.viewer->setBrushSize(10);
    r.viewer->setBrushType(Trimap::kBrush_Foreground);
    EXPECT_EQ(r.engine.trimap.brushSize(), 10.0f);
}

// ---------------------------------------------------------------------------------------------
// Fills.

struct FillRow {
    const char *name;
    int brush;
    Under under;
    QRect island; // painted with `islandCode` before the click (empty: none)
    uint8_t islandCode;
    uint8_t filled; // the code at the click afterwards
    bool filledRegion; // a fill happened: fill mode off, one undo step
};

void PrintTo(const FillRow &row, std::ostream *out) { *out << row.name; }

class FillTest : public PaintViewerTest, public ::testing::WithParamInterface<FillRow> {};

TEST_P(FillTest, ClickInFillModeFillsTheRegionOnce)
{
    const FillRow &row = GetParam();
    ViewerRig r(row.under);
    if (!row.island.isEmpty())
        rig::fillRect(r.engine.codes(), row.island, row.islandCode);
    const std::vector<uint8_t> before = rig::bytesOf(r.engine.codes());
    r.viewer->setBrushType(row.brush);
    r.viewer->setFillMode(true);
    QSignalSpy modeChanged(r.viewer.get(), &Viewer::fillModeChanged);
    QSignalSpy failed(r.viewer.get(), &Viewer::paintFailed);
    const QPoint click(40, 30);
    r.hover(click);
    QTest::mouseClick(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(click));
    r.engine.settle();

    EXPECT_TRUE(r.strokeTypes.empty()) << "a fill paints no stroke";
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(r.engine.codes().row(click.y())[click.x()], row.filled);
    EXPECT_EQ(r.viewer->fillMode(), !row.filledRegion);
    EXPECT_EQ(modeChanged.count(), row.filledRegion ? 1 : 0);
    EXPECT_EQ(int(r.engine.trimap.brushType()), row.brush);
    if (row.filledRegion) {
        EXPECT_FALSE(modeChanged.at(0).at(0).toBool());
        ASSERT_TRUE(r.engine.undo->canUndo());
        r.engine.processor->undo();
        EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == before) << "the fill is one undo step";
    } else {
        EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == before);
    }
}

const QRect island(20, 10, 50, 40);

const FillRow fillRows[] = {
    {"SolidForegroundFillsTheEmptyImage", 4, Under::Empty, QRect(), 0, kTrimap_Foreground, true},
    {"FgUnknownFillsWithForeground", 1, Under::Empty, QRect(), 0, kTrimap_Foreground, true},
    {"BgUnknownFillsWithBackground", 2, Under::Empty, QRect(), 0, kTrimap_Background, true},
    {"EraserClearsAnIsland", 6, Under::Empty, island, kTrimap_Foreground, kTrimap_Missing, true},
    // Touch-up Unknown clears the region to unassigned, by design (and undoably).
    {"TouchUpUnknownClearsAnIsland", 3, Under::Empty, island, kTrimap_Background, kTrimap_Missing, true},
    {"SplitBrushTakesTheVoteOfTheSurroundings", 0, Under::Background, island, kTrimap_Missing, kTrimap_Background,
     true},
    {"SplitBrushWithAnUndecidedVoteChangesNothing", 0, Under::Empty, QRect(), 0, kTrimap_Missing, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, FillTest, ::testing::ValuesIn(fillRows), CaseName());

TEST_F(PaintViewerTest, ChoosingTheUnknownBrushLeavesFillMode)
{
    ViewerRig r;
    r.viewer->setFillMode(true);
    QSignalSpy modeChanged(r.viewer.get(), &Viewer::fillModeChanged);
    r.viewer->setBrushType(Trimap::kBrush_Foreground);
    EXPECT_TRUE(r.viewer->fillMode());
    r.viewer->setBrushType(Trimap::kBrush_Unknown);
    EXPECT_FALSE(r.viewer->fillMode());
    ASSERT_EQ(modeChanged.count(), 1);
    EXPECT_FALSE(modeChanged.at(0).at(0).toBool());
    r.viewer->setFillMode(false);
    EXPECT_EQ(modeChanged.count(), 1) << "an unchanged mode emits nothing";
}

// ---------------------------------------------------------------------------------------------
// Leaving the viewer during a stroke.

TEST_F(PaintViewerTest, LeavingDuringAStrokeEndsItAsOneUndoStepAtTheLastPosition)
{
    // Before the rig: the engine made last holds the undo handler the processors use.
    const std::vector<QPoint> path(strokePath.begin(), strokePath.begin() + 3);
    const std::vector<uint8_t> expected = directStroke(Under::Empty, 4, path, path.back());
    ViewerRig r;
    r.viewer->setBrushType(Trimap::kBrush_Foreground);
    QSignalSpy stopped(r.viewer.get(), &Viewer::paintStopped);
    for (const QPoint &p : approach(path.front()))
        QTest::mouseMove(r.viewer.get(), r.at(p));
    QTest::mousePress(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(path.front()));
    for (size_t i = 1; i < path.size(); ++i)
        QTest::mouseMove(r.viewer.get(), r.at(path[i]));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(r.viewer.get(), &leave);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(r.viewer->isPainting());
    EXPECT_EQ(r.engine.trimap.brushType(), Trimap::kBrush_Foreground);
    QTest::mouseRelease(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(path.back()));
    EXPECT_EQ(stopped.count(), 1) << "the release after the stroke ended does nothing";
    EXPECT_EQ(r.strokeTypes.size(), 1u);
    r.engine.settle();

    EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == expected) << "the stroke ends at the last pointer position";
    ASSERT_TRUE(r.engine.undo->canUndo());
    r.engine.processor->undo();
    EXPECT_EQ(countCode(r.engine.codes(), kTrimap_Missing), size_t(imageWidth * imageHeight));
    EXPECT_FALSE(r.engine.undo->canUndo()) << "the stroke was exactly one step";
}

// ---------------------------------------------------------------------------------------------
// The brush outline on screen.

struct OutlineRow {
    const char *name;
    int brush;
    Qt::KeyboardModifiers modifiers;
    int size;
    float radius; // screen pixels at the row's zoom
    std::vector<int> colourIndex; // Trimap::colorTable indices; -1: Qt::blue
    int penWidth; // screen pixels, whatever the zoom
    float zoom = 1.0f;
};

QColor outlineColour(int index) { return index < 0 ? QColor(Qt::blue) : Trimap::colorTable()[size_t(index)]; }

// The pixels that differ between two grabs.
std::vector<QPoint> changedPixels(const QImage &a, const QImage &b)
{
    std::vector<QPoint> changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed.emplace_back(x, y);
    return changed;
}

void PrintTo(const OutlineRow &row, std::ostream *out) { *out << row.name; }

class OutlineTest : public PaintViewerTest, public ::testing::WithParamInterface<OutlineRow> {};

TEST_P(OutlineTest, OutlineIsARingOfTheBrushColoursAtItsSize)
{
    const OutlineRow &row = GetParam();
    ViewerRig r;
    r.viewer->zoom(row.zoom);
    r.viewer->setBrushSize(row.size);
    r.viewer->setBrushType(row.brush);
    const QImage plain = r.viewer->grab().toImage();

    const QPoint spot(80, 60); // the image's centre, on screen at every zoom of the table
    r.hover(spot);
    const Qt::Key key = row.modifiers & Qt::ShiftModifier ? Qt::Key_Shift : Qt::Key_Control;
    // The events as a keyboard sends them: QKeyEvent::modifiers() of a modifier key's own press
    // includes it, of its release not.
    if (row.modifiers != Qt::NoModifier)
        QTest::keyPress(r.viewer.get(), key, Qt::NoModifier);
    const QImage outlined = r.viewer->grab().toImage();
    if (row.modifiers != Qt::NoModifier) {
        // Letting go of the key brings the plain brush back.
        QTest::keyRelease(r.viewer.get(), key, row.modifiers);
        EXPECT_EQ(r.viewer->effectiveBrushType(), row.brush);
        // QTest leaves the application's modifier state at the raw modifiers of its last key
        // event (here the key just released); a plain key sets it back for the next test.
        QTest::keyClick(r.viewer.get(), Qt::Key_A);
        ASSERT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
    }
    if (!qEnvironmentVariableIsEmpty("CORVANE_GRAB_DIR"))
        outlined.save(QDir(qEnvironmentVariable("CORVANE_GRAB_DIR")).filePath(QString("outline_%1.png").arg(row.name)));

    const QPointF centre(r.at(spot));
    const std::vector<QPoint> changed = changedPixels(plain, outlined);
    ASSERT_FALSE(changed.empty()) << "no outline drawn";
    std::set<QRgb> wanted;
    for (int index : row.colourIndex)
        wanted.insert(outlineColour(index).rgb());
    std::set<QRgb> seen;
    for (const QPoint &p : changed) {
        const double distance = std::hypot(p.x() + 0.5 - centre.x(), p.y() + 0.5 - centre.y());
        EXPECT_NEAR(distance, row.radius, row.penWidth + 1.0) << "pixel " << p.x() << ", " << p.y();
        EXPECT_TRUE(wanted.count(outlined.pixel(p))) << "pixel " << p.x() << ", " << p.y() << " has colour " << std::hex
                                                     << outlined.pixel(p) << " over " << plain.pixel(p);
        seen.insert(outlined.pixel(p));
    }
    EXPECT_EQ(seen, wanted);

    // The pen's width where the ring crosses the row through the centre on the side away from the
    // split (the foreground half of the split brush at angle 0 lies below, so look left and right
    // only for the circles).
    if (row.brush != Trimap::kBrush_FgBgUnknown) {
        const int y = int(centre.y());
        int width = 0;
        for (int x = int(centre.x()); x < outlined.width(); ++x)
            width += plain.pixel(x, y) != outlined.pixel(x, y);
        EXPECT_EQ(width, row.penWidth);
    }

    // The outline follows the brush without a pointer move.
    if (row.modifiers == Qt::NoModifier) {
        r.viewer->setBrushType(row.brush == Trimap::kBrush_Eraser ? Trimap::kBrush_Foreground : Trimap::kBrush_Eraser);
        EXPECT_NE(r.viewer->grab().toImage(), outlined);
    }
}

const OutlineRow outlineRows[] = {
    {"SplitBrush", 0, Qt::NoModifier, 40, 20.0f, {0, 1}, 1},
    {"FgUnknown", 1, Qt::NoModifier, 40, 20.0f, {0}, 1},
    {"BgUnknown", 2, Qt::NoModifier, 40, 20.0f, {1}, 1},
    {"Unknown", 3, Qt::NoModifier, 40, 20.0f, {2}, 2},
    {"Foreground", 4, Qt::NoModifier, 40, 20.0f, {0}, 2},
    {"Background", 5, Qt::NoModifier, 40, 20.0f, {1}, 2},
    {"Eraser", 6, Qt::NoModifier, 40, 20.0f, {-1}, 1},
    {"FgUnknownWithShiftShowsSolidForeground", 1, Qt::ShiftModifier, 40, 20.0f, {0}, 2},
    {"BgUnknownWithCtrlShowsTheSplitBrush", 2, Qt::ControlModifier, 40, 20.0f, {0, 1}, 1},
    // Rimmed brushes are at least 10 pixels; the solid ones paint, and show, the size as set.
    {"SmallFgUnknownShowsTen", 1, Qt::NoModifier, 6, 5.0f, {0}, 1},
    {"SmallForegroundShowsItsSize", 4, Qt::NoModifier, 6, 3.0f, {0}, 2},
    // The outline shows the size the brush paints on screen: image pixels times the zoom.
    {"ForegroundZoomedIn", 4, Qt::NoModifier, 40, 40.0f, {0}, 2, 2.0f},
    {"SplitBrushZoomedOut", 0, Qt::NoModifier, 40, 10.0f, {0, 1}, 1, 0.5f},
    {"SmallFgUnknownZoomedInShowsTen", 1, Qt::NoModifier, 6, 12.5f, {0}, 1, 2.5f},
};

INSTANTIATE_TEST_SUITE_P(Rows, OutlineTest, ::testing::ValuesIn(outlineRows), CaseName());

TEST_F(PaintViewerTest, NoOutlineBeforeTheFirstMoveAfterLeavingInZoomRectModeOrWhilePainting)
{
    ViewerRig r;
    r.viewer->setBrushType(Trimap::kBrush_Foreground);
    const QImage plain = r.viewer->grab().toImage();
    const QPoint spot(80, 60);
    r.hover(spot);
    ASSERT_NE(r.viewer->grab().toImage(), plain);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(r.viewer.get(), &leave);
    EXPECT_EQ(r.viewer->grab().toImage(), plain) << "after leaving";

    r.hover(spot);
    r.viewer->setZoomRectMode(true);
    EXPECT_EQ(r.viewer->grab().toImage(), plain) << "in zoom-rectangle mode";
    r.viewer->setZoomRectMode(false);

    // While painting the stroke itself shows; compare with the picture of the same trimap once the
    // stroke ended and the pointer left.
    QTest::mousePress(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(spot));
    const QImage painting = r.viewer->grab().toImage();
    QTest::mouseRelease(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(spot));
    QApplication::sendEvent(r.viewer.get(), &leave);
    EXPECT_EQ(painting, r.viewer->grab().toImage()) << "while painting";
}

// The outline shows only over the visible image: a brush paints nothing beyond it. The pointer
// can rest beside the image when it moves there, or when a zoom change (1:1 above all) moves the
// image away from under a pointer that stays where it is.
struct OutlineClipRow {
    const char *name;
    float hoverZoom; // the zoom while the pointer moves to the spot
    QPoint spot; // image pixel under the pointer at hoverZoom
    float shownZoom; // the zoom of the picture looked at
    bool shown; // some of the outline is on screen
};

void PrintTo(const OutlineClipRow &row, std::ostream *out) { *out << row.name; }

class OutlineClipTest : public PaintViewerTest, public ::testing::WithParamInterface<OutlineClipRow> {};

TEST_P(OutlineClipTest, OutlineShowsOnlyOverTheVisibleImage)
{
    const OutlineClipRow &row = GetParam();
    ViewerRig r;
    r.viewer->setBrushType(Trimap::kBrush_Foreground);
    r.viewer->setBrushSize(20);
    r.viewer->zoom(row.shownZoom);
    const QImage plain = r.viewer->grab().toImage();
    const QRect visible = r.viewer->visibleRect();

    r.viewer->zoom(row.hoverZoom);
    r.hover(row.spot);
    r.viewer->zoom(row.shownZoom);
    ASSERT_EQ(r.viewer->visibleRect(), visible);
    const QImage outlined = r.viewer->grab().toImage();
    if (!qEnvironmentVariableIsEmpty("CORVANE_GRAB_DIR"))
        outlined.save(
            QDir(qEnvironmentVariable("CORVANE_GRAB_DIR")).filePath(QString("outline_clip_%1.png").arg(row.name)));

    const std::vector<QPoint> changed = changedPixels(plain, outlined);
    EXPECT_EQ(!changed.empty(), row.shown);
    for (const QPoint &p : changed)
        EXPECT_TRUE(visible.contains(p)) << "outline at " << p.x() << ", " << p.y() << " outside the image";
}

// The image is 160 x 120 in a 240 x 180 viewer: at zoom 1 there is room on every side.
const OutlineClipRow outlineClipRows[] = {
    {"OverTheImage", 1.0f, {80, 60}, 1.0f, true},
    {"AcrossTheImageEdge", 1.0f, {3, 60}, 1.0f, true},
    {"BesideTheImage", 1.0f, {-30, 60}, 1.0f, false},
    // At zoom 2 image column 30 lies at widget column 20; at 1:1 the image begins at column 40.
    {"BesideTheImageAfterOneToOne", 2.0f, {30, 60}, 1.0f, false},
    {"AcrossTheImageEdgeAfterOneToOne", 2.0f, {40, 60}, 1.0f, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, OutlineClipTest, ::testing::ValuesIn(outlineClipRows), CaseName());

// The split brush's outline turns with the brush: its foreground half lies where a click then
// paints foreground, for strokes in four directions.
TEST_F(PaintViewerTest, SplitOutlineHalvesLieWhereTheBrushPaintsThem)
{
    const QPoint spot(80, 60);
    for (const QPoint &step : {QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0), QPoint(1, -1)}) {
        SCOPED_TRACE(testing::Message() << "moving by " << step.x() << ", " << step.y());
        ViewerRig r;
        r.viewer->setBrushType(Trimap::kBrush_FgBgUnknown);
        r.viewer->setBrushSize(40);
        const QImage plain = r.viewer->grab().toImage();
        for (int i = 4; i >= 0; --i)
            QTest::mouseMove(r.viewer.get(), r.at(spot - step * i));
        const QImage outlined = r.viewer->grab().toImage();
        QTest::mouseClick(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(spot));
        r.engine.settle();

        // Mean offsets from the centre: of each outline colour, and of each painted code.
        auto mean = [](const std::vector<QPointF> &points) {
            QPointF sum;
            for (const QPointF &p : points)
                sum += p;
            return points.empty() ? QPointF() : sum / double(points.size());
        };
        std::vector<QPointF> green, red, fg, bg;
        const QPointF centre(r.at(spot));
        for (const QPoint &p : changedPixels(plain, outlined)) {
            if (outlined.pixel(p) == Trimap::colorTable()[0].rgb())
                green.push_back(QPointF(p) - centre);
            else if (outlined.pixel(p) == Trimap::colorTable()[1].rgb())
                red.push_back(QPointF(p) - centre);
        }
        const kv::Raster &codes = r.engine.codes();
        for (int32_t y = 0; y < codes.height; ++y)
            for (int32_t x = 0; x < codes.width; ++x) {
                if (codes.row(y)[x] == kTrimap_Foreground)
                    fg.push_back(QPointF(x, y) - QPointF(spot));
                else if (codes.row(y)[x] == kTrimap_Background)
                    bg.push_back(QPointF(x, y) - QPointF(spot));
            }
        ASSERT_FALSE(green.empty() || red.empty() || fg.empty() || bg.empty());
        const QPointF outlineSide = mean(green) - mean(red);
        const QPointF paintedSide = mean(fg) - mean(bg);
        EXPECT_GT(QPointF::dotProduct(outlineSide, paintedSide),
                  0.8 * std::hypot(outlineSide.x(), outlineSide.y()) * std::hypot(paintedSide.x(), paintedSide.y()))
            << "outline " << outlineSide.x() << ", " << outlineSide.y() << "; painted " << paintedSide.x() << ", "
            << paintedSide.y();
    }
}

TEST(BrushOutline, ZeroAngleSplitPutsTheForegroundBelowAndTheBackgroundAbove)
{
    QImage image(41, 41, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        drawBrushOutline(painter, QPointF(20.5, 20.5), 30.0f, Trimap::kBrush_FgBgUnknown, 0.0f);
    }
    // drawArc runs counter-clockwise from three o'clock: from -90 degrees (six o'clock) over 180
    // degrees is the right half; the background half from +90 is the left half.
    EXPECT_EQ(image.pixel(35, 20), Trimap::colorTable()[0].rgb());
    EXPECT_EQ(image.pixel(5, 20), Trimap::colorTable()[1].rgb());
}

// ---------------------------------------------------------------------------------------------
// Allocation failure in the middle of a stroke.

// The worker waits at its first request of the stroke until the stroke is over, so that every
// allocation counted meanwhile is the GUI thread's and the k-th one is the same in every run.
struct HeldWorker {
    explicit HeldWorker(rig::Engine &held) : engine(held)
    {
        ProcessThread::Hooks hooks;
        hooks.beforeProcess = [this](const ProcessRequest &) { gate.wait(); };
        engine.worker().setHooks(hooks);
    }
    ~HeldWorker() { release(); }
    void release()
    {
        gate.open();
        engine.settle();
    }
    rig::Engine &engine;
    rig::Latch gate;
};

// Where the failure is armed: after the hover move (the press fails first), after the second
// move, and before the release.
struct FailureRow {
    const char *name;
    size_t armedAfterMoves; // 0: before the press
    bool endByLeaving;
};

void PrintTo(const FailureRow &row, std::ostream *out) { *out << row.name; }

class StrokeFailureTest : public PaintViewerTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(StrokeFailureTest, EveryAllocationThatFailsLeavesAConsistentTrimapAndHistory)
{
    const FailureRow &row = GetParam();
    const std::vector<QPoint> path{{30, 60}, {50, 60}, {70, 62}, {90, 64}, {110, 64}, {130, 60}};
    const std::vector<uint8_t> initial = [] {
        rig::Engine engine(generatedImage());
        prepare(engine.codes(), Under::ForegroundAndBackground);
        return rig::bytesOf(engine.codes());
    }();

    // One stroke in a new engine with the k-th allocation from the armed point failing (0: none);
    // returns the allocations made from there to the release.
    auto run = [&](size_t failAt, std::vector<uint8_t> *painted) {
        ViewerRig r(Under::ForegroundAndBackground);
        r.viewer->setBrushType(Trimap::kBrush_FgBgUnknown);
        QSignalSpy started(r.viewer.get(), &Viewer::paintStarted);
        QSignalSpy stopped(r.viewer.get(), &Viewer::paintStopped);
        QSignalSpy failed(r.viewer.get(), &Viewer::paintFailed);
        HeldWorker held(r.engine);
        r.hover(path.front());
        size_t counted = 0;
        auto arm = [&] {
            counted = memory.allocations();
            if (failAt > 0)
                memory.failOnAllocation(failAt);
        };
        if (row.armedAfterMoves == 0)
            arm();
        QTest::mousePress(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(path.front()));
        for (size_t i = 1; i < path.size(); ++i) {
            QTest::mouseMove(r.viewer.get(), r.at(path[i]));
            if (i == row.armedAfterMoves)
                arm();
        }
        if (row.endByLeaving) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(r.viewer.get(), &leave);
            QTest::mouseRelease(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(path.back()));
        } else {
            QTest::mouseRelease(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(path.back()));
        }
        memory.failOnAllocation(0);
        const size_t made = memory.allocations() - counted;
        held.release();

        // The stroke is over, bracketed once, with the user's brush back.
        EXPECT_FALSE(r.viewer->isPainting());
        EXPECT_EQ(started.count(), 1);
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_EQ(r.engine.trimap.brushType(), Trimap::kBrush_FgBgUnknown);
        if (failAt > 0) {
            EXPECT_EQ(failed.count(), 1) << "the failure is reported once";
            if (failed.count() > 0) {
                EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
            }
        } else {
            EXPECT_EQ(failed.count(), 0);
        }

        // The trimap holds trimap codes only, and every stamped pixel reached the worker.
        const kv::Raster &codes = r.engine.codes();
        EXPECT_TRUE(onlyTrimapCodes(codes));
        {
            const kv::RasterRef marks = r.engine.processor->lockPaintRaster();
            EXPECT_EQ(countCode(*marks, 0), size_t(imageWidth * imageHeight)) << "dabs left unprocessed";
            r.engine.processor->unlockPaintRaster();
        }
        const std::vector<uint8_t> after = rig::bytesOf(codes);
        if (painted)
            *painted = after;

        // One undo step: undo gives the trimap from before the stroke, redo the stroke again,
        // and nothing earlier is in the history.
        EXPECT_TRUE(r.engine.undo->canUndo());
        r.engine.processor->undo();
        EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == initial) << "undo restores the trimap";
        EXPECT_FALSE(r.engine.undo->canUndo());
        r.engine.processor->redo();
        EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == after) << "redo gives the stroke back";

        // Painting goes on afterwards.
        r.viewer->setBrushType(Trimap::kBrush_Foreground);
        r.stroke({{20, 20}, {30, 20}}, Qt::LeftButton, Qt::NoModifier);
        r.engine.settle();
        EXPECT_EQ(r.engine.codes().row(20)[25], kTrimap_Foreground);
        return made;
    };

    const size_t allocations = run(0, nullptr);
    ASSERT_GT(allocations, 0u) << "the rest of the stroke allocates";
    for (size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << allocations << " fails");
        run(k, nullptr);
        if (HasFailure())
            break;
    }
}

const FailureRow failureRows[] = {
    {"FromThePress", 0, false},
    {"FromTheSecondMove", 2, false},
    {"AtTheRelease", 5, false},
    {"AtTheLeave", 5, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, StrokeFailureTest, ::testing::ValuesIn(failureRows), CaseName());

} // namespace

namespace {

// A fill whose undo tiles cannot all be saved: no exception leaves the click, the failure is
// reported, fill mode stays on for another try, and what was filled undoes to the state before.
TEST_F(PaintViewerTest, FillThatRunsOutOfMemoryIsReportedAndUndoesCleanly)
{
    auto run = [&](size_t failAt) {
        ViewerRig r(Under::Empty);
        rig::fillRect(r.engine.codes(), QRect(0, 0, imageWidth, 8), kTrimap_Background);
        const std::vector<uint8_t> before = rig::bytesOf(r.engine.codes());
        r.viewer->setBrushType(Trimap::kBrush_Foreground);
        r.viewer->setFillMode(true);
        QSignalSpy failed(r.viewer.get(), &Viewer::paintFailed);
        r.hover(QPoint(80, 60));
        const size_t counted = memory.allocations();
        if (failAt > 0)
            memory.failOnAllocation(failAt);
        QTest::mouseClick(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(QPoint(80, 60)));
        memory.failOnAllocation(0);
        const size_t made = memory.allocations() - counted;
        r.engine.settle();

        EXPECT_EQ(failed.count(), failAt > 0 ? 1 : 0);
        EXPECT_EQ(r.viewer->fillMode(), failAt > 0) << "fill mode stays on after a failed fill";
        EXPECT_TRUE(onlyTrimapCodes(r.engine.codes()));
        // Nothing changes before its tile is saved: either the step undoes to the state before,
        // or the failure came first and nothing changed at all.
        if (r.engine.undo->canUndo())
            r.engine.processor->undo();
        else
            EXPECT_GT(failAt, 0u);
        EXPECT_TRUE(rig::bytesOf(r.engine.codes()) == before) << "the trimap from before the fill";
        return made;
    };
    const size_t allocations = run(0);
    ASSERT_GT(allocations, 0u);
    for (size_t k = 1; k <= allocations && !HasFailure(); ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << allocations << " fails");
        run(k);
    }
}

// The automatic choice renders the brush mask; when that fails the outline and the next stroke
// fall back to the trimap's own brush, and no exception leaves the slot or the key handler.
TEST_F(PaintViewerTest, AutomaticChoiceWithoutMemoryForTheMaskFallsBackToTheSplitBrush)
{
    ViewerRig r(Under::Foreground);
    r.viewer->setAutoBrush(true);
    r.hover(QPoint(80, 60));
    ASSERT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_Foreground);
    memory.failOnThread(std::this_thread::get_id());
    r.viewer->setBrushSize(30);
    EXPECT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_FgBgUnknown);
    QTest::keyPress(r.viewer.get(), Qt::Key_Shift);
    QTest::keyRelease(r.viewer.get(), Qt::Key_Shift, Qt::ShiftModifier);
    memory.failOnThread(std::thread::id());
    QTest::keyClick(r.viewer.get(), Qt::Key_A);
    r.hover(QPoint(81, 60));
    EXPECT_EQ(r.viewer->effectiveBrushType(), Trimap::kBrush_Foreground) << "the choice comes back with memory";
}

} // namespace

namespace {

// Presses the zooming viewer takes for itself never paint: a middle-button drag, any drag in pan
// mode or with Space held, the rubber band in zoom-rectangle mode; and the second click of a double
// click is no new stroke.
TEST_F(PaintViewerTest, PressesTakenByTheViewerPaintNothing)
{
    struct Row {
        const char *name;
        std::function<void(Viewer &)> before;
        Qt::MouseButton button;
    };
    const Row rows[] = {
        {"middle drag", [](Viewer &) {}, Qt::MiddleButton},
        {"left drag in pan mode", [](Viewer &v) { v.setPanMode(true); }, Qt::LeftButton},
        {"right drag in pan mode", [](Viewer &v) { v.setPanMode(true); }, Qt::RightButton},
        {"left drag with Space held", [](Viewer &v) { QTest::keyPress(&v, Qt::Key_Space); }, Qt::LeftButton},
        {"rubber band", [](Viewer &v) { v.setZoomRectMode(true); }, Qt::LeftButton},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ViewerRig r;
        r.viewer->setBrushType(Trimap::kBrush_Foreground);
        row.before(*r.viewer);
        r.hover(QPoint(60, 60));
        QTest::mousePress(r.viewer.get(), row.button, Qt::NoModifier, r.at(QPoint(60, 60)));
        QTest::mouseMove(r.viewer.get(), r.at(QPoint(70, 65)));
        QTest::mouseMove(r.viewer.get(), r.at(QPoint(80, 70)));
        QTest::mouseRelease(r.viewer.get(), row.button, Qt::NoModifier, r.at(QPoint(80, 70)));
        QTest::keyRelease(r.viewer.get(), Qt::Key_Space);
        r.engine.settle();
        EXPECT_TRUE(r.strokeTypes.empty());
        EXPECT_EQ(countCode(r.engine.codes(), kTrimap_Missing), size_t(imageWidth * imageHeight));
    }

    ViewerRig r;
    r.viewer->setBrushType(Trimap::kBrush_Foreground);
    r.hover(QPoint(60, 60));
    // A click, then the double-click event the toolkit sends in place of the second press.
    QTest::mouseClick(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(QPoint(60, 60)));
    QTest::mouseDClick(r.viewer.get(), Qt::LeftButton, Qt::NoModifier, r.at(QPoint(60, 60)));
    r.engine.settle();
    EXPECT_EQ(r.strokeTypes.size(), 1u) << "the double click's second press is no stroke";
    EXPECT_FALSE(r.viewer->isPainting());
}

} // namespace
