/*
 * Finds visible top-level dialogs from a timer, records what they show, and either answers them or
 * notes what a person presses. The constructor hooks application start-up, so an application made
 * while a driver exists gets a timer; its ticks run poll, which passes new dialogs to handle.
 * Links arrive separately through openUrl. Records and links pile up until clear() empties them.
 */
#include "dialogdriver.h"
#include "xtransientreader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

DialogDriver *DialogDriver::s_current = nullptr;

DialogDriver::DialogDriver()
{
    s_current = this;
    // The hook is registered once per process because it reaches the driver through s_current; a
    // second registration would give an application two timers.
    static bool hooked = false;
    if (!hooked) {
        // Runs inside every application object's constructor from now on (and at once when one
        // exists already).
        qAddPreRoutine(&DialogDriver::applicationCreated);
        hooked = true;
    }
    for (const char *scheme : {"file", "http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

DialogDriver::~DialogDriver()
{
    for (const char *scheme : {"file", "http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // A newer driver may have taken over s_current, and destroying an older one must not reset it.
    if (s_current == this)
        s_current = nullptr;
}

void DialogDriver::clear()
{
    // Recorders made by followPerson hold an index into the list emptied here. The new generation
    // makes them do nothing, so a late press cannot land in a new record that has the same index.
    ++m_generation;
    m_dialogs.clear();
    m_urls.clear();
    m_answered.clear();
}

void DialogDriver::openUrl(const QUrl &url) { m_urls.append(url); }

void DialogDriver::applicationCreated()
{
    // The hook stays registered after the driver is gone, so an application may start with no
    // driver to attach.
    if (s_current)
        s_current->attach();
}

void DialogDriver::attach()
{
    // The timer belongs to the application, so it goes with it.
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    // A modal dialog's own event loop still delivers timer events, so poll can act while the
    // module's call is blocked in that dialog.
    connect(timer, &QTimer::timeout, this, &DialogDriver::poll);
    timer->start();
}

void DialogDriver::poll()
{
    // Top-level widgets exist only under a QApplication, not under a plainer application object.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    m_answered.erase(
        std::remove_if(m_answered.begin(), m_answered.end(), [](const QPointer<QWidget> &w) { return w.isNull(); }),
        m_answered.end());
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A dialog that is still hidden is not marked, so a later tick picks it up once it is
        // shown.
        if (!widget->isVisible() || !qobject_cast<QDialog *>(widget))
            continue;
        if (std::find(m_answered.begin(), m_answered.end(), widget) != m_answered.end())
            continue;
        // Marked before handle(), since the widget may already be destroyed when that returns.
        m_answered.emplace_back(widget);
        if (!handle(widget))
            return; // one at a time; answering may destroy widgets
    }
}

void DialogDriver::followPerson(QWidget *dialog, size_t index)
{
    const size_t generation = m_generation;
    auto record = [this, generation, index](const QString &pressed) {
        // The record is found by index, not by pointer, because m_dialogs may move its elements as
        // it grows.
        if (generation == m_generation && index < m_dialogs.size() && m_dialogs[index].pressed.isEmpty())
            m_dialogs[index].pressed = pressed;
    };
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        connect(button, &QAbstractButton::clicked, this, [record, button] { record(button->text()); });
    // Closed without a button: Escape or the title bar's close.
    if (auto *asDialog = qobject_cast<QDialog *>(dialog))
        connect(asDialog, &QDialog::finished, this, [record] { record(QStringLiteral("(closed)")); });
}

// Fills the record first, while the dialog surely exists, then tries the answers in order: the
// answerer, a waiting person, the help button, the default button, the first button, and reject()
// when there are no buttons.
bool DialogDriver::handle(QWidget *dialog)
{
    Seen seen;
    seen.className = QString::fromLatin1(dialog->metaObject()->className());
    seen.title = dialog->windowTitle();
    seen.iconShown = !dialog->windowIcon().pixmap(16, 16).isNull();
    if (const std::optional<uint64_t> parent = XTransientReader::read(dialog)) {
        seen.onX = true;
        seen.transientFor = *parent;
        QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        // winId() creates a native window for a widget that has none, so it is asked only of an
        // owner already shown.
        if (owner && owner->isVisible())
            seen.shownOwner = uint64_t(owner->winId());
    }
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.labels << box->text();
    } else {
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                seen.labels << label->text();
    }
    QPushButton *press = nullptr;
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        seen.buttons << button->text();
        // Button texts keep their mnemonic mark, so "&OK" and "OK" are different buttons here: the
        // first sets defaultOk, the second the two widths.
        if (button->text() == QLatin1String("&OK"))
            seen.defaultOk = button->isDefault();
        if (button->text() == QLatin1String("OK")) {
            seen.okWidth = button->width();
            seen.okHintWidth = button->sizeHint().width();
        }
    }
    QString answered;
    // A true result means the dialog has been answered and may be gone, so from here only the
    // record is used.
    if (m_answerer && m_answerer(dialog, &answered)) {
        seen.pressed = answered;
        m_dialogs.push_back(seen);
        return false;
    }
    const bool help = seen.className == QLatin1String("HelpDialog");
    if (m_answering == Answering::None || (m_answering == Answering::Help && !help)) {
        // A person's question: it waits for them.
        m_dialogs.push_back(seen);
        followPerson(dialog, m_dialogs.size() - 1);
        return true;
    }
    if (help) {
        for (QPushButton *button : buttons)
            if (button->text() == m_helpButton)
                press = button;
    }
    // A question the script did not arm gets what Enter would give it, the box's default: its
    // first button may be the one that writes what the question guards (Yes to a partial result).
    if (auto *box = qobject_cast<QMessageBox *>(dialog); !press && box && box->defaultButton())
        press = box->defaultButton();
    if (!press && !buttons.isEmpty())
        press = buttons.front();
    if (help && m_helpButton == QLatin1String("Return")) {
        // As the user pressing Enter: the dialog's default button answers.
        seen.pressed = m_helpButton;
        m_dialogs.push_back(seen);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &key);
        return false;
    }
    seen.pressed = press ? press->text() : QString();
    // Stored before the click, because the click can run module code that destroys the dialog.
    m_dialogs.push_back(seen);
    if (press)
        press->click();
    else
        qobject_cast<QDialog *>(dialog)->reject();
    return false;
}
