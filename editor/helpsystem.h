#pragma once

#include <QObject>
#include <QString>

class QLibrary;

// The module's help: the page of a named topic, or a given page of the help folder ("Help" in the
// module's data folder). Topics go to the optional help library (data/lib/wwh4api.dll in the data
// folder) when it loads, and otherwise to the desktop browser on the folder's index.html with the
// query items "context" and "topic". Pages always open in the desktop browser, and only pages
// inside the help folder are opened. One instance at a time, made by the application run before
// any window and destroyed after the last; GUI thread only.
class HelpSystem : public QObject {
public:
    // The help library's entry points as this module calls them; every string is in the local
    // 8-bit code page and no result is used.
    using StartupFunction = int (*)(const char *helpFolderUrl);
    using ShutdownFunction = int (*)();
    using DisplayHelpFunction = int (*)(const char *context, const char *topic);
    using DisplayHelpContentsFunction = int (*)();

    HelpSystem(QObject *parent, const QString &baseDir, const QString &context);
    ~HelpSystem() override;

    static HelpSystem *instance();

    // The help of a topic; an empty topic shows the help index.
    void showTopic(const QString &topic);
    // A page of the help folder by file name, in the desktop browser. Returns false, opening
    // nothing, for a name that leads outside the help folder ("../x", an absolute path, empty).
    bool showPage(const QString &page);

    QString helpFolder() const { return helpDir; }
    // Whether the library loaded and offers the topic display.
    bool usesHelpLibrary() const { return displayHelp != nullptr; }

private:
    Q_DISABLE_COPY(HelpSystem)

    QString baseDir;
    QString helpDir;
    QString context;
    QLibrary *library = nullptr;
    StartupFunction startup = nullptr;
    ShutdownFunction shutdown = nullptr;
    DisplayHelpFunction displayHelp = nullptr;
    DisplayHelpContentsFunction displayHelpContents = nullptr;

    static HelpSystem *s_instance;
};
