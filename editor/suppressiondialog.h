#pragma once

#include "matting/spillparameters.h"

#include <QDialog>

#include <array>

class QRadioButton;
class Slider;

// The modal "Spill Suppression" options: the key colour and three sliders (amount 0-200, range
// 0-30, edge 0-100, one decimal, i.e. the record's values times 100 in steps of 0.001 of the
// record). Every change is reported at once with parameterChanged() so that the window can preview
// parameters(); the window restores its own copy when the dialog is cancelled. Each slider position
// stands for exactly one record value, and loading that value puts the slider back at the same
// position, so opening and accepting changes nothing. The enabled flag is not part of the dialog.
// GUI thread; a child of the main window, made on first use and reused.
class SuppressionDialog : public QDialog {
    Q_OBJECT
public:
    explicit SuppressionDialog(QWidget *parent = nullptr);
    ~SuppressionDialog() override;

    void setParameters(const SpillParameters &parameters);
    // Mode and the three values as the dialog shows them; enabled is left at its default.
    SpillParameters parameters() const;

    QRadioButton *greenRadioButton() const { return greenButton; }
    QRadioButton *blueRadioButton() const { return blueButton; }
    Slider *amount() const { return amountSlider; }
    Slider *range() const { return rangeSlider; }
    Slider *edge() const { return edgeSlider; }

signals:
    void parameterChanged();

private slots:
    void sliderChanged(int);

private:
    float sliderValue(const Slider *slider, size_t field) const;

    QRadioButton *greenButton = nullptr;
    QRadioButton *blueButton = nullptr;
    Slider *amountSlider = nullptr;
    Slider *rangeSlider = nullptr;
    Slider *edgeSlider = nullptr;

    // The values last loaded (amount, range, edge) and the positions they were shown at: a slider
    // still at its loaded position gives back the loaded value itself.
    std::array<float, 3> loadedValues{};
    std::array<int, 3> loadedPositions{{-1, -1, -1}};
};
