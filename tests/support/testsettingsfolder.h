#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A settings store of the test process's own, inside the build tree, never the user's: ctest runs
// the cases of one program as parallel processes, and with one shared store a case's writes reach
// another case's reads (a stored colour read back as another case's). Lives for the whole main().
class TestSettingsFolder {
public:
    explicit TestSettingsFolder(const QString &parent)
        : m_made(QDir().mkpath(parent)), m_folder(parent + QStringLiteral("/run-XXXXXX"))
    {
        qputenv("XDG_CONFIG_HOME", (m_folder.isValid() ? m_folder.path() : parent).toLocal8Bit());
    }

private:
    bool m_made;
    QTemporaryDir m_folder;
};
