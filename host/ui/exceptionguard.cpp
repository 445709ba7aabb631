#include "exceptionguard.h"
#include "hosttransient.h"

#include "host/records/hostrecords.h"
#include "services/globals.h"
#include "services/productinfo.h"

#include <QMessageBox>

#include <exception>
#include <new>

namespace {

// The box is built without any picture: it is shown when memory has run out, and loading an icon
// then fails inside the image reader (which leaves one of the toolkit's locks held). So no icon,
// which also keeps the style from loading its message-box pictures. The parent is never shown, so
// the box is kept above the host's window by being its transient child.
void showFailure(QWidget *parent, QWindow *hostWindow, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, Globals::productInfo()->productName, text, QMessageBox::Ok, parent);
    parentToHostWindow(&box, hostWindow);
    box.exec();
}

} // namespace

int16_t runGuarded(QWidget *parent, QWindow *hostWindow, const std::function<void()> &body)
{
    try {
        body();
        return int16_t(kHostNoErr);
    } catch (const std::bad_alloc &) {
        showFailure(parent, hostWindow,
                    QStringLiteral("The editor ran out of memory and closed; nothing was written to the layer."));
        return int16_t(kHostErrOutOfMemory);
    } catch (const std::exception &e) {
        showFailure(parent, hostWindow, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showFailure(
            parent, hostWindow,
            QStringLiteral("The editor met an unexpected failure and closed; nothing was written to the layer."));
    }
    return int16_t(kHostErrGeneric);
}
