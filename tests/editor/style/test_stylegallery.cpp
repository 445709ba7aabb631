// A picture of the common widgets under the editor's style, for people to look at: written to
// gallery/style_gallery.png (and style_gallery_x2.png at twice the size) in the test build folder.
#include "editor/style/tarvelstyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QWidget *controlsPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);

    auto *normal = new QPushButton(QStringLiteral("Done"));
    auto *pressed = new QPushButton(QStringLiteral("Pressed"));
    pressed->setDown(true);
    auto *checked = new QPushButton(QStringLiteral("Checked"));
    checked->setCheckable(true);
    checked->setChecked(true);
    auto *disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {normal, pressed, checked, disabled})
        buttons->addWidget(b);
    grid->addLayout(buttons, 0, 0, 1, 2);

    auto *tools = new QHBoxLayout;
    auto *tool = new QToolButton;
    tool->setText(QStringLiteral("Tool"));
    auto *toolChecked = new QToolButton;
    toolChecked->setText(QStringLiteral("On"));
    toolChecked->setCheckable(true);
    toolChecked->setChecked(true);
    auto *toolArrow = new QToolButton;
    toolArrow->setArrowType(Qt::DownArrow);
    tools->addWidget(tool);
    tools->addWidget(toolChecked);
    tools->addWidget(toolArrow);
    auto *check = new QCheckBox(QStringLiteral("Show paint"));
    check->setChecked(true);
    auto *uncheck = new QCheckBox(QStringLiteral("Off"));
    auto *radio = new QRadioButton(QStringLiteral("Blue spill"));
    radio->setChecked(true);
    auto *radioDisabled = new QRadioButton(QStringLiteral("Disabled"));
    radioDisabled->setEnabled(false);
    tools->addWidget(check);
    tools->addWidget(uncheck);
    tools->addWidget(radio);
    tools->addWidget(radioDisabled);
    grid->addLayout(tools, 1, 0, 1, 2);

    auto *slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    auto *hue = new QSlider(Qt::Horizontal);
    hue->setProperty("backgroundStyle", 128);
    hue->setValue(70);
    auto *red = new QSlider(Qt::Horizontal);
    red->setProperty("backgroundStyle", 1);
    red->setValue(20);
    auto *sliderOff = new QSlider(Qt::Horizontal);
    sliderOff->setProperty("backgroundStyle", 4);
    sliderOff->setEnabled(false);
    grid->addWidget(new QLabel(QStringLiteral("Slider")), 2, 0);
    grid->addWidget(slider, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Hue / red")), 3, 0);
    auto *ramps = new QHBoxLayout;
    ramps->addWidget(hue);
    ramps->addWidget(red);
    ramps->addWidget(sliderOff);
    grid->addLayout(ramps, 3, 1);

    auto *spin = new QSpinBox;
    spin->setValue(42);
    auto *edit = new QLineEdit(QStringLiteral("1.50"));
    auto *editOff = new QLineEdit(QStringLiteral("disabled"));
    editOff->setEnabled(false);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("Composite"), QStringLiteral("Mask")});
    auto *fields = new QHBoxLayout;
    fields->addWidget(spin);
    fields->addWidget(edit);
    fields->addWidget(editOff);
    fields->addWidget(combo);
    grid->addWidget(new QLabel(QStringLiteral("Fields")), 4, 0);
    grid->addLayout(fields, 4, 1);

    auto *progress = new QProgressBar;
    progress->setValue(60);
    grid->addWidget(new QLabel(QStringLiteral("Progress")), 5, 0);
    grid->addWidget(progress, 5, 1);

    auto *horizontal = new QScrollBar(Qt::Horizontal);
    horizontal->setRange(0, 100);
    horizontal->setValue(30);
    grid->addWidget(new QLabel(QStringLiteral("Scroll bar")), 6, 0);
    grid->addWidget(horizontal, 6, 1);

    auto *group = new QGroupBox(QStringLiteral("Spill suppression"));
    auto *groupLayout = new QVBoxLayout(group);
    auto *groupCheck = new QCheckBox(QStringLiteral("Enabled"));
    groupCheck->setChecked(true);
    groupLayout->addWidget(groupCheck);
    groupLayout->addWidget(new QRadioButton(QStringLiteral("Green")));
    auto *tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    new QTreeWidgetItem(tree, {QStringLiteral("Amount"), QStringLiteral("1.0")});
    new QTreeWidgetItem(tree, {QStringLiteral("Range"), QStringLiteral("0.5")});
    tree->setCurrentItem(tree->topLevelItem(0));
    tree->setFixedHeight(90);
    auto *vertical = new QScrollBar(Qt::Vertical);
    vertical->setValue(50);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(group);
    bottom->addWidget(tree);
    bottom->addWidget(vertical);
    grid->addLayout(bottom, 7, 0, 1, 2);

    auto *icons = new QHBoxLayout;
    for (QStyle::StandardPixmap sp : {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                      QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion}) {
        auto *label = new QLabel;
        const int extent = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        label->setPixmap(QApplication::style()->standardIcon(sp).pixmap(extent, extent));
        icons->addWidget(label);
    }
    icons->addStretch();
    grid->addWidget(new QLabel(QStringLiteral("Message icons")), 8, 0);
    grid->addLayout(icons, 8, 1);
    return page;
}

