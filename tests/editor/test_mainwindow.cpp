// The editor window over a real engine, driven as a user would: its state when it opens, its
// keys, views, brushes, fills, history, popups, dialogs, help and the closing decision, and what
// it does when the engine fails or the worker is still running.
#include "editor/helpsystem.h"
#include "editor/suppressiondialog.h"
#include "editor/viewercontrols.h"
#include "editor/views/editsource.h"
#include "editor/views/trimapsource.h"
#include "editor/widgets/brushpalette.h"
#include "editor/widgets/customslider.h"
#include "editor/widgets/gearwidget.h"
#include "editor/widgets/slider.h"
#include "editor/widgets/workleftdisplay.h"
#include "matting/processthread.h"
#include "matting/solvers/mattesolver.h"
#include "matting/spillparameters.h"
#include "matting/undohandler.h"
#include "services/memorymanager.h"
#include "services/rastermgr.h"
#include "support/casename.h"
#include "support/localeguard.h"
#include "urlcatcher.h"
#include "windowfixture.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QWhatsThis>
#include <QWidgetAction>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <thread>
#include <vector>

namespace {

struct ActionRow {
    const char *topic;
    const char *text;
    const char *shortcut;
    bool checkable;
    bool checked;
    bool enabled;
};

// Every tool-bar action as the window opens on an image.
const ActionRow openingActions[] = {
    {"paint_fg_bg_unknown", "Paint FG/BG/Unknown (1)", "1", true, true, true},
    {"paint_fg_unknown", "Paint FG/Unknown (2)", "2", true, false, true},
    {"paint_bg_unknown", "Paint BG/Unknown (3)", "3", true, false, true},
    {"auto_paint", "Auto Paint", "4", true, false, true},
    {"auto_fill", "Auto Fill", "Shift+F", false, false, true},
    {"paint_foreground", "Paint Foreground (f)", "F", true, false, true},
    {"paint_background", "Paint Background (b)", "B", true, false, true},
    {"touchup_unknown", "Touch-up Unknown (u)", "U", true, false, true},
    {"eraser", "Eraser (e)", "E", true, false, true},
    {"fill", "Fill", "Ctrl+F", true, false, true},
    {"view_fg", "View Foreground (F2)", "F2", true, false, true},
    {"view_bg", "View Background (F3)", "F3", true, false, true},
    {"view_mask", "View Mask (F4)", "F4", true, true, true},
    {"view_composite", "View Composite (F5)", "F5", true, false, true},
    {"view_trimap", "View Trimap (F6)", "F6", true, false, true},
    {"show_paint", "Show Paint (p)", "P", true, false, true},
    {"undo", "Undo (Ctrl+Z)", "Ctrl+Z", false, false, false},
    {"redo", "Redo (Ctrl+Y)", "Ctrl+Y", false, false, false},
    {"reset", "Reset", "", false, false, true},
    {"edge_color_estimation", "Edge Color Estimation", "", true, true, true},
    {"blue_green_color_suppression", "Blue/Green Spill Suppression", "", true, false, true},
    {"done", "Done", "", false, false, true},
};

// Holds the worker before each request until released; a cancel releases it too. Request i waits
// at gate i and the last gate holds the rest, so that a test with more gates lets the requests
// through one at a time.
struct HeldWorker {
    explicit HeldWorker(MatteProcessor *processor, size_t gateCount = 1)
        : worker(processor->worker()), gates(std::max<size_t>(1, gateCount))
    {
        ProcessThread::Hooks hooks;
        hooks.beforeProcess = [this](const ProcessRequest &) {
            const size_t index = requests++;
            taken = true;
            gates[std::min(index, gates.size() - 1)].wait();
        };
        hooks.cancelRequested = [this] { releaseAll(); };
        worker->setHooks(hooks);
    }
    ~HeldWorker()
    {
        releaseAll();
        worker->waitUntilIdle();
        worker->setHooks(ProcessThread::Hooks());
    }
    HeldWorker(const HeldWorker &) = delete;
    HeldWorker &operator=(const HeldWorker &) = delete;
    void release(size_t gate = 0) { gates[gate].open(); }
    void releaseAll()
    {
        for (rig::Latch &gate : gates)
            gate.open();
    }
    ProcessThread *worker;
    std::vector<rig::Latch> gates;
    std::atomic<bool> taken{false};
    // The requests the worker has taken.
    std::atomic<size_t> requests{0};
};

// The actions refused while the worker is busy, with their tips when it is idle.
struct TipRow {
    const char *topic;
    const char *tip;
};
const TipRow refusedWhileBusy[] = {
    {"undo", "Undo (Ctrl+Z)"},
    {"done", "Done"},
    {"auto_fill", "Auto Fill (Shift+f)"},
    {"fill", "Fill (Ctrl+f)"},
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening state

TEST_F(WindowTest, OpensWithTheActionsTextsKeysAndStatesOfTheTables)
{
    open();
    for (const ActionRow &row : openingActions) {
        SCOPED_TRACE(row.topic);
        QAction *action = driver->actionByTopic(QLatin1String(row.topic));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QLatin1String(row.text));
        EXPECT_EQ(action->shortcut(), QKeySequence(QLatin1String(row.shortcut)));
        EXPECT_EQ(action->isCheckable(), row.checkable);
        EXPECT_EQ(action->isChecked(), row.checked);
        EXPECT_EQ(action->isEnabled(), row.enabled);
        EXPECT_EQ(action->statusTip(), action->toolTip());
    }
    EXPECT_EQ(driver->actionByTopic("auto_paint")->toolTip(), "Auto Paint (4)");
    EXPECT_EQ(driver->actionByTopic("auto_fill")->toolTip(), "Auto Fill (Shift+f)");
    EXPECT_EQ(driver->actionByTopic("fill")->toolTip(), "Fill (Ctrl+f)");
    for (const char *topic : {"brush_size", "brush_opacity", "settings"})
        EXPECT_NE(driver->buttonByTopic(QLatin1String(topic)), nullptr) << topic;

    EXPECT_EQ(window->viewer()->source(), window->editSource());
    EXPECT_EQ(window->editSource()->mode(), EditSource::kMode_Mask);
    EXPECT_TRUE(window->progressBar()->isHidden());
    EXPECT_EQ(window->memoryLabel()->text(), "0MB");
    EXPECT_EQ(window->createPopupMenu(), nullptr);
    EXPECT_EQ(window->windowTitle(), QCoreApplication::applicationName());
    EXPECT_FALSE(window->accepted());
    // No blank buttons: every tool-bar action and button has its picture.
    for (QToolBar *bar : window->findChildren<QToolBar *>())
        for (QAction *action : bar->actions()) {
            if (!action->isSeparator() && !qobject_cast<QWidgetAction *>(action)) {
                EXPECT_FALSE(action->icon().isNull()) << qPrintable(action->text()) << " has no icon";
            }
        }
    for (const char *topic : {"brush_size", "brush_opacity", "settings"})
        EXPECT_FALSE(driver->buttonByTopic(QLatin1String(topic))->icon().isNull()) << topic;
    // The memory label is brought up to date once a second.
    bool ticking = false;
    for (QTimer *timer : window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        ticking = ticking || (timer->isActive() && timer->interval() == 1000 && !timer->isSingleShot());
    EXPECT_TRUE(ticking);
}

TEST_F(WindowTest, ToolBarsHaveTheirNamesAndAreas)
{
    open();
    struct Bar {
        const char *name;
        const char *title;
        Qt::ToolBarArea area;
    };
    const Bar bars[] = {{"paint", "Paint", Qt::LeftToolBarArea},
                        {"help_toolBar", "Help", Qt::TopToolBarArea},
                        {"view", "View", Qt::TopToolBarArea},
                        {"history_toolBar", "History", Qt::TopToolBarArea},
                        {"process_toolBar", "Process", Qt::TopToolBarArea}};
    const QList<QToolBar *> all = window->findChildren<QToolBar *>();
    ASSERT_EQ(all.size(), 5);
    int lastX = -1;
    for (const Bar &bar : bars) {
        auto *found = window->findChild<QToolBar *>(QLatin1String(bar.name));
        ASSERT_NE(found, nullptr) << bar.name;
        EXPECT_EQ(found->windowTitle(), QLatin1String(bar.title));
        EXPECT_EQ(window->toolBarArea(found), bar.area) << bar.name;
        EXPECT_EQ(found->iconSize(), QSize(32, 32));
        if (bar.area == Qt::TopToolBarArea) {
            EXPECT_GT(found->x(), lastX) << bar.name << " is not right of the bar before it";
            lastX = found->x();
        }
    }
}

struct ArrangementRow {
    const char *name;
    // Moves tool bars about, as a restored state or the user would.
    std::function<void(MainWindow &)> arrange;
};

class WindowMinimum : public WindowTest, public ::testing::WithParamInterface<ArrangementRow> {};

// Asked for less room than it needs (700 x 500 cut off the lower paint buttons), the window stops
// at a size where every tool is on screen: no button hidden behind a bar's extension arrow, none
// outside the window.
TEST_P(WindowMinimum, ShowsEveryToolButtonAtItsMinimumSize)
{
    open();
    GetParam().arrange(*window);
    // Asked again until the minimum, which the layout finds once it has placed the bars, is reached.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window->resize(1, 1);
            return window->size() == window->minimumSize();
        },
        5000))
        << window->width() << " x " << window->height();
    QCoreApplication::processEvents();
    for (QToolBar *bar : window->findChildren<QToolBar *>()) {
        SCOPED_TRACE(bar->objectName().toStdString());
        const QToolButton *extension = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_TRUE(!extension || !extension->isVisible()) << "buttons left behind the extension arrow";
        for (QAction *action : bar->actions()) {
            if (action->isSeparator())
                continue;
            const QWidget *button = bar->widgetForAction(action);
            ASSERT_NE(button, nullptr);
            const QString name = action->text().isEmpty() ? button->whatsThis() : action->text();
            EXPECT_TRUE(button->isVisible()) << qPrintable(name) << " is hidden";
            const QRect inWindow(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << qPrintable(name) << " lies outside the window";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Arrangements, WindowMinimum,
                         ::testing::Values(ArrangementRow{"AsBuilt", [](MainWindow &) {}},
                                           ArrangementRow{"PaintBarOnTop",
                                                          [](MainWindow &w) {
                                                              w.addToolBar(Qt::TopToolBarArea,
                                                                           w.findChild<QToolBar *>("paint"));
                                                          }},
                                           ArrangementRow{"ProcessBarOnALineOfItsOwnAtTheBottom",
                                                          [](MainWindow &w) {
                                                              w.addToolBar(Qt::BottomToolBarArea,
                                                                           w.findChild<QToolBar *>("process_toolBar"));
                                                              w.addToolBarBreak(Qt::BottomToolBarArea);
                                                              w.addToolBar(Qt::BottomToolBarArea,
                                                                           w.findChild<QToolBar *>("history_toolBar"));
                                                          }}),
                         CaseName());

TEST_F(WindowTest, BeforeTheSourcesNothingIsShownAndNoViewIsChecked)
{
    open(false, false);
    EXPECT_EQ(window->viewer()->source(), nullptr);
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_FALSE(window->viewAction(mode)->isChecked());
    // The arrows do nothing without a checked view.
    driver->pressKey(Qt::Key_Right);
    EXPECT_EQ(window->viewer()->source(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Keys

struct KeyRow {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char *checkedTopic; // the action the key leaves checked
    int brushType; // the trimap's brush after the key, -1 when not a brush key
};

class WindowKeys : public WindowTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(WindowKeys, SelectTheirAction)
{
    open();
    const KeyRow &row = GetParam();
    driver->pressKey(row.key, row.modifiers);
    QAction *action = driver->actionByTopic(QLatin1String(row.checkedTopic));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isChecked());
    if (row.brushType >= 0) {
        EXPECT_EQ(int(window->trimap()->brushType()), row.brushType);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKeys,
    ::testing::Values(KeyRow{"Two", Qt::Key_2, Qt::NoModifier, "paint_fg_unknown", Trimap::kBrush_FgUnknown},
                      KeyRow{"Three", Qt::Key_3, Qt::NoModifier, "paint_bg_unknown", Trimap::kBrush_BgUnknown},
                      KeyRow{"F", Qt::Key_F, Qt::NoModifier, "paint_foreground", Trimap::kBrush_Foreground},
                      KeyRow{"B", Qt::Key_B, Qt::NoModifier, "paint_background", Trimap::kBrush_Background},
                      KeyRow{"E", Qt::Key_E, Qt::NoModifier, "eraser", Trimap::kBrush_Eraser},
                      KeyRow{"Four", Qt::Key_4, Qt::NoModifier, "auto_paint", -1},
                      KeyRow{"CtrlF", Qt::Key_F, Qt::ControlModifier, "fill", -1},
                      KeyRow{"P", Qt::Key_P, Qt::NoModifier, "show_paint", -1},
                      KeyRow{"F2", Qt::Key_F2, Qt::NoModifier, "view_fg", -1},
                      KeyRow{"F3", Qt::Key_F3, Qt::NoModifier, "view_bg", -1},
                      KeyRow{"F5", Qt::Key_F5, Qt::NoModifier, "view_composite", -1},
                      KeyRow{"F6", Qt::Key_F6, Qt::NoModifier, "view_trimap", -1}),
    CaseName());

TEST_F(WindowTest, ShiftFIsAutoFillAndNotPaintForeground)
{
    open();
    QSignalSpy autoFill(driver->actionByTopic("auto_fill"), &QAction::triggered);
    driver->pressKey(Qt::Key_F, Qt::ShiftModifier);
    EXPECT_EQ(autoFill.count(), 1);
    EXPECT_FALSE(driver->actionByTopic("paint_foreground")->isChecked());
    EXPECT_TRUE(driver->actionByTopic("paint_fg_bg_unknown")->isChecked());
}

TEST_F(WindowTest, BrushSizeKeysStepByFiveWithinTheViewersRange)
{
    open();
    driver->pressKey(Qt::Key_F); // no rim: the size is the size asked for
    window->viewer()->setBrushSize(20);
    driver->pressKey(Qt::Key_W);
    EXPECT_EQ(window->trimap()->brushSize(), 25.0f);
    driver->pressKey(Qt::Key_Up);
    EXPECT_EQ(window->trimap()->brushSize(), 30.0f);
    driver->pressKey(Qt::Key_Q);
    driver->pressKey(Qt::Key_Down);
    EXPECT_EQ(window->trimap()->brushSize(), 20.0f);
    // Down at 3 asks for -2, which the viewer holds at 1.
    window->viewer()->setBrushSize(3);
    driver->pressKey(Qt::Key_Down);
    EXPECT_EQ(window->trimap()->brushSize(), 1.0f);
    window->viewer()->setBrushSize(98);
    driver->pressKey(Qt::Key_W);
    EXPECT_EQ(window->trimap()->brushSize(), 100.0f);
}

// ---------------------------------------------------------------------------------------------
// Views

struct CycleRow {
    const char *name;
    int from;
    int left;
    int right;
};

class WindowViewCycle : public WindowTest, public ::testing::WithParamInterface<CycleRow> {};

TEST_P(WindowViewCycle, ArrowsFollowTheCycleTable)
{
    open(true);
    const CycleRow &row = GetParam();
    for (const auto &[key, expected] : {std::pair<int, int>{Qt::Key_Left, row.left}, {Qt::Key_Right, row.right}}) {
        window->viewAction(row.from)->trigger();
        driver->pressKey(key);
        EXPECT_TRUE(window->viewAction(expected)->isChecked()) << "key " << key;
        const ImageSource *shown = window->viewer()->source();
        if (expected == MainWindow::kView_Mask || expected == MainWindow::kView_Composite) {
            EXPECT_EQ(shown, window->editSource());
            EXPECT_EQ(window->editSource()->mode(),
                      expected == MainWindow::kView_Mask ? EditSource::kMode_Mask : EditSource::kMode_Composite);
        } else {
            EXPECT_EQ(shown, window->viewSource(expected));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Views, WindowViewCycle,
                         ::testing::Values(CycleRow{"Foreground", 0, 3, 2}, CycleRow{"Background", 1, 0, 2},
                                           CycleRow{"Mask", 2, 0, 3}, CycleRow{"Composite", 3, 2, 0},
                                           CycleRow{"Trimap", 4, 3, 0}),
                         CaseName());

TEST_F(WindowTest, EachViewShowsItsSource)
{
    open(true);
    const ImageSource *expected[] = {image.get(), background.get(), window->editSource(), window->editSource(),
                                     window->trimapSource()};
    for (int mode = 0; mode < 5; ++mode) {
        window->viewAction(mode)->trigger();
        EXPECT_EQ(window->viewer()->source(), expected[mode]) << mode;
    }
    EXPECT_EQ(window->editSource()->mode(), EditSource::kMode_Composite);
    driver->trigger("show_paint");
    EXPECT_TRUE(window->editSource()->showPaint());
    driver->trigger("edge_color_estimation");
    EXPECT_FALSE(window->processor()->fgProcessing());
    EXPECT_FALSE(window->edgeColorEstimation());
}

// ---------------------------------------------------------------------------------------------
// Background colour

TEST_F(WindowTest, BackgroundColorIsOfferedOnlyWithoutAUsableBackground)
{
    rig::RasterImage invalid{kv::RasterRef()};
    struct Row {
        const char *name;
        ImageSource *background;
        bool enabled;
    };
    const Row rows[] = {{"none", nullptr, true}, {"invalid", &invalid, true}, {"valid", background.get(), false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        open(false, false);
        window->setSources(image.get(), row.background);
        QAction *action = nullptr;
        for (QAction *a : window->findChildren<QAction *>())
            if (a->text() == "Background Color")
                action = a;
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->isEnabled(), row.enabled);
        window.reset();
    }
}

TEST_F(WindowTest, StoredBackgroundColorIsUsedAndOneThatIsNoColorFallsBackToGrey)
{
    struct Row {
        const char *name;
        QVariant stored;
        QColor expected;
    };
    const Row rows[] = {{"absent", QVariant(), QColor(128, 128, 128)},
                        {"red", QVariant(QColor(Qt::red)), QColor(Qt::red)},
                        {"no colour", QVariant(QStringLiteral("no colour")), QColor(128, 128, 128)}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stored.isValid())
            Globals::settings()->setValue("/backgroundColor", row.stored);
        else
            Globals::settings()->remove("/backgroundColor");
        open();
        EXPECT_EQ(window->editSource()->backgroundColor(), row.expected);
        QAction *action = nullptr;
        for (QAction *a : window->findChildren<QAction *>())
            if (a->text() == "Background Color")
                action = a;
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->icon().pixmap(16, 16).toImage().pixelColor(8, 8), row.expected);
        window.reset();
    }
    Globals::settings()->remove("/backgroundColor");
}

TEST_F(WindowTest, ColorSwatchIsTheColourInABlackFrame)
{
    const QImage swatch = MainWindow::colorIcon(QColor(10, 200, 30)).toImage();
    ASSERT_EQ(swatch.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool frame = x == 0 || y == 0 || x == 15 || y == 15;
            EXPECT_EQ(swatch.pixelColor(x, y), frame ? QColor(Qt::black) : QColor(10, 200, 30)) << x << "," << y;
        }
}

namespace {
// The answer to the colour dialog: color chosen and accepted.
std::function<void(QWidget *)> chooseColor(const QColor &color)
{
    return [color](QWidget *modal) {
        auto *dialog = qobject_cast<QColorDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(color);
        dialog->accept();
    };
}
} // namespace

TEST_F(WindowTest, ChosenBackgroundColorIsShownAndStored)
{
    open();
    driver->onNextModal(chooseColor(QColor(0, 0, 255)));
    window->onBackgroundColor();
    EXPECT_EQ(window->editSource()->backgroundColor(), QColor(0, 0, 255));
    EXPECT_EQ(Globals::settings()->value("/backgroundColor").value<QColor>(), QColor(0, 0, 255));
    // Cancelled: nothing changes.
    driver->onNextModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
    window->onBackgroundColor();
    EXPECT_EQ(window->editSource()->backgroundColor(), QColor(0, 0, 255));
    Globals::settings()->remove("/backgroundColor");
}

TEST_F(WindowTest, ChosenDisplayColorsChangeTheTrimapAndTheirSwatch)
{
    open();
    const QColor before = Trimap::colorTable()[0];
    QAction *foreground = nullptr;
    for (QAction *a : window->findChildren<QAction *>())
        if (a->text() == "Foreground" && a->data().toInt() == 0)
            foreground = a;
    ASSERT_NE(foreground, nullptr);
    QSignalSpy trimapChanged(window->trimap(), &Trimap::changed);
    driver->onNextModal(chooseColor(QColor(250, 0, 250)));
    foreground->trigger();
    EXPECT_EQ(Trimap::colorTable()[0], QColor(250, 0, 250));
    EXPECT_EQ(foreground->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(250, 0, 250));
    EXPECT_GE(trimapChanged.count(), 1);
    // Cancelled: nothing changes.
    driver->onNextModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
    foreground->trigger();
    EXPECT_EQ(Trimap::colorTable()[0], QColor(250, 0, 250));
    window->trimap()->setColor(0, before);
}

// ---------------------------------------------------------------------------------------------
// Brushes

TEST_F(WindowTest, ChoosingABrushEndsAutoPaintWhileFillStaysIndependent)
{
    open();
    driver->trigger("auto_paint");
    EXPECT_TRUE(window->viewer()->autoBrush());
    driver->trigger("fill");
    EXPECT_TRUE(driver->actionByTopic("fill")->isChecked());
    EXPECT_TRUE(window->viewer()->fillMode());
    driver->chooseBrush("paint_foreground");
    EXPECT_FALSE(driver->actionByTopic("auto_paint")->isChecked());
    EXPECT_FALSE(window->viewer()->autoBrush());
    EXPECT_TRUE(driver->actionByTopic("fill")->isChecked());
    EXPECT_EQ(window->trimap()->brushType(), Trimap::kBrush_Foreground);
}

// Auto Paint takes the trimap to brush 0, whose fill is the vote of the region's surroundings: a
// region ringed by foreground fills with foreground, where the eraser chosen before would clear it.
// A right click in fill mode is the eraser's dab, not a fill: only the spot goes, fill mode stays.
TEST_F(WindowTest, AutoPaintFillsWithTheVoteOfBrushZeroAndARightClickInFillModeErases)
{
    open();
    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(8);
    ASSERT_TRUE(driver->paintStroke(borderStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    driver->pressKey(Qt::Key_E);
    driver->pressKey(Qt::Key_4);
    EXPECT_TRUE(driver->actionByTopic("auto_paint")->isChecked());
    EXPECT_TRUE(window->viewer()->autoBrush());
    EXPECT_EQ(window->trimap()->brushType(), Trimap::kBrush_FgBgUnknown);

    const QPoint centre(imageWidth / 2, imageHeight / 2);
    ASSERT_EQ(Trimap::guessFillValue(codes(), centre.x(), centre.y()), kTrimap_Foreground);
    driver->pressKey(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(driver->clickImage(centre));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(*codes().pixel(centre.x(), centre.y()), kTrimap_Foreground);
    EXPECT_EQ(*codes().pixel(30, 30), kTrimap_Foreground);
    EXPECT_FALSE(window->viewer()->fillMode());
    const size_t ringed = countCodes(kTrimap_Foreground);

    driver->pressKey(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(driver->clickImage(centre, Qt::RightButton));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(*codes().pixel(centre.x(), centre.y()), kTrimap_Missing);
    EXPECT_EQ(*codes().pixel(30, 30), kTrimap_Foreground) << "the right click cleared the region";
    EXPECT_LT(ringed - countCodes(kTrimap_Foreground), size_t(30 * 30)) << "more than the spot went";
    EXPECT_TRUE(window->viewer()->fillMode());
    EXPECT_TRUE(driver->actionByTopic("fill")->isChecked());
    // The dab over, the chosen brush is back.
    EXPECT_EQ(window->trimap()->brushType(), Trimap::kBrush_FgBgUnknown);
    EXPECT_TRUE(driver->actionByTopic("auto_paint")->isChecked());
}

TEST_F(WindowTest, TouchUpOnAnIncompleteTrimapWarnsAndKeepsTheBrush)
{
    open();
    QString text;
    driver->answerMessageBox(QMessageBox::Ok, &text);
    driver->pressKey(Qt::Key_U);
    EXPECT_EQ(driver->pendingAnswers(), 0);
    EXPECT_EQ(text,
              "The trimap is not complete.\n\nThis brush should only be used when painting areas where "
              "foreground, background, or unknown regions already exist.");
    EXPECT_EQ(window->trimap()->brushType(), Trimap::kBrush_Unknown);
    EXPECT_TRUE(driver->actionByTopic("touchup_unknown")->isChecked());
}

TEST_F(WindowTest, BrushSizePopupOpensBesideItsButtonAndSetsTheSize)
{
    open();
    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(30);
    ASSERT_TRUE(driver->trigger("brush_size"));
    BrushPalette *palette = window->brushPalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(palette->isVisible());
    QToolButton *button = driver->buttonByTopic("brush_size");
    // Where it was moved to; a frame the platform adds may shift it by a few pixels.
    EXPECT_LE((palette->pos() - button->mapToGlobal(QPoint(button->width() - 1, 0))).manhattanLength(), 4);
    EXPECT_EQ(palette->sizeSlider()->value(), 30);
    palette->sizeSlider()->setValue(60);
    EXPECT_EQ(window->trimap()->brushSize(), 60.0f);
    palette->hide();
}

// The opacity follows every change of the popup's slider (keys too) and is a fraction, not 0 or 1.
TEST_F(WindowTest, OpacityPopupFollowsKeysAndGivesFractions)
{
    open();
    ASSERT_TRUE(driver->trigger("brush_opacity"));
    QSlider *slider = window->opacitySlider();
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(window->opacityPopup()->isVisible());
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(window->opacityPopup()->size(), slider->size() + QSize(4, 4));
    EXPECT_EQ(slider->pos(), QPoint(2, 2));
    EXPECT_EQ(slider->width(), 150);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_FLOAT_EQ(window->trimapSource()->opacity(), 0.51f);
    QTest::keyClick(slider, Qt::Key_PageDown);
    EXPECT_FLOAT_EQ(window->trimapSource()->opacity(), 0.51f - 0.1f);
    window->opacityPopup()->hide();
}

// ---------------------------------------------------------------------------------------------
// Painting, fills and history

TEST_F(WindowTest, AStrokeFillsInTheMaskAndUndoRedoAndResetFollowIt)
{
    open();
    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(30);
    const std::vector<uint8_t> alphaBefore = rig::bytesOf(*window->resultRaster());
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    const size_t painted = countCodes(kTrimap_Foreground);
    EXPECT_GT(painted, 30u * 100u);
    EXPECT_NE(rig::bytesOf(*window->resultRaster()), alphaBefore);
    EXPECT_TRUE(driver->actionByTopic("undo")->isEnabled());
    EXPECT_FALSE(driver->actionByTopic("redo")->isEnabled());

    driver->pressKey(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(countCodes(kTrimap_Foreground), 0u);
    EXPECT_TRUE(driver->actionByTopic("redo")->isEnabled());
    driver->pressKey(Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(countCodes(kTrimap_Foreground), painted);

    // Reset asks nothing and takes the history with it.
    ASSERT_TRUE(driver->trigger("reset"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_TRUE(window->trimap()->isEmpty());
    EXPECT_FALSE(driver->actionByTopic("undo")->isEnabled());
    EXPECT_FALSE(driver->actionByTopic("redo")->isEnabled());
}

// From the press of a stroke, before the worker has heard of it, to its end, Undo and Redo are
// refused: a step taken in the middle of a stroke would undo half of it.
TEST_F(WindowTest, UndoAndRedoAreRefusedFromThePressOfAStrokeToItsEnd)
{
    open();
    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(20);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->paintStroke(borderStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    ASSERT_TRUE(driver->trigger("undo"));
    ASSERT_TRUE(driver->waitUntilIdle());
    const QAction *undo = driver->actionByTopic("undo");
    const QAction *redo = driver->actionByTopic("redo");
    ASSERT_TRUE(undo->isEnabled());
    ASSERT_TRUE(redo->isEnabled());

    QWidget *viewer = window->viewer();
    const QPoint at = driver->viewerPoint(QPointF(imageWidth / 2.0, 30));
    QTest::mouseMove(viewer, at);
    QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(window->viewer()->isPainting());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    // The button still held once the worker has solved the first dabs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->processor()->isBusy(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled()) << "a new stroke leaves nothing to redo";
}

TEST_F(WindowTest, FillModeFillsTheClickedRegionAndPopsOut)
{
    open();
    driver->pressKey(Qt::Key_B);
    driver->pressKey(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window->viewer()->fillMode());
    ASSERT_TRUE(driver->clickImage(QPointF(20, 20)));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(countCodes(kTrimap_Background), size_t(imageWidth) * imageHeight);
    EXPECT_FALSE(driver->actionByTopic("fill")->isChecked());
    EXPECT_FALSE(window->viewer()->fillMode());
}

TEST_F(WindowTest, AutoFillCompletesATrimapOfBorderAndSubject)
{
    open();
    driver->pressKey(Qt::Key_B);
    window->viewer()->setBrushSize(8);
    ASSERT_TRUE(driver->paintStroke(borderStroke()));
    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(20);
    ASSERT_TRUE(driver->paintStroke(
        {QPointF(imageWidth / 2.0 - 10, imageHeight / 2.0), QPointF(imageWidth / 2.0 + 10, imageHeight / 2.0)}));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_FALSE(window->trimap()->isComplete());
    driver->pressKey(Qt::Key_F, Qt::ShiftModifier);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(countCodes(kTrimap_Missing), 0u);
    EXPECT_GT(countCodes(kTrimap_Background), 0u);
}

TEST_F(WindowTest, HistoryAndDoneAreOfferedOnlyWhileIdleAndSayWhyWhileBusy)
{
    open();
    driver->pressKey(Qt::Key_F);
    QProgressBar *bar = window->progressBar();
    HeldWorker held(window->processor());
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
    // Held over the stroke's first batch, with the rest queued behind it: the range is all of it,
    // in kilopixels, and nothing is done yet.
    const uint64_t queued = window->processor()->workLeft();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !bar->isHidden() && uint64_t(bar->maximum()) == (queued + 999) / 1000; }, 5000))
        << bar->maximum();
    EXPECT_EQ(bar->text(), "0.1 MP left");
    EXPECT_EQ(bar->value(), 0);
    const QString waiting = "Waiting for the matte being solved (0.1 MP left)";
    for (const TipRow &row : refusedWhileBusy) {
        SCOPED_TRACE(row.topic);
        const QAction *action = driver->actionByTopic(QLatin1String(row.topic));
        EXPECT_FALSE(action->isEnabled());
        EXPECT_EQ(action->toolTip(), waiting);
        EXPECT_EQ(action->statusTip(), waiting);
    }
    // Nothing to redo: the wait is not what keeps it refused.
    EXPECT_EQ(driver->actionByTopic("redo")->toolTip(), "Redo (Ctrl+Y)");
    EXPECT_TRUE(window->gearWidget()->isRunning());

    held.release();
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_TRUE(bar->isHidden());
    for (const TipRow &row : refusedWhileBusy) {
        SCOPED_TRACE(row.topic);
        const QAction *action = driver->actionByTopic(QLatin1String(row.topic));
        EXPECT_TRUE(action->isEnabled());
        EXPECT_EQ(action->toolTip(), QLatin1String(row.tip));
        EXPECT_EQ(action->statusTip(), QLatin1String(row.tip));
    }
    EXPECT_FALSE(window->gearWidget()->isRunning());
}

// ---------------------------------------------------------------------------------------------
// Status bar: progress and memory

TEST_F(WindowTest, ProgressReportsShowAndHideTheBarAndGear)
{
    open();
    window->onProgress("Loading", 0, 10);
    EXPECT_FALSE(window->progressBar()->isHidden());
    EXPECT_EQ(window->progressBar()->maximum(), 10);
    EXPECT_EQ(window->progressBar()->value(), 0);
    EXPECT_EQ(driver->statusMessage(), "Loading");
    EXPECT_TRUE(window->gearWidget()->isRunning());
    window->onProgress("Loading", 4, 10);
    EXPECT_EQ(window->progressBar()->value(), 4);
    window->onProgress("Loading", 10, 10);
    EXPECT_TRUE(window->progressBar()->isHidden());
    EXPECT_FALSE(window->gearWidget()->isRunning());
    EXPECT_EQ(driver->statusMessage(), "");
    window->onProgress("Loading", 0, 10);
    window->onProgress(QString(), 0, 0);
    EXPECT_TRUE(window->progressBar()->isHidden());
    EXPECT_FALSE(window->gearWidget()->isRunning());
}

// A stroke queued behind the work being solved widens the range; once the first request is
// solved the bar counts it as done out of all the work seen.
TEST_F(WindowTest, WorkQueuedWhileTheWorkerIsBusyWidensTheBarWhichThenCountsWhatIsDone)
{
    open();
    driver->pressKey(Qt::Key_F);
    QProgressBar *bar = window->progressBar();
    const auto steps = [](uint64_t pixels) { return int((pixels + 999) / 1000); };
    MatteProcessor *processor = window->processor();
    HeldWorker held(processor, 2);
    // A click: one request, or two when the worker takes the first before the second is queued.
    ASSERT_TRUE(driver->clickImage(QPointF(imageWidth / 2.0, imageHeight / 2.0)));
    const uint64_t clicked = processor->workLeft();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isHidden() && bar->maximum() == steps(clicked); }, 5000))
        << bar->maximum();

    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    const uint64_t queued = processor->workLeft();
    ASSERT_GT(queued, clicked);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == steps(queued); }, 5000)) << bar->maximum();
    EXPECT_EQ(bar->value(), 0);

    held.release(0);
    ASSERT_TRUE(rig::waitFor([&] { return held.requests.load() == 2; }));
    const uint64_t left = processor->workLeft();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 5000));
    EXPECT_EQ(bar->maximum(), steps(queued));
    EXPECT_EQ(uint64_t(bar->value()), (queued - left) / 1000);
    EXPECT_EQ(bar->text(), "0.1 MP left");

    held.releaseAll();
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_TRUE(bar->isHidden());
}

// The bar is shared: the work left leaves loading's progress alone until loading ends.
TEST_F(WindowTest, LoadingProgressKeepsTheBarFromTheWorkLeftUntilItEnds)
{
    open();
    driver->pressKey(Qt::Key_F);
    QProgressBar *bar = window->progressBar();
    HeldWorker held(window->processor());
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isHidden(); }, 5000));
    window->onProgress("Loading", 0, 10);
    window->onProgress("Loading", 4, 10);
    QSignalSpy readings(window->workLeftDisplay(), &WorkLeftDisplay::workLeftChanged);
    ASSERT_TRUE(readings.wait(5000));
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 4);
    EXPECT_EQ(bar->text(), "40%");
    window->onProgress("Loading", 10, 10);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isHidden(); }, 5000));
    EXPECT_EQ(bar->text(), "0.1 MP left");
}

