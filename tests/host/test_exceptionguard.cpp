// The application run's guard: an exception from the user interface becomes a critical message box
// with its text, never an exception for the host.
#include "host/ui/exceptionguard.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

struct Box {
    QString title, text;
    bool critical = false;
};

// Closes the first message box that appears and tells what it said.
Box answerNextBox(const std::function<bool()> &run, bool &completed)
{
    Box seen;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = Box{box->windowTitle(), box->text(), box->icon() == QMessageBox::Critical};
            box->accept();
        }
    });
    timer.start();
    completed = run();
    return seen;
}

TEST(ExceptionGuard, ShowsTheFailureAndReportsIt)
{
    QWidget hostWidget;
    const struct {
        const char *name;
        std::function<void()> body;
        const char *text;
    } rows[] = {
        {"allocation", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"standard", [] { throw std::invalid_argument("image larger than 32767 pixels"); },
         "image larger than 32767 pixels"},
        {"other", [] { throw 7; }, "Unknown Exception Caught"},
    };
    for (const auto &row : rows) {
        bool completed = true;
        const Box box = answerNextBox([&] { return runGuarded(&hostWidget, row.body); }, completed);
        EXPECT_FALSE(completed) << row.name;
        EXPECT_TRUE(box.critical) << row.name;
        EXPECT_EQ(box.title, QCoreApplication::applicationName()) << row.name;
        EXPECT_EQ(box.text, QString::fromLatin1(row.text)) << row.name;
    }

    bool ran = false;
    EXPECT_TRUE(runGuarded(&hostWidget, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

} // namespace
