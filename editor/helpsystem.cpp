#include "helpsystem.h"

#include <QDesktopServices>
#include <QDir>
#include <QLibrary>
#include <QUrl>
#include <QUrlQuery>

HelpSystem *HelpSystem::s_instance = nullptr;

HelpSystem::HelpSystem(QObject *parent, const QString &baseDirectory, const QString &helpContext)
    : QObject(parent), baseDir(baseDirectory), context(helpContext)
{
    s_instance = this;
    const QDir base(baseDir);
    helpDir = QDir::cleanPath(base.absoluteFilePath(QStringLiteral("Help")));

    library = new QLibrary(base.absoluteFilePath(QStringLiteral("data/lib/wwh4api.dll")), this);
    if (library->load()) {
        startup = reinterpret_cast<StartupFunction>(library->resolve("WWHelp_Startup"));
        shutdown = reinterpret_cast<ShutdownFunction>(library->resolve("WWHelp_Shutdown"));
        displayHelp = reinterpret_cast<DisplayHelpFunction>(library->resolve("WWHelp_DisplayHelp"));
        displayHelpContents =
            reinterpret_cast<DisplayHelpContentsFunction>(library->resolve("WWHelp_DisplayHelpContents"));
    }
    // The library is told where the help folder is as a file URL; glueing "file:///" to an
    // absolute Unix path would give "file:////...".
    if (startup)
        startup(QUrl::fromLocalFile(helpDir).toString().toLocal8Bit().constData());
}

HelpSystem::~HelpSystem()
{
    if (s_instance == this)
        s_instance = nullptr;
    if (shutdown)
        shutdown();
    startup = nullptr;
    shutdown = nullptr;
    displayHelp = nullptr;
    displayHelpContents = nullptr;
    if (library && library->isLoaded()) {
        library->unload();
        delete library;
        library = nullptr;
    }
}

HelpSystem *HelpSystem::instance() { return s_instance; }

void HelpSystem::showTopic(const QString &topic)
{
    if (displayHelp) {
        displayHelp(context.toLocal8Bit().constData(), topic.toLocal8Bit().constData());
        return;
    }
    QUrl url = QUrl::fromLocalFile(QDir(helpDir).absoluteFilePath(QStringLiteral("index.html")));
    if (!topic.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("context"), context);
        query.addQueryItem(QStringLiteral("topic"), topic);
        url.setQuery(query);
    }
    QDesktopServices::openUrl(url);
}

bool HelpSystem::showPage(const QString &page)
{
    // Only a file inside the help folder: the name is cleaned first, so "a/../b.html" is fine and
    // "../x" or an absolute path elsewhere is not.
    if (page.isEmpty())
        return false;
    const QString path = QDir::cleanPath(QDir(helpDir).absoluteFilePath(page));
    if (!path.startsWith(helpDir + QLatin1Char('/')))
        return false;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}