TEST(WorkLeftText, MegapixelsHaveOneDecimalAndAnyWorkReadsAtLeastATenth)
{
    const LocaleGuard c(QLocale::c());
    struct Row {
        uint64_t pixels;
        const char *text;
    };
    for (const Row &row : {Row{0, "0.0"}, Row{1, "0.1"}, Row{149999, "0.1"}, Row{150000, "0.2"}, Row{3249999, "3.2"},
                           Row{12000000, "12.0"}})
        EXPECT_EQ(WorkLeftDisplay::megapixels(row.pixels), QLatin1String(row.text)) << row.pixels;
    const LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(WorkLeftDisplay::megapixels(3249999), "3,2");
}

TEST_F(WindowTest, MemoryLabelCountsWholeMebibytes)
{
    open();
    const int64_t saved = MemoryManager::currentBytes.load();
    struct Row {
        int64_t bytes;
        const char *text;
    };
    for (const Row &row : {Row{0, "  0MB  "}, Row{1572864, "  1MB  "}, Row{3 * 1048576, "  3MB  "}}) {
        MemoryManager::currentBytes = row.bytes;
        window->onIdle();
        EXPECT_EQ(window->memoryLabel()->text(), QLatin1String(row.text));
    }
    MemoryManager::currentBytes = saved;
}

