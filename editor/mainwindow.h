#pragma once

#include "imaging/rasterref.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QString>

#include <array>
#include <exception>

class EditSource;
class GearWidget;
class BrushPalette;
class ImageSource;
class MatteProcessor;
class QAction;
class QActionGroup;
class QCloseEvent;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QToolBar;
class QToolButton;
class SuppressionDialog;
class Trimap;
class TrimapSource;
class Viewer;
class SpillParameters;
class WorkLeftDisplay;

// The editor window of one editing run. It builds every working object of the run (trimap, matting
// controller, undo handler, raster release list, painting viewer with its scroller and zoom bar,
// the five tool bars, the status bar with the memory label, busy indicator and the display of the
// work left, a one-second idle timer) and, once setSources has handed it the layers, the display
// sources of the five views. It never gets smaller than it takes to show every tool button.
// After its event loop the application run reads whether the mask was accepted, the result raster,
// whether edge colour estimation is on and the spill parameters.
//
// GUI thread only. Every object of the run is a child of the window; the destructor stops the
// viewer and the matting controller's worker before anything the worker uses goes. No exception
// leaves a slot: a failure of the engine is reported in the status bar (or a warning box) and the
// trimap, result and history are left as the engine left them, consistent.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum ViewMode { kView_Foreground = 0, kView_Background = 1, kView_Mask = 2, kView_Composite = 3, kView_Trimap = 4 };
    Q_ENUM(ViewMode)

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Hands the layer being masked and the optional second layer to the engine and builds the
    // display sources; once, after show() and before the event loop. Errors of loading the image
    // (std::invalid_argument for an oversized image, std::bad_alloc) reach the caller.
    void setSources(ImageSource *image, ImageSource *background);

    bool edgeColorEstimation() const;
    // A new reference to the result raster, read without a lock: call while the worker is idle
    // (after the event loop).
    kv::RasterRef resultRaster() const;
    bool accepted() const { return m_accepted; }
    SpillParameters *spillParameters() const { return m_spillParameters; }

    // A 16 x 16 swatch: the colour inside a one-pixel black frame.
    static QPixmap colorIcon(const QColor &color);

    // No menu for the tool bars or their area: the user cannot hide a tool bar.
    QMenu *createPopupMenu() override;

    // The window is idle: the worker has nothing to do and no stroke is being painted.
    bool isIdle() const;

    // The working objects, for the window driver and the tests.
    Trimap *trimap() const { return m_trimap; }
    Viewer *viewer() const { return m_viewer; }
    MatteProcessor *processor() const { return m_processor; }
    EditSource *editSource() const { return m_editSource; }
    TrimapSource *trimapSource() const { return m_trimapSource; }
    ImageSource *viewSource(int mode) const;
    QProgressBar *progressBar() const { return m_progressBar; }
    WorkLeftDisplay *workLeftDisplay() const { return m_workLeft; }
    GearWidget *gearWidget() const { return m_gearWidget; }
    QLabel *memoryLabel() const { return m_memoryLabel; }
    QAction *viewAction(int mode) const;
    BrushPalette *brushPalette() const { return m_brushPalette; }
    QFrame *opacityPopup() const { return m_opacityPopup; }
    QSlider *opacitySlider() const { return m_opacitySlider; }
    SuppressionDialog *suppressionDialog() const { return m_suppressionDialog; }

