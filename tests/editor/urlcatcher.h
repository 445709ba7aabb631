#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Takes the file URLs the desktop browser would have been asked to open: installed with
// QDesktopServices::setUrlHandler for the "file" scheme and the slot "open".
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl &url) { urls << url; }

public:
    QList<QUrl> urls;
};