// The worker never frees a raster itself: it hands it to the release list. With no stroke to
// purge the list on the way, the idle tick frees it, on the GUI thread; else memory would only
// grow over a long session of looking at the result.
TEST_F(WindowTest, TheIdleTickFreesTheRastersTheWorkerHandedOver)
{
    memory.recordFreeThreads();
    open();
    ASSERT_TRUE(driver->waitUntilIdle());
    const size_t before = memory.liveBlocks();
    kv::RasterRef raster = new kv::Raster(64, 64, 4, 1);
    std::thread worker([&raster] { RasterMgr::instance()->release(std::move(raster)); });
    worker.join();
    EXPECT_EQ(memory.liveBlocks(), before + 1) << "freed before the list was purged";
    EXPECT_TRUE(QTest::qWaitFor([&] { return memory.liveBlocks() == before; }, 3000)) << "still held after a tick";
    ASSERT_FALSE(memory.freeThreads().empty());
    EXPECT_EQ(memory.freeThreads().back(), std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------------
// Spill suppression

TEST_F(WindowTest, SwitchingSpillOnOpensTheDialogPreviewsAndCancelKeepsItOnWithTheEarlierValues)
{
    open(true);
    window->viewAction(MainWindow::kView_Composite)->trigger();
    const SpillParameters before = *window->spillParameters();
    float previewed = -1.0f;
    driver->onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<SuppressionDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->amount()->innerSlider()->setValue(dialog->amount()->innerSlider()->value() / 2);
        previewed = window->spillParameters()->amount;
        EXPECT_TRUE(window->spillParameters()->enabled);
        dialog->reject();
    });
    driver->trigger("blue_green_color_suppression");
    EXPECT_EQ(driver->pendingAnswers(), 0);
    EXPECT_NE(previewed, before.amount);
    EXPECT_TRUE(window->spillParameters()->enabled);
    EXPECT_TRUE(driver->actionByTopic("blue_green_color_suppression")->isChecked());
    EXPECT_EQ(window->spillParameters()->amount, before.amount);
    EXPECT_EQ(window->spillParameters()->mode, before.mode);

    // Accepted without changes from the Settings menu: the values stay exactly.
    driver->onNextModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->accept(); });
    window->onSuppressionOptions();
    EXPECT_EQ(window->spillParameters()->amount, before.amount);
    EXPECT_EQ(window->spillParameters()->range, before.range);
    EXPECT_EQ(window->spillParameters()->edge, before.edge);
}

