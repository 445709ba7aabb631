// Construction of the editor window: its working objects, actions, tool bars, status bar and
// connections, the display sources once the layers are known, and the results the run reads.
// The slots are in mainwindowslots.cpp.
#include "editor/mainwindow.h"

#include "editor/helpeventfilter.h"
#include "editor/style/iconfactory.h"
#include "editor/viewer.h"
#include "editor/viewercontrols.h"
#include "editor/viewerscroller.h"
#include "editor/views/editsource.h"
#include "editor/views/resultsource.h"
#include "editor/views/trimapsource.h"
#include "editor/widgets/gearwidget.h"
#include "editor/widgets/workleftdisplay.h"
#include "matting/matteprocessor.h"
#include "matting/spillparameters.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/globals.h"
#include "services/productinfo.h"
#include "services/rastermgr.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// A brush or view action of the tables: its name, key, picture, data value and help topic.
struct ActionRow {
    // The table literal is only marked for translation by QT_TR_NOOP; tr(row.name) looks it up
    // when the action is made, so the static tables hold the untranslated text.
    const char *name;
    // Used twice: parsed as the shortcut and appended to the text in parentheses, so "Paint
    // Foreground" with "f" reads "Paint Foreground (f)". The two cannot drift apart.
    const char *key;
    // A bare name without path or extension; resourcePicture completes it.
    const char *icon;
    // A Trimap brush type in the brush tables, a ViewMode in the view table. It travels in the
    // action's data, which is how a slot shared by the whole group can tell the actions apart.
    int data;
    const char *topic;
};

// "paintFG" becomes ":/Resources/paintFG.png".
QString resourcePicture(const char *name) { return QStringLiteral(":/Resources/%1.png").arg(QLatin1String(name)); }

// A tool bar never gets less room than its buttons need. Left to itself it shrinks with the window
// and hides its last buttons behind its extension arrow (the lower paint buttons, on a small
// window); held at its size hint, the window's layout, and with it the window's minimum size,
// makes room for every button in the bar's current orientation.
void keepEveryButtonShown(QToolBar *bar) { bar->setMinimumSize(bar->sizeHint()); }

} // namespace

