#pragma once

#include <QLocale>

// Makes a locale the default for the length of a scope and puts the earlier default back.
class LocaleGuard {
public:
    explicit LocaleGuard(const QLocale &locale) : saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(saved); }
    LocaleGuard(const LocaleGuard &) = delete;
    LocaleGuard &operator=(const LocaleGuard &) = delete;

private:
    QLocale saved;
};
