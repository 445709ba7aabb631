/*
 * Builds the whole dialog in its constructor from the shared product record, top to bottom, and
 * leaves by accept() when OK is clicked.
 */
#include "aboutdialog.h"

#include "services/globals.h"
#include "services/productinfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    const ProductInfo *r = Globals::productInfo();
    // Both values go in with one arg() call, so a "%2" inside the product name is not taken for a
    // placeholder.
    setWindowTitle(tr("About %1 v%2").arg(r->productName, r->productVersion));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("%1 v%2").arg(r->productName, r->productVersion), this));
    if (!r->copyright.isEmpty()) {
        auto *copyright = new QLabel(r->copyright, this);
        copyright->setTextFormat(Qt::RichText);
        copyright->setOpenExternalLinks(true);
        layout->addWidget(copyright);
    }
    if (!r->webAddress.isEmpty()) {
        // The address fills both %1 places, as link target and as visible text.
        auto *link = new QLabel(tr("Visit <A href=\"%1\">%1</A>...").arg(r->webAddress), this);
        link->setOpenExternalLinks(true);
        layout->addWidget(link);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(100);
    auto *ok = new QPushButton(tr("OK"), this);
    // A size hint 40 pixels wide gives a button fixed at 80.
    ok->setFixedWidth(2 * ok->sizeHint().width());
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