// The order follows what each step is handed: the trimap goes into the matting controller, both go
// into the viewer, and the tool bars come before the viewer because the connections at the end
// need both sides. While the bars are built m_viewer is still null, so nothing in the create
// functions may set off a slot that uses it. The viewer has no source until setSources.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    // Made without a parent, so the destructor deletes it explicitly.
    m_spillParameters = new SpillParameters();

    setWindowTitle(Globals::productInfo()->productName);
    // Without a Globals instance the window keeps the default icon.
    if (Globals *globals = Globals::instance())
        setWindowIcon(globals->windowIcon());

    // On the application object, so that it sees the What's This event of every widget.
    qApp->installEventFilter(new HelpEventFilter(this));

    // No member keeps this pointer: the window owns the handler as its parent, and setSources
    // reaches it through UndoHandler::instance().
    auto *undoHandler = new UndoHandler(this);
    connect(undoHandler, &UndoHandler::changed, this, &MainWindow::updateUndo);
    connect(undoHandler, &UndoHandler::journalFailed, this, &MainWindow::onJournalFailed);

    // Held by the parent link alone, so it lives until the window deletes its children.
    new RasterMgr(this);
    m_suppressionDialog = nullptr;

    m_trimap = new Trimap(this);
    m_processor = new MatteProcessor(m_trimap, this);
    connect(m_processor, &MatteProcessor::progress, this, &MainWindow::onProgress);
    connect(m_processor, &MatteProcessor::processingStarted, this, &MainWindow::onBeginProcessing);
    connect(m_processor, &MatteProcessor::processingStopped, this, &MainWindow::onEndProcessing);
    // The area is noted before the message is handled, so whatever onProcessingFailed leads to
    // already finds the failed rectangle recorded.
    connect(m_processor, &MatteProcessor::processingFailed, this, [this](const QRect &rect, const QString &message) {
        noteFailedArea(rect);
        onProcessingFailed(message);
    });
    connect(m_processor, &MatteProcessor::processed, this, &MainWindow::onRequestProcessed);
    connect(m_processor, &MatteProcessor::solveRejected, this, &MainWindow::onSolveRejected);

    // Set before the bars are measured below, since the icon size enters the size hint that
    // becomes their minimum size.
    setIconSize(QSize(32, 32));
    statusBar()->setVisible(true);
    m_progressBar = new QProgressBar();
    m_progressBar->hide();
    // Left to itself the bar takes half the status bar and cuts off the message beside it, which
    // says why the window refuses to close while the bar shows the work left.
    m_progressBar->setMaximumWidth(m_progressBar->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 32);
    m_memoryLabel = new QLabel(tr("0MB"));
    m_gearWidget = new GearWidget();
    statusBar()->addPermanentWidget(m_progressBar, 0);
    statusBar()->addPermanentWidget(m_memoryLabel, 0);
    statusBar()->addPermanentWidget(m_gearWidget, 0);
    // Slots of one signal run in the order they were connected: on a start or stop of the worker
    // the window's own slot comes first, then the gear, then the display of the work left. Moving
    // these lines changes that order.
    connect(m_processor, &MatteProcessor::processingStarted, m_gearWidget, &GearWidget::start);
    connect(m_processor, &MatteProcessor::processingStopped, m_gearWidget, &GearWidget::stop);
    m_workLeft = new WorkLeftDisplay(m_processor, m_progressBar, this);
    connect(m_processor, &MatteProcessor::processingStarted, m_workLeft, &WorkLeftDisplay::start);
    connect(m_processor, &MatteProcessor::processingStopped, m_workLeft, &WorkLeftDisplay::stop);
    connect(m_workLeft, &WorkLeftDisplay::workLeftChanged, this, &MainWindow::updateBusyTips);
    m_accepted = false;

    createPaintToolBar();
    createHelpToolBar();
    createViewToolBar();
    createHistoryToolBar();
    createProcessToolBar();
    // Copies the tips while they are still the actions' own, so that updateBusyTips can put them
    // back after a busy spell. This has to follow the paint, history and process bars, which make
    // these five actions; earlier the pointers would be null.
    m_idleTips = {IdleTip{m_undoAction, m_undoAction->toolTip()}, IdleTip{m_redoAction, m_redoAction->toolTip()},
                  IdleTip{m_doneAction, m_doneAction->toolTip()},
                  IdleTip{m_autoFillAction, m_autoFillAction->toolTip()},
                  IdleTip{m_fillAction, m_fillAction->toolTip()}};

    // Measured polished, with the style's metrics and fonts; again when a bar is moved to an area
    // of the other orientation (a restored state, or the user dragging it).
    for (QToolBar *bar : findChildren<QToolBar *>(QString(), Qt::FindDirectChildrenOnly)) {
        // An unpolished bar may not have its style's fonts and metrics yet, and its size hint
        // would then fix a wrong minimum.
        bar->ensurePolished();
        keepEveryButtonShown(bar);
        // The minimum measured for a horizontal bar is wide and low, which is wrong once the bar
        // stands upright, so it is taken again. With the bar as context object the connection goes
        // when the bar does.
        connect(bar, &QToolBar::orientationChanged, bar, [bar] { keepEveryButtonShown(bar); });
    }

    // Scroller, viewer and controls are nested into one central widget, which lets the destructor
    // take the viewer down by deleting that widget.
    auto *scroller = new ViewerScroller();
    m_viewer = new Viewer(m_trimap, m_processor);
    scroller->setViewer(m_viewer);
    setCentralWidget(new ViewerControls(scroller, this));

    connect(m_fillAction, &QAction::triggered, this, &MainWindow::onFill);
    // Connected to toggled, not triggered: picking another brush makes the exclusive group uncheck
    // this action, which raises toggled alone, and the viewer has to leave auto painting then too.
    connect(m_autoPaintAction, &QAction::toggled, m_viewer, &Viewer::setAutoBrush);
    // The way back from the viewer to the button. setChecked raises toggled but not triggered, so
    // onFill is not called again and the two connections cannot chase each other.
    connect(m_viewer, &Viewer::fillModeChanged, m_fillAction, &QAction::setChecked);
    connect(m_viewer, &Viewer::paintStarted, this, &MainWindow::updateUndo);
    // Starting to paint is doing something other than waiting to close.
    connect(m_viewer, &Viewer::paintStarted, this, &MainWindow::endRefusal);
    // The end of a stroke shares the slot of the worker's stop, because isIdle needs both to be
    // over and either may be the last to finish.
    connect(m_viewer, &Viewer::paintStopped, this, &MainWindow::onEndProcessing);
    connect(m_viewer, &Viewer::paintFailed, this,
            [this](const QString &message) { statusBar()->showMessage(message); });

    auto *idleTimer = new QTimer(this);
    connect(idleTimer, &QTimer::timeout, this, &MainWindow::onIdle);
    idleTimer->start(1000);
}

