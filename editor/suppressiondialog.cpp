#include "suppressiondialog.h"

#include "editor/widgets/customslider.h"
#include "editor/widgets/slider.h"
#include "services/globals.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Shown values are the record's times 100 with one decimal: a position is the record value x 1000.
constexpr double kPositionsPerUnit = 1000.0;

Qt::WindowFlags dialogWindowType()
{
#ifdef Q_OS_MACOS
    return Qt::Sheet;
#else
    // A sheet exists only on macOS; elsewhere the window manager must see a dialog.
    return Qt::Dialog;
#endif
}

} // namespace

SuppressionDialog::SuppressionDialog(QWidget *parent) : QDialog(parent, dialogWindowType())
{
    if (Globals::instance())
        setWindowIcon(Globals::instance()->windowIcon());
    setWindowTitle(tr("Spill Suppression"));

    auto *layout = new QVBoxLayout(this);

    auto *colorBox = new QGroupBox(tr("Color"), this);
    layout->addWidget(colorBox);
    auto *colorLayout = new QHBoxLayout(colorBox);
    blueButton = new QRadioButton(tr("Blue"), colorBox);
    greenButton = new QRadioButton(tr("Green"), colorBox);
    colorLayout->addWidget(blueButton);
    colorLayout->addWidget(greenButton);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(blueButton);
    group->addButton(greenButton);
    connect(blueButton, &QRadioButton::clicked, this, &SuppressionDialog::parameterChanged);
    connect(greenButton, &QRadioButton::clicked, this, &SuppressionDialog::parameterChanged);

    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    struct Row {
        const char *label;
        Slider **slider;
        float maximum;
    };
    const Row rows[] = {
        {QT_TR_NOOP("Amount"), &amountSlider, 200.0f},
        {QT_TR_NOOP("Range"), &rangeSlider, 30.0f},
        {QT_TR_NOOP("Edge"), &edgeSlider, 100.0f},
    };
    int row = 0;
    for (const Row &r : rows) {
        grid->addWidget(new QLabel(tr(r.label), this), row, 0);
        auto *slider = new Slider(this);
        grid->addWidget(slider, row, 1);
        slider->setDecimals(1);
        slider->setRange(0.0f, r.maximum);
        connect(slider, &Slider::valueChanged, this, &SuppressionDialog::sliderChanged);
        *r.slider = slider;
        ++row;
    }

    auto *buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(100);
    auto *acceptButton = new QPushButton(tr("Accept"), this);
    acceptButton->setDefault(true);
    connect(acceptButton, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(acceptButton);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancelButton);
}

SuppressionDialog::~SuppressionDialog() = default;

void SuppressionDialog::setParameters(const SpillParameters &p)
{
    if (p.mode == SpillParameters::kSpill_Blue)
        blueButton->setChecked(true);
    else
        greenButton->setChecked(true);

    // Each value goes to the nearest position, not through the shown value: truncating the
    // single-precision product value x 100 x 10 moved some positions one step down on every open
    // (14.9 came back as 14.8), and an Accept without a touch then stored the shifted value.
    loadedValues = {p.amount, p.range, p.edge};
    Slider *sliders[] = {amountSlider, rangeSlider, edgeSlider};
    for (size_t i = 0; i < 3; ++i) {
        const CustomSlider *inner = sliders[i]->innerSlider();
        const double wanted = double(loadedValues[i]) * kPositionsPerUnit;
        int position = inner->minimum();
        loadedPositions[i] = -1;
        if (wanted > double(inner->maximum()) + 0.5) {
            position = inner->maximum();
        } else if (wanted >= double(inner->minimum()) - 0.5) {
            // Only a value the dialog can show is given back unchanged while its slider stays put;
            // one outside the range (or not a number) is replaced by the nearest end.
            position = int(std::lround(wanted));
            loadedPositions[i] = position;
        }
        sliders[i]->setValue(position);
    }
}

float SuppressionDialog::sliderValue(const Slider *slider, size_t field) const
{
    const int position = slider->innerSlider()->value();
    if (position == loadedPositions[field])
        return loadedValues[field];
    return slider->toValue(position) / 100.0f;
}

SpillParameters SuppressionDialog::parameters() const
{
    SpillParameters p;
    p.mode = blueButton->isChecked() ? SpillParameters::kSpill_Blue : SpillParameters::kSpill_Green;
    p.amount = sliderValue(amountSlider, 0);
    p.range = sliderValue(rangeSlider, 1);
    p.edge = sliderValue(edgeSlider, 2);
    return p;
}

void SuppressionDialog::sliderChanged(int) { emit parameterChanged(); }
