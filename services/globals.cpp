/*
 * Gives the editor its environment: the one registered Globals object, the application folder with
 * paths built on it, and a product record and settings store made on first use. The store takes
 * its names from the product record, so asking for settings fills that record first.
 */
#include "globals.h"

#include "productinfo.h"
#include "services/version.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

Globals *Globals::s_instance = nullptr;
QString Globals::applicationDirOverride;

Globals::Globals() { s_instance = this; }

Globals::~Globals() { s_instance = nullptr; }

Globals *Globals::instance() { return s_instance; }

void Globals::setApplicationDirPath(const QString &path) { applicationDirOverride = path; }

QString Globals::applicationDirPath()
{
    return applicationDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : applicationDirOverride;
}

QString Globals::dataPath(const QString &name) const
{
    QString dir = applicationDirPath();
    // A build tree keeps the binary one level below the data, in a folder named after the build.
    const QString last = QFileInfo(dir).fileName();
    // In a build tree, "/src/app/Release" becomes "/src/app", so the name "x" yields "/src/app/x";
    // case is ignored, and other folders stay as they are.
    if (last.compare(QLatin1String("debug"), Qt::CaseInsensitive) == 0
        || last.compare(QLatin1String("release"), Qt::CaseInsensitive) == 0)
        dir = QFileInfo(dir).path();
    return dir + QLatin1Char('/') + name;
}

QIcon Globals::windowIcon() const
{
    static QIcon icon;
    // Filled on the first call only; later calls return the same icon.
    if (icon.isNull()) {
        for (const char *file : {":/Resources/vlt_16.png", ":/Resources/vlt_32.png", ":/Resources/vlt_48.png"})
            icon.addFile(QString::fromLatin1(file), QSize(), QIcon::Normal, QIcon::Off);
    }
    return icon;
}

// Null means no conversion service; a subclass may supply one.
DisplayServices *Globals::displayServices() { return nullptr; }

QString Globals::helpContext() const { return QStringLiteral("ps1"); }

const ProductInfo *Globals::productInfo()
{
    static ProductInfo info;
    // The product name doubles as the "already filled" mark, so it must not be left empty.
    if (info.productName.isEmpty()) {
        info.productName = QStringLiteral("Corvane");
        info.productVersion = QStringLiteral(CORVANE_VERSION);
        info.copyright = QStringLiteral("Copyright &copy; 2027 Veltrane");
        info.settingsOrganization = QStringLiteral("Veltrane");
        info.settingsApplication = QStringLiteral("Corvane");
    }
    return &info;
}

QSettings *Globals::settings()
{
    // Destroyed at process exit, which also writes back anything still pending.
    static QSettings store(productInfo()->settingsOrganization, productInfo()->settingsApplication);
    return &store;
}