MainWindow::~MainWindow()
{
    // Children go in the order they were made, so the release list and the trimap would go before
    // the controller stops its worker, which still uses both. The viewer (which paints through the
    // controller) goes first, then the controller joins its worker; the rest follows.
    delete centralWidget();
    // isIdle tests this pointer before it asks about a stroke, so it must not keep the address of
    // the deleted viewer.
    m_viewer = nullptr;
    // The display of the work left asks the controller.
    delete m_workLeft;
    m_workLeft = nullptr;
    m_processor->cancel();
    delete m_processor;
    m_processor = nullptr;
    delete m_spillParameters;
}

QAction *MainWindow::addToolAction(QToolBar *bar, const QString &iconFile, const QString &text, const QString &topic,
                                   const QString &toolTip)
{
    QAction *action = bar->addAction(loadToolIcon(iconFile), text);
    if (!toolTip.isEmpty())
        action->setToolTip(toolTip);
    // toolTip() falls back to the action's text when no tip was set, so this fills the status tip
    // in both cases; it has to come after setToolTip to pick up a given one.
    action->setStatusTip(action->toolTip());
    action->setWhatsThis(topic);
    return action;
}

QToolButton *MainWindow::addPopupButton(QToolBar *bar, const QString &iconFile, const QString &tip,
                                        const QString &topic)
{
    auto *button = new QToolButton(bar);
    button->setIcon(loadToolIcon(iconFile));
    button->setToolTip(tip);
    button->setStatusTip(tip);
    button->setWhatsThis(topic);
    // A button given a menu opens it on the press, without the usual delay. The brush size and
    // opacity buttons get no menu in createPaintToolBar and work through their clicked signal
    // instead.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    bar->addWidget(button);
    return button;
}

