#include "exceptionguard.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <exception>

bool runGuarded(QWidget *parent, const std::function<void()> &body)
{
    try {
        body();
        return true;
    } catch (const std::exception &e) {
        QMessageBox::critical(parent, QCoreApplication::applicationName(), QString::fromLocal8Bit(e.what()),
                              QMessageBox::Ok);
    } catch (...) {
        QMessageBox::critical(parent, QCoreApplication::applicationName(),
                              QStringLiteral("Unknown Exception Caught"), QMessageBox::Ok);
    }
    return false;
}
