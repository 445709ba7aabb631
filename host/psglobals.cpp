/*
 * Supplies the call's display conversion and help key, and leaves data paths to the base class.
 */
#include "psglobals.h"

#include "pscontext.h"
#include "psdisplayservices.h"

#include <QStringList>

PSGlobals::PSGlobals(PSContext *ctx) : context(ctx) {}

PSGlobals::~PSGlobals() = default;

QString PSGlobals::dataPath(const QString &name) const { return Globals::dataPath(name); }

DisplayServices *PSGlobals::displayServices()
{
    // Later requests get the same object, which stays owned here.
    if (!m_displayServices)
        m_displayServices = std::make_unique<PSDisplayServices>(context);
    return m_displayServices.get();
}

QString PSGlobals::helpContext() const
{
    // Without a context or its record, the module's constant record serves.
    const PluginInfo *info = context && context->pluginInfo ? context->pluginInfo : pluginInfo();
    QString version = QString::fromUtf8(info->version);
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // 1.0 becomes 1, while 1.2 and 1.0.0 stay whole.
    if (parts.size() == 2 && parts.at(1) == QLatin1String("0"))
        version = parts.at(0);
    return QStringLiteral("%1%2").arg(QString::fromUtf8(info->internalName), version).toLower();
}