void MainWindow::createPaintToolBar()
{
    QToolBar *bar = new QToolBar(tr("Paint"), this);
    // QMainWindow saves and restores tool bar positions by object name; with a changed name a
    // stored layout no longer finds its bar.
    bar->setObjectName(QStringLiteral("paint"));
    addToolBar(Qt::LeftToolBarArea, bar);

    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    connect(group, &QActionGroup::triggered, this, &MainWindow::onBrush);

    auto addBrush = [&](const ActionRow &row) {
        // The same text serves as label, tool tip and status tip, since addToolAction is given no
        // separate tip here.
        const QString text = tr("%1 (%2)").arg(tr(row.name), QLatin1String(row.key));
        QAction *action = addToolAction(bar, resourcePicture(row.icon), text, QLatin1String(row.topic));
        action->setShortcut(QKeySequence(QLatin1String(row.key)));
        action->setData(row.data);
        action->setCheckable(true);
        group->addAction(action);
    };
    // Each brush action carries its brush type.
    static const ActionRow mixed[] = {
        {QT_TR_NOOP("Paint FG/BG/Unknown"), "1", "paintUMix", Trimap::kBrush_FgBgUnknown, "paint_fg_bg_unknown"},
        {QT_TR_NOOP("Paint FG/Unknown"), "2", "paintUFG", Trimap::kBrush_FgUnknown, "paint_fg_unknown"},
        {QT_TR_NOOP("Paint BG/Unknown"), "3", "paintUBG", Trimap::kBrush_BgUnknown, "paint_bg_unknown"},
    };
    static const ActionRow plain[] = {
        {QT_TR_NOOP("Paint Foreground"), "f", "paintFG", Trimap::kBrush_Foreground, "paint_foreground"},
        {QT_TR_NOOP("Paint Background"), "b", "paintBG", Trimap::kBrush_Background, "paint_background"},
        {QT_TR_NOOP("Touch-up Unknown"), "u", "paintUnknown", Trimap::kBrush_Unknown, "touchup_unknown"},
        {QT_TR_NOOP("Eraser"), "e", "eraser", Trimap::kBrush_Eraser, "eraser"},
    };
    for (const ActionRow &row : mixed)
        addBrush(row);
    bar->addSeparator();

    m_autoPaintAction = addToolAction(bar, QStringLiteral(":/Resources/paintAuto.png"), tr("Auto Paint"),
                                      QStringLiteral("auto_paint"), tr("Auto Paint (4)"));
    m_autoPaintAction->setShortcut(QKeySequence(QStringLiteral("4")));
    m_autoPaintAction->setCheckable(true);
    // In the group, auto paint and the brushes switch each other off. The group's triggered signal
    // also hands this action to onBrush, and unlike the brushes it has no data set: its QVariant
    // is invalid, not a brush type.
    group->addAction(m_autoPaintAction);

    m_autoFillAction = addToolAction(bar, QStringLiteral(":/Resources/autoFill.png"), tr("Auto Fill"),
                                     QStringLiteral("auto_fill"), tr("Auto Fill (Shift+f)"));
    // Three actions share the letter: f alone paints foreground, Shift+F fills automatically and
    // Ctrl+F switches fill. Two enabled actions with the same sequence in one window would be
    // ambiguous and neither would trigger, so check the other tables before changing a key.
    m_autoFillAction->setShortcut(QKeySequence(QStringLiteral("Shift+F")));
    connect(m_autoFillAction, &QAction::triggered, this, &MainWindow::onAutoFill);
    bar->addSeparator();

    for (const ActionRow &row : plain)
        addBrush(row);
    bar->addSeparator();

    m_fillAction = addToolAction(bar, QStringLiteral(":/Resources/fill.png"), tr("Fill"), QStringLiteral("fill"),
                                 tr("Fill (Ctrl+f)"));
    m_fillAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    // Checkable but outside the brush group, so turning fill on leaves the current brush checked.
    m_fillAction->setCheckable(true);
    bar->addSeparator();

    m_brushSizeButton = addPopupButton(bar, QStringLiteral(":/Resources/brushSize.png"), tr("Brush Size"),
                                       QStringLiteral("brush_size"));
    m_brushOpacityButton = addPopupButton(bar, QStringLiteral(":/Resources/opacity.png"), tr("Brush Opacity"),
                                          QStringLiteral("brush_opacity"));
    connect(m_brushSizeButton, &QToolButton::clicked, this, [this] { onBrushSize(); });
    // onBrushOpacity is overloaded, with and without an int; the lambda picks the one without,
    // where a plain member pointer would be ambiguous.
    connect(m_brushOpacityButton, &QToolButton::clicked, this, [this] { onBrushOpacity(); });

    // Checks the first brush of the mixed table, key 1. The group's triggered signal is not raised
    // by setChecked, so onBrush does not run here, where the viewer does not exist yet.
    group->actions().first()->setChecked(true);
}