// Off again, the record says so and the composite shows the picture from before suppression: the
// view is not left showing the suppressed colours.
TEST_F(WindowTest, SwitchingSpillOffAgainShowsTheUnsuppressedComposite)
{
    open(true);
    // Foreground everywhere: the composite is the estimated colours, which suppression changes.
    driver->pressKey(Qt::Key_F);
    driver->pressKey(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(driver->clickImage(QPointF(20, 20)));
    ASSERT_TRUE(driver->waitUntilIdle());
    window->viewAction(MainWindow::kView_Composite)->trigger();
    QWidget *viewer = window->viewer();
    // The pointer off the viewer, as the dialog leaves it: no brush outline in any picture.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewer, &leave);
    const auto picture = [viewer] {
        QCoreApplication::processEvents();
        return viewer->grab().toImage();
    };
    const QImage unsuppressed = picture();

    driver->onNextModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->accept(); });
    ASSERT_TRUE(driver->trigger("blue_green_color_suppression"));
    ASSERT_EQ(driver->pendingAnswers(), 0);
    ASSERT_TRUE(window->spillParameters()->isActive());
    ASSERT_NE(picture(), unsuppressed) << "suppression changes nothing on this image";

    ASSERT_TRUE(driver->trigger("blue_green_color_suppression"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "switching off asks nothing";
    EXPECT_FALSE(driver->actionByTopic("blue_green_color_suppression")->isChecked());
    EXPECT_FALSE(window->spillParameters()->enabled);
    EXPECT_FALSE(window->spillParameters()->isActive());
    EXPECT_EQ(picture(), unsuppressed);
}

// ---------------------------------------------------------------------------------------------
// Help

TEST_F(WindowTest, HelpWithoutAHelpSystemSaysSoAndWhatsThisEntersItsMode)
{
    open();
    driver->pressKey(Qt::Key_F1);
    EXPECT_EQ(driver->statusMessage(), "Help is not available.");
    driver->pressKey(Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    // A click on a button in this mode goes to the (absent) help system, not to the button.
    QSignalSpy reset(driver->actionByTopic("reset"), &QAction::triggered);
    QWidget *button = nullptr;
    for (QToolButton *b : window->findChildren<QToolButton *>())
        if (b->defaultAction() == driver->actionByTopic("reset"))
            button = b;
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(WindowTest, HelpOpensTheIndexAndWhatsThisOpensTheTopicOfTheClickedButton)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    {
        HelpSystem help(nullptr, globals.dataPath(QString()), QStringLiteral("ps1"));
        open();
        driver->pressKey(Qt::Key_F1);
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_TRUE(catcher.urls[0].path().endsWith(QLatin1String("/Help/index.html")))
            << qPrintable(catcher.urls[0].toString());
        driver->pressKey(Qt::Key_F1, Qt::ShiftModifier);
        QWidget *button = nullptr;
        for (QToolButton *b : window->findChildren<QToolButton *>())
            if (b->defaultAction() == driver->actionByTopic("reset"))
                button = b;
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(catcher.urls.size(), 2);
        EXPECT_EQ(QUrlQuery(catcher.urls[1]).queryItemValue(QStringLiteral("topic")), "reset");
        driver.reset();
        window.reset();
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// ---------------------------------------------------------------------------------------------
// Closing

struct CloseRow {
    const char *name;
    enum Trimap { Empty, Partial, Complete } trimap;
    // The question answered with this button, or else with this key; neither: no question expected.
    QMessageBox::StandardButton answer;
    Qt::Key key;
    bool closes;
    bool accepted;
};

class WindowClosing : public WindowTest, public ::testing::WithParamInterface<CloseRow> {};

TEST_P(WindowClosing, DecidesWhetherToCloseAndTransfer)
{
    open();
    // A box that no row expects is closed and named rather than waited on until the time-out.
    driver->closeUnexpectedModals();
    const CloseRow &row = GetParam();
    if (row.trimap != CloseRow::Empty) {
        driver->pressKey(Qt::Key_B);
        ASSERT_TRUE(driver->trigger("fill"));
        ASSERT_TRUE(driver->clickImage(QPointF(10, 10)));
        ASSERT_TRUE(driver->waitUntilIdle());
    }
    if (row.trimap == CloseRow::Partial) {
        driver->pressKey(Qt::Key_E);
        window->viewer()->setBrushSize(20);
        ASSERT_TRUE(driver->paintStroke(middleStroke()));
        ASSERT_TRUE(driver->waitUntilIdle());
    }
    QString question;
    if (row.answer != QMessageBox::NoButton) {
        driver->answerMessageBox(row.answer, &question);
    } else if (row.key) {
        driver->onNextModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            QTest::keyClick(box, row.key);
            // A key that answers nothing would leave the box up.
            if (box->isVisible()) {
                ADD_FAILURE() << "the key left the question open";
                box->reject();
            }
        });
    }
    const bool closed = driver->pressDone();
    EXPECT_EQ(closed, row.closes);
    EXPECT_EQ(window->isVisible(), !row.closes);
    EXPECT_EQ(window->accepted(), row.accepted);
    EXPECT_EQ(driver->pendingAnswers(), 0);
    EXPECT_EQ(driver->unexpectedModals(), QStringList());
    if (row.answer != QMessageBox::NoButton || row.key) {
        EXPECT_EQ(question, "The mask is not complete. Quit anyway and transfer a partial result?");
    }
    if (row.accepted) {
        EXPECT_EQ(window->resultRaster().get(), window->processor()->resultRaster().get());
    }
}

// Return is what a hand in a hurry presses: it must keep the window open, like Escape and No.
INSTANTIATE_TEST_SUITE_P(
    Closing, WindowClosing,
    ::testing::Values(CloseRow{"Empty", CloseRow::Empty, QMessageBox::NoButton, Qt::Key(0), true, false},
                      CloseRow{"Complete", CloseRow::Complete, QMessageBox::NoButton, Qt::Key(0), true, true},
                      CloseRow{"PartialNo", CloseRow::Partial, QMessageBox::No, Qt::Key(0), false, false},
                      CloseRow{"PartialYes", CloseRow::Partial, QMessageBox::Yes, Qt::Key(0), true, true},
                      CloseRow{"PartialReturn", CloseRow::Partial, QMessageBox::NoButton, Qt::Key_Return, false, false},
                      CloseRow{"PartialEscape", CloseRow::Partial, QMessageBox::NoButton, Qt::Key_Escape, false,
                               false}),
    CaseName());

// A stroke the worker could not solve (out of memory) leaves its area with the earlier matte. Done
// asks before it writes that, No (the default) keeps the window open; once the stroke is painted
// again and solved, Done closes without asking.
TEST_F(WindowTest, DoneAsksWhileAFailedSolveLeftPaintingUnsolved)
{
    open();
    driver->closeUnexpectedModals();
    // A complete trimap, so that only the failure can make Done ask.
    driver->pressKey(Qt::Key_B);
    ASSERT_TRUE(driver->trigger("fill"));
    ASSERT_TRUE(driver->clickImage(QPointF(10, 10)));
    ASSERT_TRUE(driver->waitUntilIdle());
    ASSERT_TRUE(driver->trigger("fill"));
    std::atomic<bool> failing{true};
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&failing](const ProcessRequest &) {
        if (failing)
            throw std::bad_alloc();
    };
    window->processor()->worker()->setHooks(hooks);
    driver->pressKey(Qt::Key_F);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    failing = false;

    QString question;
    driver->answerMessageBox(QMessageBox::No, &question);
    EXPECT_FALSE(driver->pressDone());
    EXPECT_EQ(question,
              "Some painted areas could not be solved and keep their earlier matte. Quit anyway and "
              "transfer the result?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->accepted());

    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    window->processor()->worker()->setHooks(ProcessThread::Hooks());
    EXPECT_TRUE(driver->pressDone());
    EXPECT_TRUE(window->accepted());
    EXPECT_EQ(driver->unexpectedModals(), QStringList());
}

TEST_F(WindowTest, ClosingIsRefusedWhileTheWorkerRunsAndDoneSucceedsOnceItStops)
{
    open();
    driver->pressKey(Qt::Key_F);
    HeldWorker held(window->processor());
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(driver->statusMessage(),
              "Window cannot be closed during processing. The matte of 0.1 megapixels is still being solved.");
    EXPECT_FALSE(window->accepted());
    // The driver retries Done until the worker is through.
    QTimer::singleShot(50, window.get(), [&] { held.release(); });
    driver->answerMessageBox(QMessageBox::Yes);
    EXPECT_TRUE(driver->pressDone());
    EXPECT_TRUE(window->accepted());
}

// A close that arrives while the button is still down (the window manager's close button) would
// transfer a result without the stroke's last marks.
TEST_F(WindowTest, ClosingIsRefusedInTheMiddleOfAStroke)
{
    open();
    driver->pressKey(Qt::Key_F);
    QWidget *viewer = window->viewer();
    const QPoint at = driver->viewerPoint(QPointF(imageWidth / 2.0, imageHeight / 2.0));
    QTest::mouseMove(viewer, at);
    QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(window->viewer()->isPainting());
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(driver->statusMessage(), "Window cannot be closed during processing.");
    QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(driver->waitUntilIdle());
    driver->answerMessageBox(QMessageBox::Yes);
    EXPECT_TRUE(driver->pressDone());
}

struct RefusalRow {
    const char *name;
    // What the worker says (the driver answers a box it opens), and whether before the refusal.
    std::function<void(MatteProcessor *, WindowDriver &)> say;
    bool before;
    const char *message; // how it begins
};

class WindowRefusal : public WindowTest, public ::testing::WithParamInterface<RefusalRow> {};

// The refusal to close stands over what the worker says meanwhile, so that it is read (a failed
// solve used to replace it a moment later); once the worker is idle the worker's message, held
// back or covered, is shown.
TEST_P(WindowRefusal, StandsOverTheWorkersMessagesUntilTheWorkerIsIdle)
{
    const RefusalRow &row = GetParam();
    open();
    driver->closeUnexpectedModals();
    driver->pressKey(Qt::Key_F);
    HeldWorker held(window->processor());
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
    if (row.before) {
        row.say(window->processor(), *driver);
        ASSERT_TRUE(driver->statusMessage().startsWith(QLatin1String(row.message)));
    }
    window->close();
    const QString refusal = driver->statusMessage();
    ASSERT_TRUE(refusal.startsWith("Window cannot be closed during processing.")) << refusal.toStdString();
    if (!row.before)
        row.say(window->processor(), *driver);
    QCoreApplication::processEvents();
    EXPECT_EQ(driver->statusMessage(), refusal);

    held.release();
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_TRUE(driver->statusMessage().startsWith(QLatin1String(row.message)))
        << driver->statusMessage().toStdString();
    EXPECT_EQ(driver->unexpectedModals(), QStringList());
}

// Away from the stroke, which the worker then solves: its solve does not take the area back.
const QRect kCorner(0, 0, 8, 8);

INSTANTIATE_TEST_SUITE_P(
    Messages, WindowRefusal,
    ::testing::Values(
        RefusalRow{"FailedSolve",
                   [](MatteProcessor *p, WindowDriver &) {
                       emit p->processingFailed(kCorner, QStringLiteral("Solving failed: not enough memory."));
                   },
                   false, "Solving failed: not enough memory."},
        RefusalRow{"RejectedSolve", [](MatteProcessor *p, WindowDriver &) { emit p->solveRejected(kCorner); }, false,
                   "The matte of the area just painted could not be solved"},
        RefusalRow{"JournalFailure",
                   [](MatteProcessor *, WindowDriver &d) {
                       d.answerMessageBox(QMessageBox::Ok);
                       emit UndoHandler::instance()->journalFailed(QStringLiteral("The journal could not be written."));
                   },
                   false, "The journal could not be written."},
        RefusalRow{"FailedSolveShownBefore",
                   [](MatteProcessor *p, WindowDriver &) {
                       emit p->processingFailed(kCorner, QStringLiteral("Solving failed: not enough memory."));
                   },
                   true, "Solving failed: not enough memory."}),
    CaseName());

// Something the user does replaces the refusal, and from then on the worker speaks as usual.
TEST_F(WindowTest, ARefusalReplacedByTheUserLetsTheWorkerSpeakAgain)
{
    open();
    driver->pressKey(Qt::Key_F);
    HeldWorker held(window->processor());
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
    window->close();
    ASSERT_TRUE(driver->statusMessage().startsWith("Window cannot be closed during processing."));
    driver->pressKey(Qt::Key_F1);
    ASSERT_EQ(driver->statusMessage(), "Help is not available.");
    emit window->processor()->processingFailed(QRect(0, 0, 8, 8), QStringLiteral("Solving failed."));
    EXPECT_EQ(driver->statusMessage(), "Solving failed.");
    held.release();
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(driver->statusMessage(), "Solving failed.");
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(WindowTest, DestroyingTheWindowWhileTheWorkerRunsStopsItFirst)
{
    open();
    driver->pressKey(Qt::Key_F);
    rig::Latch gate;
    std::atomic<bool> taken{false};
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        taken = true;
        gate.wait();
    };
    hooks.cancelRequested = [&] { gate.open(); };
    // What the worker finds when it hands the request's rasters over, as the window goes.
    std::atomic<int> releaseListThere{-1};
    hooks.afterProcess = [&](const ProcessRequest &, const ProcessTimings &) {
        releaseListThere = RasterMgr::instance() != nullptr ? 1 : 0;
    };
    window->processor()->worker()->setHooks(hooks);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(rig::waitFor([&] { return taken.load(); }));
    // The destructor cancels the worker, which lets the held request finish: it hands its
    // rasters to the release list, which must still be there.
    driver.reset();
    window.reset();
    EXPECT_EQ(releaseListThere.load(), 1) << "the worker finished after the release list had gone";
    EXPECT_EQ(RasterMgr::instance(), nullptr);
    EXPECT_EQ(UndoHandler::instance(), nullptr);
}

struct FailureRow {
    const char *name;
    const char *topic;
    const char *message;
};

class WindowEngineFailures : public WindowTest, public ::testing::WithParamInterface<FailureRow> {};

// Nothing the engine raises leaves a slot: the failure is said in the status bar and the window
// goes on.
TEST_P(WindowEngineFailures, AreReportedAndGoNoFurther)
{
    open();
    const FailureRow &row = GetParam();
    // A history to undo and a region to fill: a painted stroke, undone once for Redo.
    driver->pressKey(Qt::Key_F);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    if (QLatin1String(row.topic) == QLatin1String("redo")) {
        ASSERT_TRUE(driver->trigger("undo"));
        ASSERT_TRUE(driver->waitUntilIdle());
    }
    const size_t foreground = countCodes(kTrimap_Foreground);
    memory.failOnThread(std::this_thread::get_id());
    bool triggered = false;
    EXPECT_NO_THROW(triggered = driver->trigger(QLatin1String(row.topic)));
    memory.failOnThread(std::thread::id());
    EXPECT_TRUE(triggered);
    EXPECT_TRUE(driver->statusMessage().startsWith(QLatin1String(row.message)))
        << driver->statusMessage().toStdString();
    ASSERT_TRUE(driver->waitUntilIdle());
    // The window still works: the history is consistent with the trimap.
    if (driver->actionByTopic("undo")->isEnabled()) {
        ASSERT_TRUE(driver->trigger("undo"));
        ASSERT_TRUE(driver->waitUntilIdle());
        EXPECT_LE(countCodes(kTrimap_Foreground), foreground);
    }
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_GT(countCodes(kTrimap_Foreground), 0u);
}

INSTANTIATE_TEST_SUITE_P(Failures, WindowEngineFailures,
                         ::testing::Values(FailureRow{"AutoFill", "auto_fill", "Auto Fill failed"},
                                           FailureRow{"Undo", "undo", "Undo failed"},
                                           FailureRow{"Redo", "redo", "Redo failed"}),
                         CaseName());

TEST_F(WindowTest, AFailedSolveIsShownInTheStatusBar)
{
    open();
    driver->pressKey(Qt::Key_F);
    std::atomic<bool> failedOnce{false};
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        if (!failedOnce.exchange(true))
            memory.failOnThread(std::this_thread::get_id());
    };
    hooks.afterProcess = [&](const ProcessRequest &, const ProcessTimings &) {
        memory.failOnThread(std::thread::id());
    };
    window->processor()->worker()->setHooks(hooks);
    QSignalSpy failed(window->processor(), &MatteProcessor::processingFailed);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    ASSERT_GE(failed.count(), 1);
    EXPECT_EQ(driver->statusMessage(), failed.first().at(1).toString());
    EXPECT_FALSE(driver->statusMessage().isEmpty());
}

TEST_F(WindowTest, AJournalFailureIsShownInAWarningAndTheStatusBar)
{
    open();
    QString text;
    driver->answerMessageBox(QMessageBox::Ok, &text);
    emit UndoHandler::instance()->journalFailed(QStringLiteral("The undo journal could not be written."));
    EXPECT_EQ(driver->pendingAnswers(), 0);
    EXPECT_EQ(text, "The undo journal could not be written.");
    EXPECT_EQ(driver->statusMessage(), "The undo journal could not be written.");
}

// The part of a rejection message that names the area.
QString areaText(const QRect &area)
{
    return QStringLiteral("(around x %1\u2013%2, y %3\u2013%4)")
        .arg(area.left())
        .arg(area.right())
        .arg(area.top())
        .arg(area.bottom());
}

// The processor's signals for one request as the worker reports it, then the worker stopping.
void report(MatteProcessor *processor, const QRect &rect, bool rejected)
{
    emit processor->processed(rect);
    emit processor->changed(rect);
    if (rejected)
        emit processor->solveRejected(rect);
    emit processor->processingStopped();
}

// A painted stroke whose solve the engine rejects names its area; painting over it again once
// the solver can solve clears the message.
TEST_F(WindowTest, ARejectedSolveIsShownWithItsAreaUntilALaterSolveCoversIt)
{
    open();
    MatteSolverSettings *settings = window->processor()->matteSolverSettings();
    const float gamma = settings->gamma;
    settings->gamma = 1e20f; // a data term beyond single precision: no solve is accepted
    QRect rejected;
    QObject::connect(window->processor(), &MatteProcessor::solveRejected, [&](const QRect &rect) { rejected |= rect; });
    window->viewer()->setBrushSize(20);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    ASSERT_TRUE(rejected.isValid());
    EXPECT_TRUE(driver->statusMessage().startsWith("The matte of the area just painted could not be solved"));
    EXPECT_TRUE(driver->statusMessage().contains(areaText(rejected))) << driver->statusMessage().toStdString();

    settings->gamma = gamma;
    window->viewer()->setBrushSize(30);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(driver->statusMessage(), QString());
}

// The bookkeeping of the message, with the worker's signals sent by hand: a rejected request's
// own update does not clear it, a later update of part of the area narrows it, one of the rest
// clears it; a message shown since is left alone; the history forgets the area.
TEST_F(WindowTest, ARejectionMessageFollowsTheAreaLeftUnsolved)
{
    open();
    MatteProcessor *processor = window->processor();
    const QRect left(20, 30, 60, 40);
    const QRect right(80, 30, 60, 40);

    report(processor, left, true);
    report(processor, right, true);
    EXPECT_TRUE(driver->statusMessage().contains(areaText(left | right))) << driver->statusMessage().toStdString();
    report(processor, left.adjusted(-10, -10, 0, 10), false);
    EXPECT_TRUE(driver->statusMessage().contains(areaText(right))) << driver->statusMessage().toStdString();
    // Reported, then rejected again in the same pass of the worker: still unsolved.
    emit processor->processed(right);
    emit processor->changed(right);
    emit processor->solveRejected(right);
    emit processor->processed(QRect(0, 0, 10, 10));
    emit processor->changed(QRect(0, 0, 10, 10));
    emit processor->processingStopped();
    EXPECT_TRUE(driver->statusMessage().contains(areaText(right)));
    report(processor, right, false);
    EXPECT_EQ(driver->statusMessage(), QString());

    // Another message since: the area is still followed, the other message stays.
    report(processor, left, true);
    window->statusBar()->showMessage(QStringLiteral("Something else."));
    report(processor, left, false);
    EXPECT_EQ(driver->statusMessage(), QStringLiteral("Something else."));
    report(processor, right, false);
    EXPECT_EQ(driver->statusMessage(), QStringLiteral("Something else."));

    // Undo, Redo and Reset forget the area and take its message away; a stroke makes a history.
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    const struct {
        const char *what;
        std::function<void()> act;
    } forgetting[] = {
        {"undo", [&] { driver->pressKey(Qt::Key_Z, Qt::ControlModifier); }},
        {"redo", [&] { driver->pressKey(Qt::Key_Y, Qt::ControlModifier); }},
        {"reset", [&] { ASSERT_TRUE(driver->trigger("reset")); }},
    };
    for (const auto &step : forgetting) {
        SCOPED_TRACE(step.what);
        report(processor, left, true);
        ASSERT_TRUE(driver->statusMessage().contains(areaText(left)));
        step.act();
        ASSERT_TRUE(driver->waitUntilIdle());
        EXPECT_EQ(driver->statusMessage(), QString());
    }
}

struct AutoFillMessageRow {
    std::string name;
    int tiedStrips; // unpainted columns between foreground and background, each a tie
    const char *message;
};

class WindowAutoFillMessage : public WindowTest, public ::testing::WithParamInterface<AutoFillMessageRow> {};

// Foreground on the left, background on the right, holes in the background that Auto Fill paints,
// and unpainted strips from the top edge to the bottom edge between foreground and background,
// whose votes tie: the status bar says how many regions were left, and nothing when none was.
TEST_P(WindowAutoFillMessage, SaysHowManyRegionsAutoFillLeftUnpainted)
{
    const AutoFillMessageRow &row = GetParam();
    open();
    kv::Raster &c = codes();
    rig::fillRect(c, QRect(0, 0, imageWidth, imageHeight), kTrimap_Background);
    rig::fillRect(c, QRect(0, 0, 60, imageHeight), kTrimap_Foreground);
    for (int i = 0; i < row.tiedStrips; ++i) {
        // Foreground on the strip's left, background on its right.
        rig::fillRect(c, QRect(60 + 40 * i, 0, 20, imageHeight), kTrimap_Foreground);
        rig::fillRect(c, QRect(80 + 40 * i, 0, 5, imageHeight), kTrimap_Missing);
    }
    rig::fillRect(c, QRect(200, 20, 10, 10), kTrimap_Missing);
    rig::fillRect(c, QRect(200, 120, 10, 10), kTrimap_Missing);
    window->trimap()->invalidate();
    driver->pressKey(Qt::Key_F, Qt::ShiftModifier);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(countCodes(kTrimap_Missing), size_t(row.tiedStrips) * 5 * imageHeight) << "only the strips are left";
    EXPECT_EQ(driver->statusMessage(), QString::fromUtf8(row.message));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WindowAutoFillMessage,
    ::testing::Values(AutoFillMessageRow{"AllDecided", 0, ""},
                      AutoFillMessageRow{"OneLeft", 1,
                                         "Auto Fill left 1 region unpainted: its surroundings are as much foreground "
                                         "as background. Paint it with a brush or Fill."},
                      AutoFillMessageRow{"ThreeLeft", 3,
                                         "Auto Fill left 3 regions unpainted: their surroundings are as much "
                                         "foreground as background. Paint them with a brush or Fill."}),
    CaseName());
