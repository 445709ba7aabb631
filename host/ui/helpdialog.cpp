/*
 * Builds a message box by hand from a style icon, a text and two buttons, so that one of them can
 * open a help topic. Both buttons end in accept(), Help by way of onHelp(), so the result of
 * exec() does not tell which was clicked.
 */
#include "helpdialog.h"

#include "editor/helpsystem.h"
#include "services/globals.h"
#include "services/productinfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

HelpDialog::HelpDialog(QWidget *parent) : QDialog(parent)
{
    // Without a Globals instance the dialog keeps the default window icon.
    if (Globals *globals = Globals::instance())
        setWindowIcon(globals->windowIcon());
    setWindowTitle(Globals::productInfo()->productName);
    setModal(true);
    setSizeGripEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto *message = new QHBoxLayout;
    message->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardPixmap(QStyle::SP_MessageBoxInformation));
    message->addWidget(icon);
    message->addWidget(new QLabel(tr("Select an unlocked layer that includes a layer mask.\n"
                                     "The layer's color channels (and not the mask) should be selected.\n\n"
                                     "Click 'Help' for more information on using %1.")
                                      .arg(Globals::productInfo()->productName),
                                  this));
    layout->addLayout(message);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(100);
    auto *help = new QPushButton(QStringLiteral("&Help"), this);
    auto *ok = new QPushButton(QStringLiteral("&OK"), this);
    // Enter presses OK; with no default set, Qt would pick the first auto-default button, which is
    // Help.
    ok->setDefault(true);
    buttons->addWidget(help);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(help, &QPushButton::clicked, this, &HelpDialog::onHelp);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void HelpDialog::onHelp()
{
    // With no help system the click only closes the dialog.
    if (HelpSystem *help = HelpSystem::instance())
        help->showTopic(QStringLiteral("applying_corvane"));
    accept();
}
