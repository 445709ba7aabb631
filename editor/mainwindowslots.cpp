// What the editor window does when its actions, keys, popups, timer and the signals of the
// matting controller and the viewer reach it, and whether it may close with a result.
#include "editor/mainwindow.h"

#include "editor/helpsystem.h"
#include "editor/suppressiondialog.h"
#include "editor/viewer.h"
#include "editor/views/editsource.h"
#include "editor/views/trimapsource.h"
#include "editor/widgets/brushpalette.h"
#include "editor/widgets/gearwidget.h"
#include "editor/widgets/workleftdisplay.h"
#include "matting/matteprocessor.h"
#include "matting/paintcontroller.h"
#include "matting/spillparameters.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/globals.h"
#include "services/memorymanager.h"
#include "services/productinfo.h"
#include "services/rastermgr.h"
#include "services/settingslock.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>
#include <QWhatsThis>

#include <cstdint>
#include <new>

namespace {

// The view the arrows lead to from each view: Left, then Right.
const int previousView[] = {MainWindow::kView_Composite, MainWindow::kView_Foreground, MainWindow::kView_Foreground,
                            MainWindow::kView_Mask, MainWindow::kView_Composite};
const int nextView[] = {MainWindow::kView_Mask, MainWindow::kView_Mask, MainWindow::kView_Composite,
                        MainWindow::kView_Foreground, MainWindow::kView_Foreground};

} // namespace

template <class Call>
void MainWindow::guarded(const QString &what, Call call)
{
    try {
        call();
    } catch (const std::exception &error) {
        reportFailure(what, &error);
    } catch (...) {
        reportFailure(what, nullptr);
    }
}

void MainWindow::reportFailure(const QString &what, const std::exception *error)
{
    QString message;
    if (dynamic_cast<const std::bad_alloc *>(error))
        message = tr("%1 failed: not enough memory. Close other programs or undo, then try again.").arg(what);
    else if (error)
        message = tr("%1 failed: %2").arg(what, QString::fromLocal8Bit(error->what()));
    else
        message = tr("%1 failed.").arg(what);
    // What the engine changed before it failed is real: show it, and offer what is possible now.
    m_trimap->invalidate();
    onEndProcessing();
    statusBar()->showMessage(message);
}

void MainWindow::onProcessingFailed(const QString &message) { showWorkerMessage(message); }

