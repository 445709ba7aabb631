#include "runapplication.h"

#include "aboutdialog.h"
#include "exceptionguard.h"
#include "helpdialog.h"
#include "hosttransient.h"
#include "toolkitprobe.h"

#include "editor/helpsystem.h"
#include "editor/style/tarvelstyle.h"
#include "host/pscontext.h"
#include "host/psglobals.h"
#include "host/psmemmgr.h"
#include "services/productinfo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

// The first targeted channel of the layer is one of its colour channels (so the user targeted
// the layer's colours and not its mask or transparency).
bool colourChannelsTargeted(const HostLayerDesc *layer)
{
    for (const HostChannelDesc *c = layer->compositeChannels; c; c = c->next)
        if (c->target)
            return c->channelType == kHostChannelRed || c->channelType == kHostChannelGreen
                || c->channelType == kHostChannelBlue;
    return false;
}

bool editorSuits(const PSContext *context)
{
    return context->targetLayer && context->layerMask
        && (context->bytesPerChannel == 1 || context->bytesPerChannel == 2)
        && colourChannelsTargeted(context->targetLayer);
}

void chooseAndRun(PSContext *context, QWidget *hostWidget, QWindow *hostWindow, QSettings &settings)
{
    if (context->imageColumns == 0 && context->imageRows == 0) {
        AboutDialog about(hostWidget);
        parentToHostWindow(&about, hostWindow);
        about.exec();
    } else if (editorSuits(context)) {
        runEditor(context, hostWidget, hostWindow, settings);
    } else {
        HelpDialog help(hostWidget);
        parentToHostWindow(&help, hostWindow);
        help.exec();
    }
}

// The host's window as a window of this toolkit, when the host gives a native one on a platform
// whose ids it is: X11 ids on xcb. The wrapper only refers to the host's window; deleting it
// leaves the window alone.
std::unique_ptr<QWindow> foreignHostWindow(const PSContext *context)
{
    if (context->hostNativeWindow == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return std::unique_ptr<QWindow>(QWindow::fromWinId(WId(context->hostNativeWindow)));
}

} // namespace

bool toolkitCanStart() { return QCoreApplication::instance() || ToolkitProbe::fromEnvironment().canStart(); }

void runApplication(PSContext *context)
{
    context->result = kHostErrUserCanceled;
    QCoreApplication *existing = QCoreApplication::instance();
    if (existing && !qobject_cast<QApplication *>(existing)) {
        context->result = kHostErrForeignApplication;
        return;
    }
    if (!toolkitCanStart()) {
        context->result = kHostErrNoDisplay;
        return;
    }

    PS_MemMgr memory(context);
    MemoryManager::currentBytes = 0;

    // The module's path is the application's only argument; both outlive the application.
    QByteArray path(context->pluginPath ? context->pluginPath : "");
    int argc = 1;
    char *argv[] = {path.data(), nullptr};
    std::unique_ptr<QApplication> application;
    if (!existing) {
        // Read by the application's constructor, so it is set first.
        QApplication::setDesktopSettingsAware(false);
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(new TarvelStyle);
        QApplication::setApplicationName(QString::fromLatin1(context->pluginInfo->productName));
        QApplication::setOrganizationName(QStringLiteral("Veltrane"));
        QApplication::setOrganizationDomain(QStringLiteral("veltrane.com"));
        QObject::connect(application.get(), &QGuiApplication::lastWindowClosed, application.get(),
                         &QCoreApplication::quit);
    }

    const ProductInfo *product = Globals::productInfo();
    QSettings settings(product->settingsOrganization, product->settingsApplication);
    Globals::setApplicationDirPath(QFileInfo(QFile::decodeName(path)).absoluteDir().path());
    PSGlobals globals(context);
    HelpSystem help(nullptr, globals.dataPath(QString()), globals.helpContext());
    // Parent of every window of the call; never shown itself. The windows it parents are made
    // transient children of the host's own window where there is a native one.
    const std::unique_ptr<QWindow> hostWindow = foreignHostWindow(context);
    QWidget hostWidget;

    const int16_t failure = runGuarded(&hostWidget, hostWindow.get(),
                                       [&] { chooseAndRun(context, &hostWidget, hostWindow.get(), settings); });
    // A failure is the host's to know, never a cancel: the write-back sets its own code before
    // its first write, and a completed one stays done.
    if (failure != kHostNoErr && context->result == kHostErrUserCanceled)
        context->result = failure;
}
