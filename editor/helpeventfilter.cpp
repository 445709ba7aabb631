/*
 * Catches What's This events ahead of their target and hands the widget's text to the current help
 * instance.
 */
#include "helpeventfilter.h"

#include "helpsystem.h"

#include <QEvent>
#include <QWhatsThis>
#include <QWidget>

HelpEventFilter::HelpEventFilter(QObject *parent) : QObject(parent) {}

HelpEventFilter::~HelpEventFilter() = default;

bool HelpEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::WhatsThis)
        return false;
    QWhatsThis::leaveWhatsThisMode();
    auto *widget = qobject_cast<QWidget *>(watched);
    // With no widget or no help instance nothing opens, yet the event is still consumed.
    if (widget && HelpSystem::instance())
        HelpSystem::instance()->showTopic(widget->whatsThis());
    // Consumed: the topic page replaces the toolkit's What's This bubble.
    return true;
}