public slots:
    void onBrush(QAction *action);
    void onViewMode(QAction *action);
    void onPrevView();
    void onNextView();
    void onBrushSize();
    void onBrushOpacity();
    void onBrushOpacity(int value);
    void onReset();
    void onIncBrushSize();
    void onDecBrushSize();
    void onAutoFill();
    void onFill(bool state);
    void onProgress(const QString &name, int value, int total);
    void onProcess();
    void onIdle();
    void onBackgroundColor();
    void onColor();
    void onFgProcessing(bool state);
    void onSpillSuppression(bool state);
    void onSuppressionOptions();
    void onBeginProcessing();
    void onEndProcessing();
    void onSpillParameterChanged();
    void updateUndo();
    void onShowPaint(bool state);
    void onHelp();
    void onWhatsThis();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Q_DISABLE_COPY(MainWindow)

    void createPaintToolBar();
    void createHelpToolBar();
    void createViewToolBar();
    void createHistoryToolBar();
    void createProcessToolBar();
    // An action on a tool bar: tool tip (its text unless given) as status tip, the help topic as
    // What's This text.
    QAction *addToolAction(QToolBar *bar, const QString &iconFile, const QString &text, const QString &topic,
                           const QString &toolTip = QString());
    // A button on a tool bar that opens its menu or pop-up at once: the tip as tool and status tip,
    // the help topic as What's This text.
    QToolButton *addPopupButton(QToolBar *bar, const QString &iconFile, const QString &tip, const QString &topic);
    void showMode(int mode);
    // Checks and shows the view that the table `next` (one view for each view) leads to from the checked one.
    void stepView(const int *next);
    void runSpillDialog();
    void undoOrRedo(bool forward);
    // Runs an engine call of a slot; whatever it raises is reported as a failure of `what` and
    // goes no further.
    template <class Call>
    void guarded(const QString &what, Call call);
    void reportFailure(const QString &what, const std::exception *error);
    void onProcessingFailed(const QString &message);
    // A status message of the worker's own (a failed or rejected solve, a journal failure; empty
    // takes the message away). While the refusal to close stands it is held back, so that the
    // user reads why the window stayed open; the refusal ends when the worker becomes idle or the
    // user starts painting, and then the message held last is shown.
    void showWorkerMessage(const QString &message);
    // The refusal is still what the status bar shows (nothing the user did replaced it).
    bool refusalStands() const;
    void endRefusal();
    // What a worker message would find in the status bar: the message held back while the
    // refusal stands, the shown one otherwise.
    QString workerSideMessage() const;
    void onJournalFailed(const QString &message);
    // The area of rejected solves: a request rejected is added, one reported without a rejection
    // is taken away once it is known not to be rejected (at the next report or when the worker
    // stops), and the message naming the area goes when nothing is left of it.
    void onRequestProcessed(const QRect &rect);
    void onSolveRejected(const QRect &rect);
    // A request that could not be solved leaves its area with its earlier matte until a later
    // request over it is solved; Done asks before it writes such a matte.
    void noteFailedArea(const QRect &rect);
    void settleRejectedArea();
    // Forgets the area (reset, undo, redo, a new image) and takes the message away if it shows.
    void forgetRejectedArea();
    QString rejectedMessage() const;
    // The tips of the actions refused while the worker is busy: why, and how much is left, while
    // it is; their own once it is idle.
    void updateBusyTips();

    // The members of an editing run, in the order they are made.
    Trimap *m_trimap = nullptr;
    Viewer *m_viewer = nullptr;
    MatteProcessor *m_processor = nullptr;
    ImageSource *m_imageSource = nullptr;
    ImageSource *m_backgroundSource = nullptr;
    std::array<ImageSource *, 5> m_viewSources{};
    EditSource *m_editSource = nullptr;
    TrimapSource *m_trimapSource = nullptr;
    QToolButton *m_helpButton = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
    QActionGroup *m_viewGroup = nullptr;
    QAction *m_autoPaintAction = nullptr;
    QAction *m_autoFillAction = nullptr;
    QAction *m_fillAction = nullptr;
    QAction *m_resetAction = nullptr;
    QAction *m_showPaintAction = nullptr;
    QToolButton *m_brushSizeButton = nullptr;
    QToolButton *m_brushOpacityButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    WorkLeftDisplay *m_workLeft = nullptr;
    GearWidget *m_gearWidget = nullptr;
    QAction *m_edgeColorAction = nullptr;
    QAction *m_spillAction = nullptr;
    QAction *m_doneAction = nullptr;
    QLabel *m_memoryLabel = nullptr;
    QToolButton *m_settingsButton = nullptr;
    std::array<QAction *, 3> m_colorActions{};
    QAction *m_backgroundColorAction = nullptr;
    SpillParameters *m_spillParameters = nullptr;
    SuppressionDialog *m_suppressionDialog = nullptr;
    bool m_accepted = false;
    // The actions refused while the worker is busy, with their own tips.
    struct IdleTip {
        QAction *action = nullptr;
        QString tip;
    };
    std::array<IdleTip, 5> m_idleTips{};
    // Where the matte of rejected solves was left as it was and no later solve reached, the
    // request reported last whose rejection may still follow, and the message shown about it.
    QRegion m_rejectedArea;
    // The rectangles of failed requests that no later request has solved again.
    QRegion m_failedArea;
    QRect m_lastReported;
    QString m_shownRejection;
    // The worker's message shown last; the refusal to close while the worker is busy, as shown,
    // and the worker message held back behind it.
    QString m_workerMessage;
    QString m_refusal;
    QString m_heldMessage;

    // Popups made on first use, children of the window.
    BrushPalette *m_brushPalette = nullptr;
    QFrame *m_opacityPopup = nullptr;
    QSlider *m_opacitySlider = nullptr;
};
