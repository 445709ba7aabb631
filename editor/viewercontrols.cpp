/*
 * Builds a row of tool buttons over a viewer scroller and turns their clicks into zoom and pan
 * calls on the scroller's viewer. A click changes the viewer, whose zoomChanged() signal then runs
 * updateZoom() to refresh the field and the enabled states. The viewer is looked up once for the
 * connections, so the scroller must already hold it when the controls are built.
 */
#include "viewercontrols.h"

#include "editor/style/iconfactory.h"
#include "editor/widgets/toolpanel.h"
#include "imageviewer.h"
#include "viewerscroller.h"

#include <QBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QToolButton>

ViewerControls::ViewerControls(ViewerScroller *scroller, QWidget *parent) : QWidget(parent), m_scroller(scroller)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new ToolPanel(this);
    layout->addWidget(panel, 0);
    layout->addWidget(scroller, 100);

    auto *bar = new QHBoxLayout(panel);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addStretch(100);

    // Appends to the bar, so the order of the calls below, with the field added between them, is
    // the order on screen. A null shortcut leaves the button without a key.
    const auto button = [panel, bar](const char *icon, const char *shortcut, const QString &tip, const char *topic,
                                     bool checkable) {
        auto *b = new QToolButton(panel);
        b->setAutoRaise(true);
        b->setIcon(loadToolIcon(QString::fromLatin1(icon)));
        if (shortcut)
            b->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        b->setToolTip(tip);
        b->setStatusTip(tip);
        b->setWhatsThis(QString::fromLatin1(topic));
        b->setCheckable(checkable);
        bar->addWidget(b);
        return b;
    };
    m_zoom100Button = button(":/Resources/1to1.png", "h", tr("Zoom 100% (h)"), "1_to_1", false);
    m_zoomInButton = button(":/Resources/zoomi_24.png", "i", tr("Zoom In (i)"), "zoom_in", false);

    m_zoomField = new QLineEdit(panel);
    m_zoomField->setReadOnly(true);
    m_zoomField->setAlignment(Qt::AlignCenter);
    m_zoomField->setFixedWidth(2 * m_zoomField->sizeHint().height());
    m_zoomField->setWhatsThis(QStringLiteral("zoom_level"));
    // A focused read-only field would swallow the window's arrow-key shortcuts until the pointer
    // comes back over the viewer.
    m_zoomField->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(m_zoomField);

    m_zoomOutButton = button(":/Resources/zoomo_24.png", "o", tr("Zoom Out (o)"), "zoom_out", false);
    m_fitButton = button(":/Resources/fitImage.png", nullptr, tr("Zoom to Fit"), "zoom_fit", false);
    m_zoomRegionButton = button(":/Resources/srch_24.png", nullptr, tr("Zoom Region"), "zoom_region", true);
    m_panButton = button(":/Resources/pan.png", nullptr, tr("Pan"), "pan", true);
    bar->addStretch(100);

    // The region button is connected by toggled(), so a click and a setChecked() from
    // zoomRectModeChanged() take the same path. The loop ends because setChecked() emits nothing
    // when the state is unchanged. The pan button reports clicks alone.
    if (ImageViewer *viewer = m_scroller ? m_scroller->viewer() : nullptr) {
        connect(m_zoom100Button, &QToolButton::clicked, viewer, &ImageViewer::zoom100);
        connect(m_zoomInButton, &QToolButton::clicked, viewer, &ImageViewer::zoomIn);
        connect(m_zoomOutButton, &QToolButton::clicked, viewer, &ImageViewer::zoomOut);
        connect(m_fitButton, &QToolButton::clicked, viewer, &ImageViewer::zoomToFit);
        connect(m_zoomRegionButton, &QToolButton::toggled, viewer, &ImageViewer::setZoomRectMode);
        connect(m_panButton, &QToolButton::clicked, viewer, &ImageViewer::setPanMode);
        connect(viewer, &ImageViewer::zoomChanged, this, &ViewerControls::updateZoom);
        connect(viewer, &ImageViewer::zoomRectModeChanged, m_zoomRegionButton, &QToolButton::setChecked);
    }
    // Without this first call the field would stay empty until the next zoomChanged().
    updateZoom();
}

ViewerControls::~ViewerControls() = default;

void ViewerControls::updateZoom()
{
    const ImageViewer *viewer = m_scroller ? m_scroller->viewer() : nullptr;
    if (!viewer)
        return;
    const float z = viewer->zoomFactor();
    // The cast drops the fraction: a factor of 0.667 shows as 66%. The comparisons below use the
    // exact factor, so 1.004 reads 100% and still leaves the 1:1 button enabled.
    m_zoomField->setText(QStringLiteral("%1%").arg(int(z * 100.0f)));
    m_zoom100Button->setEnabled(z != 1.0f);
    m_zoomInButton->setEnabled(z != viewer->maxZoom());
    m_zoomOutButton->setEnabled(z != viewer->minZoom());
}
