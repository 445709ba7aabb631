// The application run's guard: an exception from the user interface becomes a message box a person
// can read and the host's error code, never an exception for the host. The box loads no picture,
// since it must still show when memory has run out, and stays above the host's window although its
// parent widget is never shown.
#include "host/ui/exceptionguard.h"

#include "host/records/hostrecords.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

struct Box {
    QString title, text;
    bool picture = true; // an icon of any kind, or its pixmap
    QWindow *transientParent = nullptr;
};

// Closes the first message box that appears and tells what it said.
Box answerNextBox(const std::function<int16_t()> &run, int16_t &outcome)
{
    Box seen;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen =
                Box{box->windowTitle(), box->text(), box->icon() != QMessageBox::NoIcon || !box->iconPixmap().isNull(),
                    box->windowHandle() ? box->windowHandle()->transientParent() : nullptr};
            box->accept();
        }
    });
    timer.start();
    outcome = run();
    return seen;
}

TEST(ExceptionGuard, ShowsTheFailureAndReturnsItsCode)
{
    QWidget hostWidget;
    // Stands for the host's native window.
    QWindow hostWindow;
    const struct {
        const char *name;
        std::function<void()> body;
        const char *text;
        int16_t code;
    } rows[] = {
        {"allocation", [] { throw std::bad_alloc(); },
         "The editor ran out of memory and closed; nothing was written to the layer.", kHostErrOutOfMemory},
        {"standard", [] { throw std::invalid_argument("image larger than 32767 pixels"); },
         "image larger than 32767 pixels", kHostErrGeneric},
        {"other", [] { throw 7; }, "The editor met an unexpected failure and closed; nothing was written to the layer.",
         kHostErrGeneric},
    };
    for (const auto &row : rows) {
        int16_t outcome = kHostNoErr;
        const Box box = answerNextBox([&] { return runGuarded(&hostWidget, &hostWindow, row.body); }, outcome);
        EXPECT_EQ(outcome, row.code) << row.name;
        EXPECT_FALSE(box.picture) << row.name;
        EXPECT_EQ(box.title, QCoreApplication::applicationName()) << row.name;
        EXPECT_EQ(box.text, QString::fromLatin1(row.text)) << row.name;
        EXPECT_EQ(box.transientParent, &hostWindow) << row.name;
    }

    bool ran = false;
    EXPECT_EQ(runGuarded(&hostWidget, nullptr, [&] { ran = true; }), kHostNoErr);
    EXPECT_TRUE(ran);
}

} // namespace
