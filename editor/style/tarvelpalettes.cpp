/*
 * Sets the application palette first and then the class palettes, by changing one working palette
 * step by step and handing it over after each group of changes. A class therefore also gets the
 * changes made for the groups before it, back to the last point where the palette was rebuilt, so
 * moving a block alters the colours of those after it.
 */
#include "tarvelpalettes.h"

#include <QApplication>
#include <QPalette>
#include <QToolTip>

void installTarvelPalettes()
{
    const QColor buttonGrey(79, 79, 79);
    const QColor dark(49, 49, 49);
    const QColor darker(34, 34, 34);
    const QColor blueGrey(129, 151, 165);
    const QColor light(200, 200, 200);
    auto setAll = [](QPalette &p, QPalette::ColorRole role, const QColor &c) {
        p.setBrush(QPalette::All, role, QBrush(c));
    };
    auto setDisabled = [](QPalette &p, QPalette::ColorRole role, const QColor &c) {
        p.setBrush(QPalette::Disabled, role, QBrush(c));
    };
    // Derives the disabled colour from the active one, so it has to run after setAll() for that
    // role; setAll() afterwards would overwrite it.
    auto darkenDisabled = [&](QPalette &p, QPalette::ColorRole role, int factor) {
        setDisabled(p, role, p.color(QPalette::Active, role).darker(factor));
    };

    // Roles not set explicitly keep what QPalette derives from the button colour.
    QPalette p(buttonGrey);
    setAll(p, QPalette::Base, dark);
    QApplication::setPalette(p);

    setAll(p, QPalette::Window, dark);
    setAll(p, QPalette::BrightText, blueGrey);
    setAll(p, QPalette::Dark, darker);
    setAll(p, QPalette::Highlight, QColor(100, 100, 100));
    setAll(p, QPalette::HighlightedText, QColor(255, 255, 255));
    setDisabled(p, QPalette::Text, darker);
    for (const char *name : {"QListView", "QTreeView", "QTreeWidget", "QScrollArea", "Viewer"})
        QApplication::setPalette(p, name);

    setAll(p, QPalette::Window, buttonGrey);
    setDisabled(p, QPalette::Text, QColor(100, 100, 100));
    QApplication::setPalette(p, "QLineEdit");

    setAll(p, QPalette::Base, buttonGrey);
    setAll(p, QPalette::Button, buttonGrey);
    setAll(p, QPalette::Highlight, blueGrey);
    darkenDisabled(p, QPalette::Button, 110);
    darkenDisabled(p, QPalette::Highlight, 200);
    for (const char *name : {"QHeaderView", "QTabBar", "QScrollBar", "QToolBar"})
        QApplication::setPalette(p, name);

    p = QPalette(buttonGrey);
    setAll(p, QPalette::Button, light);
    setAll(p, QPalette::ButtonText, QColor(255, 255, 255));
    setAll(p, QPalette::Text, Qt::black);
    setAll(p, QPalette::Highlight, blueGrey);
    // A factor of 200 halves the brightness: the light button grey of 200 becomes 100 when
    // disabled.
    darkenDisabled(p, QPalette::Button, 200);
    darkenDisabled(p, QPalette::Highlight, 200);
    for (const char *name : {"QToolButton", "QCheckBox", "QSlider", "CustomSlider"})
        QApplication::setPalette(p, name);
    QToolTip::setPalette(p);

    setAll(p, QPalette::ButtonText, Qt::black);
    setAll(p, QPalette::WindowText, Qt::black);
    QApplication::setPalette(p, "QPushButton");

    // Combo boxes differ from push buttons in this one role, from which TarvelStyle::drawArrow()
    // takes its pen.
    setAll(p, QPalette::WindowText, darker);
    QApplication::setPalette(p, "QComboBox");

    // Starting afresh drops the changes made for the groups above.
    p = QPalette(buttonGrey);
    setAll(p, QPalette::Text, Qt::white);
    setAll(p, QPalette::Button, light);
    setAll(p, QPalette::ButtonText, Qt::black);
    setAll(p, QPalette::Highlight, blueGrey);
    darkenDisabled(p, QPalette::Button, 200);
    darkenDisabled(p, QPalette::Highlight, 200);
    setAll(p, QPalette::Base, dark);
    for (const char *name : {"QRadioButton", "QCheckBox", "QGroupBox"})
        QApplication::setPalette(p, name);
}
