#pragma once

#include <QIcon>
#include <QString>

class DisplayServices;
class QSettings;
struct ProductInfo;

// The editor's view of its environment: where its data files are, its window icon, an optional
// display-conversion service and the context of its help system. The host flavour overrides the
// virtual operations. One object at a time (the latest constructed); GUI thread only.
class Globals {
public:
    Globals();
    virtual ~Globals();

    virtual QString dataPath(const QString &name) const;
    virtual QIcon windowIcon() const;
    virtual DisplayServices *displayServices();
    virtual QString helpContext() const;

    static Globals *instance();

    static void setApplicationDirPath(const QString &path);
    // The override when set, else the toolkit's application folder.
    static QString applicationDirPath();

    static const ProductInfo *productInfo();
    // The module's own settings store (named by the product record, whatever application runs),
    // made on first use and kept until process exit.
    static QSettings *settings();

private:
    Q_DISABLE_COPY(Globals)
    static Globals *s_instance;
    static QString applicationDirOverride;
};
