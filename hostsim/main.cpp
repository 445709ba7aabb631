// Stand-in host: sets up what the real host call provides (memory manager, application names,
// globals) and reports the module's environment.
#include "services/globals.h"
#include "services/heapmemorymanager.h"
#include "services/productinfo.h"

#include <QGuiApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char **argv)
{
    HeapMemoryManager memory;
    MemoryManager::currentBytes = 0;
    QGuiApplication::setApplicationName(Globals::productInfo()->productName);
    QGuiApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QGuiApplication app(argc, argv);
    Globals globals;

    const ProductInfo *info = Globals::productInfo();
    std::printf("%s %s\n", qPrintable(info->productName), qPrintable(info->productVersion));
    std::printf("data folder: %s\n", qPrintable(globals.dataPath(QString())));
    std::printf("settings:    %s\n", qPrintable(Globals::settings()->fileName()));
    return 0;
}