void MainWindow::createHelpToolBar()
{
    QToolBar *bar = addToolBar(tr("Help"));
    bar->setObjectName(QStringLiteral("help_toolBar"));
    // No topic: What's This on the help button opens the help index.
    m_helpButton = addPopupButton(bar, QStringLiteral(":/Resources/help_24.png"), tr("Help"), QString());
    // The button has to be the parent: setMenu does not take ownership of the menu.
    auto *menu = new QMenu(m_helpButton);
    QAction *help = menu->addAction(tr("%1 Help...").arg(Globals::productInfo()->productName));
    help->setShortcut(QKeySequence(QStringLiteral("F1")));
    connect(help, &QAction::triggered, this, &MainWindow::onHelp);
    QAction *whatsThis = menu->addAction(tr("What's This?..."));
    whatsThis->setShortcut(QKeySequence(QStringLiteral("Shift+F1")));
    connect(whatsThis, &QAction::triggered, this, &MainWindow::onWhatsThis);
    m_helpButton->setMenu(menu);
}

void MainWindow::createViewToolBar()
{
    QToolBar *bar = addToolBar(tr("View"));
    bar->setObjectName(QStringLiteral("view"));
    m_viewGroup = new QActionGroup(this);
    m_viewGroup->setExclusive(true);
    connect(m_viewGroup, &QActionGroup::triggered, this, &MainWindow::onViewMode);
    // The rows must keep the order of ViewMode, because viewAction takes a mode as the position in
    // the group. kView_Mask is 2 and so has to be the third row, F4; setSources fills
    // m_viewSources in the same order.
    static const ActionRow views[] = {
        {QT_TR_NOOP("View Foreground"), "F2", "foreground", kView_Foreground, "view_fg"},
        {QT_TR_NOOP("View Background"), "F3", "background", kView_Background, "view_bg"},
        {QT_TR_NOOP("View Mask"), "F4", "mask", kView_Mask, "view_mask"},
        {QT_TR_NOOP("View Composite"), "F5", "composite", kView_Composite, "view_composite"},
        {QT_TR_NOOP("View Trimap"), "F6", "trimap", kView_Trimap, "view_trimap"},
    };
    for (const ActionRow &row : views) {
        const QString text = tr("%1 (%2)").arg(tr(row.name), QLatin1String(row.key));
        QAction *action = addToolAction(bar, resourcePicture(row.icon), text, QLatin1String(row.topic));
        action->setShortcut(QKeySequence(QLatin1String(row.key)));
        action->setData(row.data);
        action->setCheckable(true);
        m_viewGroup->addAction(action);
    }

    struct KeySlot {
        Qt::Key key;
        void (MainWindow::*slot)();
    };
    // Keys without a button of their own. W and Q double the up and down arrows for the brush
    // size.
    static const KeySlot keys[] = {
        {Qt::Key_Left, &MainWindow::onPrevView},   {Qt::Key_Right, &MainWindow::onNextView},
        {Qt::Key_Up, &MainWindow::onIncBrushSize}, {Qt::Key_Down, &MainWindow::onDecBrushSize},
        {Qt::Key_W, &MainWindow::onIncBrushSize},  {Qt::Key_Q, &MainWindow::onDecBrushSize},
    };
    for (const KeySlot &entry : keys) {
        auto *shortcut = new QShortcut(QKeySequence(entry.key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, entry.slot);
    }

    bar->addSeparator();
    m_showPaintAction = addToolAction(bar, QStringLiteral(":/Resources/showPaint.png"), tr("Show Paint (p)"),
                                      QStringLiteral("show_paint"));
    m_showPaintAction->setShortcut(QKeySequence(QStringLiteral("p")));
    m_showPaintAction->setCheckable(true);
    // Uses toggled, so onShowPaint also follows a change of the check mark made by code, not just
    // a click.
    connect(m_showPaintAction, &QAction::toggled, this, &MainWindow::onShowPaint);
}

void MainWindow::createHistoryToolBar()
{
    QToolBar *bar = addToolBar(tr("History"));
    bar->setObjectName(QStringLiteral("history_toolBar"));
    m_undoAction =
        addToolAction(bar, QStringLiteral(":/Resources/undo_24.png"), tr("Undo (Ctrl+Z)"), QStringLiteral("undo"));
    m_undoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    // There is no history yet; updateUndo runs when the undo handler reports a change and when a
    // stroke starts.
    m_undoAction->setEnabled(false);
    connect(m_undoAction, &QAction::triggered, this, [this] { undoOrRedo(false); });
    m_redoAction =
        addToolAction(bar, QStringLiteral(":/Resources/redo_24.png"), tr("Redo (Ctrl+Y)"), QStringLiteral("redo"));
    m_redoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
    m_redoAction->setEnabled(false);
    connect(m_redoAction, &QAction::triggered, this, [this] { undoOrRedo(true); });
    bar->addSeparator();
    m_resetAction = addToolAction(bar, QStringLiteral(":/Resources/reset.png"), tr("Reset"), QStringLiteral("reset"));
    connect(m_resetAction, &QAction::triggered, this, &MainWindow::onReset);
}

void MainWindow::createProcessToolBar()
{
    QToolBar *bar = addToolBar(tr("Process"));
    bar->setObjectName(QStringLiteral("process_toolBar"));

    m_settingsButton =
        addPopupButton(bar, QStringLiteral(":/Resources/confg_24.png"), tr("Settings"), QStringLiteral("settings"));
    auto *menu = new QMenu(m_settingsButton);
    static const char *const colorNames[] = {QT_TR_NOOP("Foreground"), QT_TR_NOOP("Background"), QT_TR_NOOP("Unknown")};
    // One index ties four things together: the colour table entry, the name, the action's data and
    // its place in m_colorActions. Index 1 is "Background" in the menu and takes entry 1 of the
    // table. The loop is bounded by m_colorActions, so colorNames needs at least as many entries.
    for (size_t i = 0; i < m_colorActions.size(); ++i) {
        QAction *action = menu->addAction(colorIcon(Trimap::colorTable()[i]), tr(colorNames[i]));
        action->setData(int(i));
        connect(action, &QAction::triggered, this, &MainWindow::onColor);
        m_colorActions[i] = action;
    }
    menu->addSeparator();
    // Made without a swatch; setSources adds it once the stored colour is known, and also decides
    // whether the entry is enabled.
    m_backgroundColorAction = menu->addAction(tr("Background Color"));
    connect(m_backgroundColorAction, &QAction::triggered, this, &MainWindow::onBackgroundColor);
    menu->addSeparator();
    QAction *options = menu->addAction(tr("Spill Suppression Options"));
    connect(options, &QAction::triggered, this, &MainWindow::onSuppressionOptions);
    m_settingsButton->setMenu(menu);

    m_edgeColorAction = addToolAction(bar, QStringLiteral(":/Resources/paint_24.png"), tr("Edge Color Estimation"),
                                      QStringLiteral("edge_color_estimation"));
    m_edgeColorAction->setCheckable(true);
    // On from the start, so edgeColorEstimation() answers true until the check mark is changed.
    // onFgProcessing hangs on triggered, which setChecked does not raise, so it is not told of
    // this initial state.
    m_edgeColorAction->setChecked(true);
    connect(m_edgeColorAction, &QAction::triggered, this, &MainWindow::onFgProcessing);
    m_spillAction = addToolAction(bar, QStringLiteral(":/Resources/spillSuppress.png"),
                                  tr("Blue/Green Spill Suppression"), QStringLiteral("blue_green_color_suppression"));
    m_spillAction->setCheckable(true);
    connect(m_spillAction, &QAction::triggered, this, &MainWindow::onSpillSuppression);
    m_doneAction = addToolAction(bar, QStringLiteral(":/Resources/apps_24.png"), tr("Done"), QStringLiteral("done"));
    connect(m_doneAction, &QAction::triggered, this, &MainWindow::onProcess);
}

void MainWindow::setSources(ImageSource *image, ImageSource *background)
{
    m_imageSource = image;
    m_backgroundSource = background;
    // Without an image the handler gets an invalid size, -1 x -1, rather than a null pointer being
    // followed.
    if (UndoHandler *undo = UndoHandler::instance())
        undo->setImageSize(image ? image->size() : QSize());
    m_processor->setSource(image);
    forgetRejectedArea();
    m_processor->setBackgroundSource(background);
    m_trimap->setSource(image);

    // One object serves two views: it fills both the mask and the composite entry of
    // m_viewSources.
    auto *result = new ResultSource(m_processor, this);
    m_trimapSource = new TrimapSource(m_trimap, this);
    m_editSource = new EditSource(m_processor, result, m_trimapSource, image, background, m_spillParameters, this);

    // The colour can be chosen only when there is no valid second layer to use as background; a
    // null pointer counts as none.
    m_backgroundColorAction->setEnabled(!background || !background->isValid());

    // A stored value that is no colour falls back to the default rather than composing over black.
    const QColor fallback = m_editSource->backgroundColor();
    // The default passed to value() covers a missing key only. A stored value that cannot be
    // converted comes out as an invalid QColor, which the check below catches.
    QColor color = Globals::settings()->value(QStringLiteral("/backgroundColor"), fallback).value<QColor>();
    if (!color.isValid())
        color = fallback;
    m_editSource->setBackgroundColor(color);
    m_backgroundColorAction->setIcon(colorIcon(m_editSource->backgroundColor()));

    // Indexed by ViewMode: foreground, background, mask, composite, trimap. Entries may be null,
    // for instance the background when there is no second layer.
    m_viewSources = {image, background, result, result, m_trimapSource};
    // Marks the button only: setChecked does not raise the group's triggered signal, so onViewMode
    // is not run.
    viewAction(kView_Mask)->setChecked(true);
    // The viewer gets the edit source, not an entry of m_viewSources, and gets it last, when its
    // background colour is already set.
    m_viewer->setSource(m_editSource);
}

bool MainWindow::edgeColorEstimation() const { return m_edgeColorAction->isChecked(); }

kv::RasterRef MainWindow::resultRaster() const { return m_processor->resultRaster(); }

QPixmap MainWindow::colorIcon(const QColor &color)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, which would show through a colour that is not fully
    // opaque.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QBrush(color, Qt::SolidPattern));
    // The rectangle from (0, 0) to (14, 14) is 15 x 15, and a one-pixel outline reaches one pixel
    // further right and down. The frame thus lies on pixels 0 and 15 and the colour fills 1 to 14,
    // using the 16 x 16 pixmap exactly.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(14, 14)));
    return pixmap;
}

QMenu *MainWindow::createPopupMenu() { return nullptr; }

// The viewer is tested because it is null until the constructor makes it and again once the
// destructor has deleted it.
bool MainWindow::isIdle() const { return !m_processor->isBusy() && !(m_viewer && m_viewer->isPainting()); }

ImageSource *MainWindow::viewSource(int mode) const
{
    // A mode outside 0 to 4 gives null, and so does every mode before setSources has filled the
    // array.
    return mode >= 0 && size_t(mode) < m_viewSources.size() ? m_viewSources[size_t(mode)] : nullptr;
}

QAction *MainWindow::viewAction(int mode) const
{
    const QList<QAction *> actions = m_viewGroup->actions();
    // The group lists its actions in the order they were added, so the position equals the mode; a
    // mode out of range gives null.
    return mode >= 0 && mode < actions.size() ? actions[mode] : nullptr;
}