void MainWindow::showWorkerMessage(const QString &message)
{
    if (refusalStands()) {
        m_heldMessage = message;
        return;
    }
    m_workerMessage = message;
    if (message.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(message);
}

bool MainWindow::refusalStands() const { return !m_refusal.isEmpty() && statusBar()->currentMessage() == m_refusal; }

void MainWindow::endRefusal()
{
    if (m_refusal.isEmpty())
        return;
    const bool stands = refusalStands();
    const QString held = m_heldMessage;
    m_refusal.clear();
    m_heldMessage.clear();
    // When something the user did has replaced the refusal, what the worker said meanwhile is
    // older than that and goes.
    if (stands)
        showWorkerMessage(held);
}

QString MainWindow::workerSideMessage() const
{
    return refusalStands() ? m_heldMessage : statusBar()->currentMessage();
}

void MainWindow::onJournalFailed(const QString &message)
{
    showWorkerMessage(message);
    QMessageBox::warning(this, Globals::productInfo()->productName, message, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::onRequestProcessed(const QRect &rect)
{
    // The request before this one was not rejected: its rejection would have come first.
    settleRejectedArea();
    m_lastReported = rect;
    // A solve over a failed area sees its changes again (the worker put its old codes back), as
    // far as the engine's reach.
    constexpr int reach = MatteProcessor::reach;
    if (!m_failedArea.isEmpty())
        m_failedArea -= rect.adjusted(-reach, -reach, reach, reach);
}

void MainWindow::noteFailedArea(const QRect &rect)
{
    m_failedArea += rect.intersected(QRect(QPoint(0, 0), m_processor->imageSize()));
}

void MainWindow::onSolveRejected(const QRect &rect)
{
    // The request just reported is this one: its own update solved nothing.
    m_lastReported = QRect();
    const QRect image(QPoint(0, 0), m_processor->imageSize());
    m_rejectedArea += rect.intersected(image);
    if (m_rejectedArea.isEmpty())
        return;
    m_shownRejection = rejectedMessage();
    showWorkerMessage(m_shownRejection);
}

void MainWindow::settleRejectedArea()
{
    const QRect solved = m_lastReported;
    m_lastReported = QRect();
    if (solved.isNull() || m_rejectedArea.isEmpty())
        return;
    m_rejectedArea -= solved;
    // Another message shown since is left alone; so is ours when the area is as it was.
    const bool ours = !m_shownRejection.isEmpty() && workerSideMessage() == m_shownRejection;
    if (m_rejectedArea.isEmpty()) {
        if (ours)
            showWorkerMessage(QString());
        m_shownRejection.clear();
    } else if (ours) {
        m_shownRejection = rejectedMessage();
        showWorkerMessage(m_shownRejection);
    }
}

void MainWindow::forgetRejectedArea()
{
    // Undo, reset and a new image put back mattes solved for their own trimaps.
    m_failedArea = QRegion();
    m_rejectedArea = QRegion();
    m_lastReported = QRect();
    if (!m_shownRejection.isEmpty() && workerSideMessage() == m_shownRejection)
        showWorkerMessage(QString());
    m_shownRejection.clear();
}

QString MainWindow::rejectedMessage() const
{
    const QRect area = m_rejectedArea.boundingRect();
    return tr("The matte of the area just painted could not be solved and was left as it was (around x %1\u2013%2, "
              "y %3\u2013%4). Paint more foreground and background near it, then paint over it again.")
        .arg(area.left())
        .arg(area.right())
        .arg(area.top())
        .arg(area.bottom());
}

void MainWindow::onBrush(QAction *action)
{
    // A brush action carries its brush type; Auto Paint, in the same group, carries nothing.
    const QVariant value = action->data();
    if (!value.isValid())
        return;
    const int type = value.toInt();
    if (type < Trimap::kBrush_FgBgUnknown || type > Trimap::kBrush_Eraser)
        return;
    m_viewer->setBrushType(type);
    if (type == Trimap::kBrush_Unknown && !m_trimap->isComplete())
        QMessageBox::warning(this, Globals::productInfo()->productName,
                             tr("The trimap is not complete.\n\nThis brush should only be used when painting areas "
                                "where foreground, background, or unknown regions already exist."),
                             QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::showMode(int mode)
{
    if (!m_editSource)
        return;
    switch (mode) {
    case kView_Mask:
        m_editSource->setMode(EditSource::kMode_Mask);
        m_viewer->setSource(m_editSource);
        break;
    case kView_Composite:
        m_editSource->setMode(EditSource::kMode_Composite);
        m_viewer->setSource(m_editSource);
        break;
    default:
        m_viewer->setSource(viewSource(mode));
        break;
    }
}

void MainWindow::onViewMode(QAction *action) { showMode(action->data().toInt()); }

void MainWindow::onPrevView() { stepView(previousView); }

void MainWindow::onNextView() { stepView(nextView); }

void MainWindow::stepView(const int *next)
{
    const QAction *checked = m_viewGroup->checkedAction();
    if (!checked)
        return;
    const int mode = next[checked->data().toInt()];
    viewAction(mode)->setChecked(true);
    showMode(mode);
}

void MainWindow::onIncBrushSize() { m_viewer->setBrushSize(int(m_trimap->brushSize() + 5.0f)); }

void MainWindow::onDecBrushSize() { m_viewer->setBrushSize(int(m_trimap->brushSize() - 5.0f)); }

void MainWindow::onBrushSize()
{
    if (!m_brushPalette) {
        m_brushPalette = new BrushPalette(this);
        m_brushPalette->setRange(1, Trimap::maxBrushSize());
        connect(m_brushPalette, &BrushPalette::brushSizeChanged, m_trimap, &Trimap::setBrushSize);
    }
    m_brushPalette->setBrushSize(int(m_trimap->brushSize()));
    m_brushPalette->move(m_brushSizeButton->mapToGlobal(QPoint(m_brushSizeButton->width() - 1, 0)));
    m_brushPalette->show();
}

void MainWindow::onBrushOpacity()
{
    if (!m_opacityPopup) {
        m_opacityPopup = new QFrame(this, Qt::Popup);
        m_opacityPopup->setFrameShape(QFrame::NoFrame);
        m_opacitySlider = new QSlider(Qt::Horizontal, m_opacityPopup);
        m_opacitySlider->setRange(0, 100);
        m_opacitySlider->setFixedSize(150, m_opacitySlider->sizeHint().height());
        m_opacitySlider->move(2, 2);
        m_opacityPopup->setFixedSize(m_opacitySlider->size() + QSize(4, 4));
        // Every change of the value, not only a dragged handle: keys, page clicks and the wheel
        // move the slider too.
        connect(m_opacitySlider, &QSlider::valueChanged, this, qOverload<int>(&MainWindow::onBrushOpacity));
        connect(m_opacitySlider, &QSlider::sliderReleased, m_opacityPopup, &QWidget::hide);
    }
    if (m_trimapSource) {
        const QSignalBlocker quiet(m_opacitySlider);
        m_opacitySlider->setValue(int(m_trimapSource->opacity() * 100.0f));
    }
    const int y = (m_brushOpacityButton->height() - m_opacitySlider->height()) / 2;
    m_opacityPopup->move(m_brushOpacityButton->mapToGlobal(QPoint(m_brushOpacityButton->width(), y)));
    m_opacityPopup->show();
}

void MainWindow::onBrushOpacity(int value)
{
    if (!m_trimapSource)
        return;
    m_trimapSource->setOpacity(float(value) / 100.0f);
    if (m_showPaintAction->isChecked() && m_editSource)
        m_editSource->invalidate();
}

void MainWindow::onReset()
{
    guarded(tr("Reset"), [this] {
        if (UndoHandler *undo = UndoHandler::instance())
            undo->clear();
        m_processor->reset();
        m_processor->paintController()->clear();
    });
    forgetRejectedArea();
}

void MainWindow::undoOrRedo(bool forward)
{
    guarded(forward ? tr("Redo") : tr("Undo"), [this, forward] {
        if (forward)
            m_processor->redo();
        else
            m_processor->undo();
    });
    // The history puts back mattes from before or after the rejected solves.
    forgetRejectedArea();
}

void MainWindow::onAutoFill()
{
    m_viewer->setFillMode(false);
    size_t undecided = 0;
    guarded(tr("Auto Fill"), [this, &undecided] { undecided = m_processor->autoFill(); });
    if (undecided == 1)
        statusBar()->showMessage(tr("Auto Fill left 1 region unpainted: its surroundings are as much foreground as "
                                    "background. Paint it with a brush or Fill."));
    else if (undecided > 1)
        statusBar()->showMessage(tr("Auto Fill left %1 regions unpainted: their surroundings are as much foreground "
                                    "as background. Paint them with a brush or Fill.")
                                     .arg(undecided));
}

void MainWindow::onFill(bool state) { m_viewer->setFillMode(state); }

void MainWindow::onProgress(const QString &name, int value, int total)
{
    if (total <= 0 || value >= total) {
        m_gearWidget->stop();
        m_progressBar->hide();
        statusBar()->clearMessage();
        m_workLeft->setLoading(false);
        return;
    }
    if (value == 0) {
        m_workLeft->setLoading(true);
        m_progressBar->setRange(0, total);
        statusBar()->showMessage(name);
        m_progressBar->show();
        m_gearWidget->start();
    }
    m_progressBar->setValue(value);
    // The bar repaints while the caller keeps working; no click or key may run inside that work.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::onProcess() { close(); }

void MainWindow::onIdle()
{
    const qint64 mebibytes = qint64(MemoryManager::currentBytes.load()) / 1048576;
    m_memoryLabel->setText(tr("  %1MB  ").arg(mebibytes));
    if (RasterMgr *releases = RasterMgr::instance())
        releases->purge();
}

void MainWindow::onColor()
{
    const auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const int index = action->data().toInt();
    if (index < 0 || index > 2)
        return;
    const QColor color = QColorDialog::getColor(Trimap::colorTable()[size_t(index)], this);
    if (!color.isValid())
        return;
    m_trimap->setColor(index, color);
    m_colorActions[size_t(index)]->setIcon(colorIcon(color));
}

void MainWindow::onBackgroundColor()
{
    if (!m_editSource)
        return;
    const QColor color = QColorDialog::getColor(m_editSource->backgroundColor(), this);
    if (!color.isValid())
        return;
    m_editSource->setBackgroundColor(color);
    m_backgroundColorAction->setIcon(colorIcon(m_editSource->backgroundColor()));
    if (settingsWritable(*Globals::settings()))
        Globals::settings()->setValue(QStringLiteral("/backgroundColor"), color);
}

void MainWindow::onFgProcessing(bool state)
{
    guarded(tr("Edge Color Estimation"), [this, state] { m_processor->setFgProcessing(state); });
}

void MainWindow::onShowPaint(bool state)
{
    if (m_editSource)
        m_editSource->setShowPaint(state);
}

void MainWindow::runSpillDialog()
{
    if (!m_suppressionDialog) {
        m_suppressionDialog = new SuppressionDialog(this);
        connect(m_suppressionDialog, &SuppressionDialog::parameterChanged, this, &MainWindow::onSpillParameterChanged);
    }
    const SpillParameters saved = *m_spillParameters;
    m_suppressionDialog->setParameters(saved);
    if (m_suppressionDialog->exec() != QDialog::Accepted) {
        *m_spillParameters = saved;
        if (m_editSource)
            m_editSource->invalidate();
    }
}

void MainWindow::onSpillSuppression(bool state)
{
    m_spillParameters->enabled = state;
    if (m_editSource)
        m_editSource->invalidate();
    // Cancelling keeps suppression on, with the parameters in force before the dialog.
    if (state)
        runSpillDialog();
}

void MainWindow::onSuppressionOptions() { runSpillDialog(); }

void MainWindow::onSpillParameterChanged()
{
    SpillParameters parameters = m_suppressionDialog->parameters();
    parameters.enabled = m_spillParameters->enabled;
    *m_spillParameters = parameters;
    if (m_editSource)
        m_editSource->invalidate();
}

void MainWindow::onBeginProcessing()
{
    const bool idle = isIdle();
    m_doneAction->setEnabled(idle);
    m_autoFillAction->setEnabled(idle);
    m_fillAction->setEnabled(idle);
    updateUndo();
}

void MainWindow::onEndProcessing()
{
    // The worker's signals arrive in order: the last request's rejection, if any, has come.
    settleRejectedArea();
    onBeginProcessing();
    // The window may close now: the refusal has said what it had to.
    if (isIdle())
        endRefusal();
}

void MainWindow::updateUndo()
{
    const UndoHandler *undo = UndoHandler::instance();
    const bool idle = isIdle();
    m_undoAction->setEnabled(undo && undo->canUndo() && idle);
    m_redoAction->setEnabled(undo && undo->canRedo() && idle);
    updateBusyTips();
}

void MainWindow::updateBusyTips()
{
    if (!m_workLeft)
        return;
    const uint64_t left = m_workLeft->workLeft();
    const UndoHandler *undo = UndoHandler::instance();
    const QString waiting =
        tr("Waiting for the matte being solved (%1 MP left)").arg(WorkLeftDisplay::megapixels(left));
    for (const IdleTip &entry : m_idleTips) {
        if (!entry.action)
            continue;
        // An Undo or Redo with no step to take would stay refused once the worker is idle.
        bool offered = true;
        if (entry.action == m_undoAction)
            offered = undo && undo->canUndo();
        else if (entry.action == m_redoAction)
            offered = undo && undo->canRedo();
        const QString &tip = left > 0 && offered && !entry.action->isEnabled() ? waiting : entry.tip;
        if (entry.action->toolTip() != tip) {
            entry.action->setToolTip(tip);
            entry.action->setStatusTip(tip);
        }
    }
}

void MainWindow::onHelp()
{
    if (HelpSystem *help = HelpSystem::instance())
        help->showPage(QStringLiteral("index.html"));
    else
        statusBar()->showMessage(tr("Help is not available."));
}

void MainWindow::onWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_accepted = false;
    // Not while the worker solves, nor in the middle of a stroke: the result would lack the
    // stroke's last marks and its undo step would stay open. A wait for the worker can be long on
    // a large image, so the refusal says how much is still to solve.
    if (!isIdle()) {
        QString message = tr("Window cannot be closed during processing.");
        if (const uint64_t left = m_processor->workLeft())
            message += QLatin1Char(' ')
                + tr("The matte of %1 megapixels is still being solved.").arg(WorkLeftDisplay::megapixels(left));
        // The worker's message the refusal covers comes back after it; asked again while
        // refused, what the worker said meanwhile is still to be shown.
        if (!refusalStands())
            m_heldMessage = statusBar()->currentMessage() == m_workerMessage ? m_workerMessage : QString();
        m_refusal = message;
        statusBar()->showMessage(message);
        QApplication::beep();
        event->ignore();
        return;
    }
    if (!m_trimap->isEmpty()) {
        if (!m_trimap->isComplete()) {
            // No is the default: a reflexive Return must not write a partial mask (alpha 0 over
            // every unpainted pixel) into the layer.
            const QMessageBox::StandardButton answer =
                QMessageBox::question(this, Globals::productInfo()->productName,
                                      tr("The mask is not complete. Quit anyway and transfer a partial result?"),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                event->ignore();
                return;
            }
        }
        // The worker could not solve some painting (memory, most often): writing now would give
        // the layer a matte without it. No is the default, as above.
        if (!m_failedArea.isEmpty()) {
            const QMessageBox::StandardButton answer = QMessageBox::question(
                this, Globals::productInfo()->productName,
                tr("Some painted areas could not be solved and keep their earlier matte. Quit anyway and "
                   "transfer the result?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                event->ignore();
                return;
            }
        }
        m_accepted = true;
    }
    QMainWindow::closeEvent(event);
}
