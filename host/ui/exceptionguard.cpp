#include "exceptionguard.h"

#include "services/globals.h"
#include "services/productinfo.h"

#include <QMessageBox>

#include <exception>

bool runGuarded(QWidget *parent, const std::function<void()> &body)
{
    try {
        body();
        return true;
    } catch (const std::exception &e) {
        QMessageBox::critical(parent, Globals::productInfo()->productName, QString::fromLocal8Bit(e.what()),
                              QMessageBox::Ok);
    } catch (...) {
        QMessageBox::critical(parent, Globals::productInfo()->productName,
                              QStringLiteral("Unknown Exception Caught"), QMessageBox::Ok);
    }
    return false;
}