// Menu items under the mouse (a popup on the offscreen platform never shows one): plain,
// checked, with a sub-menu, drawn by the style with the menu's own palette and font.
QImage selectedMenuItems(const QMenu &menu)
{
    const int width = 180, height = 24;
    QImage image(width, 3 * height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const char *texts[3] = {"Open\tCtrl+O", "Show paint\tP", "Recent"};
    for (int i = 0; i < 3; ++i) {
        QStyleOptionMenuItem item;
        item.initFrom(&menu);
        item.rect = QRect(0, i * height, width, height);
        item.state = QStyle::State_Enabled | QStyle::State_Selected;
        item.text = QString::fromLatin1(texts[i]);
        item.font = menu.font();
        item.reservedShortcutWidth = 50;
        item.menuItemType = i == 2 ? QStyleOptionMenuItem::SubMenu : QStyleOptionMenuItem::Normal;
        item.checkType = i == 1 ? QStyleOptionMenuItem::NonExclusive : QStyleOptionMenuItem::NotCheckable;
        item.checked = i == 1;
        menu.style()->drawControl(QStyle::CE_MenuItem, &item, &painter, &menu);
    }
    return image;
}

// Pictures side by side on the window colour, top-aligned.
QImage besideEachOther(const QList<QImage> &parts, const QColor &background)
{
    int width = 0, height = 0;
    for (const QImage &part : parts) {
        width += part.width() + 8;
        height = qMax(height, part.height());
    }
    QImage sheet(width + 8, height + 16, QImage::Format_ARGB32);
    sheet.fill(background);
    QPainter painter(&sheet);
    int x = 8;
    for (const QImage &part : parts) {
        painter.drawImage(x, 8, part);
        x += part.width() + 8;
    }
    return sheet;
}

} // namespace

TEST(StyleGallery, WritesAPictureOfTheCommonWidgets)
{
    QApplication::setStyle(new TarvelStyle);

    QMainWindow window;
    auto *toolBar = window.addToolBar(QStringLiteral("Tools"));
    toolBar->setObjectName(QStringLiteral("galleryToolBar"));
    toolBar->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion), QStringLiteral("Help"));
    QAction *toggle = toolBar->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation),
                                         QStringLiteral("Info"));
    toggle->setCheckable(true);
    toggle->setChecked(true);
    toolBar->addAction(QStringLiteral("Text action"));
    QMenu *fileMenu = window.menuBar()->addMenu(QStringLiteral("&File"));
    window.menuBar()->addMenu(QStringLiteral("&View"));
    auto *tabs = new QTabWidget;
    tabs->addTab(controlsPage(), QStringLiteral("Controls"));
    tabs->addTab(new QWidget, QStringLiteral("Other"));
    window.setCentralWidget(tabs);
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("Memory: 120 MB")));
    window.resize(640, 620);
    window.show();

    fileMenu->addAction(QStringLiteral("Open\tCtrl+O"));
    QAction *checkedItem = fileMenu->addAction(QStringLiteral("Show paint\tP"));
    checkedItem->setCheckable(true);
    checkedItem->setChecked(true);
    fileMenu->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning), QStringLiteral("With icon"));
    fileMenu->addSeparator();
    fileMenu->addAction(QStringLiteral("Disabled"))->setEnabled(false);
    fileMenu->addMenu(QStringLiteral("Recent"))->addAction(QStringLiteral("a.psd"));
    fileMenu->popup(QPoint(0, 0));

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane"), QStringLiteral("The trimap has no unknown area."),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.show();

    QApplication::processEvents();
    const QImage sheet = besideEachOther(
        {window.grab().toImage(), fileMenu->grab().toImage(), selectedMenuItems(*fileMenu), box.grab().toImage()},
        window.palette().color(QPalette::Window));
    fileMenu->hide();
    box.hide();

    ASSERT_TRUE(QDir().mkpath(QStringLiteral(STYLE_GALLERY_DIR)));
    const QString path = QStringLiteral(STYLE_GALLERY_DIR "/style_gallery.png");
    ASSERT_TRUE(sheet.save(path));
    // Twice the size, pixel for pixel, for a close look at the shapes.
    ASSERT_TRUE(sheet.scaled(sheet.size() * 2).save(QStringLiteral(STYLE_GALLERY_DIR "/style_gallery_x2.png")));
    std::printf("style gallery: %s\n", qPrintable(path));
    EXPECT_EQ(box.iconPixmap().size(), QSize(36, 36)) << "message boxes show the style's icons unscaled";
}
