/*
 * Drives the spill suppression dialog through its sliders, line edits, radio buttons and push
 * buttons, and checks the SpillParameters record it hands back, mostly bit for bit. A slider
 * position stands for a thousandth of the stored value, and the text beside it shows the same
 * value as a percentage. SpillPreviewWindow plays the host of the dialog: each parameterChanged
 * copies the dialog's record into its own and renders the sample picture again, and any result but
 * Accepted puts the saved record back. Because exec() blocks, tests that run the dialog modally
 * queue their action on a zero timer first.
 */
#include "editor/suppressiondialog.h"
#include "editor/widgets/customslider.h"
#include "editor/widgets/slider.h"
#include "editor/widgets/sliderlineedit.h"
#include "imaging/raster.h"
#include "support/localeguard.h"

#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Compares representations, not values: a tolerance would hide a last-bit drift, and == would
// treat 0.0f and -0.0f as equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Uses EXPECT throughout, so one run lists every field that differs; `what` tells the cases apart,
// since failures are reported at the lines of this helper.
void expectSameRecord(const SpillParameters &got, const SpillParameters &want, const char *what)
{
    EXPECT_EQ(got.mode, want.mode) << what;
    EXPECT_TRUE(sameBits(got.amount, want.amount)) << what << ": amount " << got.amount << " vs " << want.amount;
    EXPECT_TRUE(sameBits(got.range, want.range)) << what << ": range " << got.range << " vs " << want.range;
    EXPECT_TRUE(sameBits(got.edge, want.edge)) << what << ": edge " << got.edge << " vs " << want.edge;
    EXPECT_EQ(got.enabled, want.enabled) << what;
}

// Leaves `enabled` at the default of SpillParameters; tests that depend on the flag set it
// afterwards.
SpillParameters record(int mode, float amount, float range, float edge)
{
    SpillParameters p;
    p.mode = mode;
    p.amount = amount;
    p.range = range;
    p.edge = edge;
    return p;
}

// Searches all descendants for an exact text match and returns nullptr if there is none.
QPushButton *button(QDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A blue-screen edge: bluish pixels of falling opacity, the kind spill suppression changes.
QImage blueEdge()
{
    // Across x = 0..31 red runs from 90 to 121, blue from 160 to 222 and alpha from 255 down to
    // 38, so no channel leaves 0..255 and no pixel is fully transparent.
    QImage image(32, 8, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(90 + x, 100, 160 + 2 * x, 255 - 7 * x));
    return image;
}

// What the editor window does around the dialog: previews every reported change on its own
// record (keeping its enabled flag) and puts the record saved at the opening back on Cancel.
struct SpillPreviewWindow {
    explicit SpillPreviewWindow(const SpillParameters &start) : current(start)
    {
        QObject::connect(&dialog, &SuppressionDialog::parameterChanged, [this] {
            // The assignment below replaces the whole record, including `enabled`, so the window's
            // flag is set aside first and put back before rendering.
            const bool enabled = current.enabled;
            current = dialog.parameters();
            current.enabled = enabled;
            preview = render();
            ++previews;
        });
        // Gives `preview` a picture of the starting record before any signal arrives; it is not
        // counted in `previews`.
        preview = render();
    }

    // Runs the dialog; `whileOpen` acts on it from inside its event loop.
    int run(const std::function<void(SuppressionDialog &)> &whileOpen)
    {
        const SpillParameters saved = current;
        dialog.setParameters(saved);
        // Reset after loading, so the count covers only what happens once the dialog runs.
        previews = 0;
        // Must be queued before exec(), which returns only when the dialog closes. `whileOpen`
        // therefore has to end the dialog itself, or run() never comes back.
        QTimer::singleShot(0, &dialog, [&] { whileOpen(dialog); });
        const int result = dialog.exec();
        // Covers Cancel and the window's close button alike. On Accepted nothing is read from the
        // dialog: `current` already holds the last reported change, or the untouched start.
        if (result != QDialog::Accepted) {
            current = saved;
            preview = render();
        }
        return result;
    }

    QImage render() const
    {
        // Starts from a fresh picture each time, so suppression is never applied on top of an
        // earlier result.
        QImage image = blueEdge();
        kv::Raster raster(image.width(), image.height(), 4, 1, image.bytesPerLine(), image.bits());
        // The rectangle takes height before width (0, 0, 8, 32), the reverse of the raster's order
        // above.
        current.apply(raster, kv::Rect(0, 0, image.height(), image.width()));
        return image;
    }

    SuppressionDialog dialog;
    SpillParameters current;
    QImage preview;
    int previews = 0;
};

} // namespace

TEST(SuppressionDialog, EverySliderPositionRoundTripsExactly)
{
    SuppressionDialog dialog;
    struct Field {
        const char *name;
        Slider *slider;
        float SpillParameters::*value;
        // The highest position, not the count: 2000 means 0..2000, or values from 0.0 to 2.0.
        int positions;
    };
    const Field fields[] = {
        {"amount", dialog.amount(), &SpillParameters::amount, 2000},
        {"range", dialog.range(), &SpillParameters::range, 300},
        {"edge", dialog.edge(), &SpillParameters::edge, 1000},
    };
    // A second dialog does the loading, so the one being stepped is never disturbed by
    // setParameters().
    SuppressionDialog reopened;
    for (const Field &f : fields) {
        ASSERT_EQ(f.slider->innerSlider()->minimum(), 0) << f.name;
        ASSERT_EQ(f.slider->innerSlider()->maximum(), f.positions) << f.name;
        int moved = 0;
        for (int p = 0; p <= f.positions; ++p) {
            f.slider->setValue(p);
            const SpillParameters stored = dialog.parameters();
            // The tolerance allows for float rounding but is far below one step of 0.001.
            ASSERT_NEAR(double(stored.*f.value), p / 1000.0, 1e-6) << f.name << " at " << p;

            // Open again with what was stored: the slider is where it was and nothing changes.
            reopened.setParameters(stored);
            // The first letter of the name picks the slider, so the names in `fields` must keep
            // distinct initials.
            const int back = (f.name[0] == 'a'       ? reopened.amount()
                                  : f.name[0] == 'r' ? reopened.range()
                                                     : reopened.edge())
                                 ->innerSlider()
                                 ->value();
            if (back != p)
                ++moved;
            // EXPECT lets the walk go on, so `moved` can total the positions that shifted.
            EXPECT_EQ(back, p) << f.name << " position " << p;
            const SpillParameters again = reopened.parameters();
            ASSERT_TRUE(sameBits(again.*f.value, stored.*f.value)) << f.name << " at " << p;
        }
        EXPECT_EQ(moved, 0) << f.name;
    }
}

TEST(SuppressionDialog, LoadsAndGivesBackTheRecord)
{
    struct Case {
        const char *name;
        SpillParameters in;
        QString amount, range, edge;
        bool blue;
        SpillParameters out;
    };
    // Example: 0.1234f lies nearest position 123 and reads "12.3", 0.0456f goes to 46 and reads
    // "4.6", yet both come back with their original bits. Mode 1 checks the blue button, mode 0
    // the green one.
    const Case cases[] = {
        {"defaults", record(1, 1.0f, 0.0f, 0.0f), "100.0", "0.0", "0.0", true, record(1, 1.0f, 0.0f, 0.0f)},
        {"largest", record(0, 2.0f, 0.3f, 1.0f), "200.0", "30.0", "100.0", false, record(0, 2.0f, 0.3f, 1.0f)},
        {"first position that used to drift", record(1, 0.149f, 0.013f, 0.071f), "14.9", "1.3", "7.1", true,
         record(1, 0.149f, 0.013f, 0.071f)},
        // A value between two positions is shown at the nearest and given back untouched.
        {"between positions", record(0, 0.1234f, 0.0456f, 0.5f), "12.3", "4.6", "50.0", false,
         record(0, 0.1234f, 0.0456f, 0.5f)},
        // The dialog's ranges hold for the dialog: outside values come back as its nearest end.
        {"outside the dialog's ranges", record(1, 5.0f, -1.0f, 1.5f), "200.0", "0.0", "100.0", true,
         record(1, 2.0f, 0.0f, 1.0f)},
    };
    for (const Case &c : cases) {
        SuppressionDialog dialog;
        dialog.setParameters(c.in);
        EXPECT_EQ(dialog.amount()->lineEdit()->text(), c.amount) << c.name;
        EXPECT_EQ(dialog.range()->lineEdit()->text(), c.range) << c.name;
        EXPECT_EQ(dialog.edge()->lineEdit()->text(), c.edge) << c.name;
        EXPECT_EQ(dialog.blueRadioButton()->isChecked(), c.blue) << c.name;
        EXPECT_EQ(dialog.greenRadioButton()->isChecked(), !c.blue) << c.name;
        expectSameRecord(dialog.parameters(), c.out, c.name);
    }
}

TEST(SuppressionDialog, ReportsEveryStepAndEveryClick)
{
    SuppressionDialog dialog;
    dialog.setParameters(SpillParameters());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Created after loading and showing, so only the user-like steps below are counted.
    QSignalSpy changed(&dialog, &SuppressionDialog::parameterChanged);

    // A drag: the handle passes through every position and each one is reported.
    CustomSlider *amount = dialog.amount()->innerSlider();
    amount->setSliderDown(true);
    for (int p = 1001; p <= 1010; ++p)
        amount->setSliderPosition(p);
    amount->setSliderDown(false);
    // Positions 1001 to 1010 make ten reports; pressing and releasing the handle add none.
    EXPECT_EQ(changed.count(), 10);
    QTest::keyClick(dialog.edge()->innerSlider(), Qt::Key_Right);
    EXPECT_EQ(changed.count(), 11);

    // Clicking the radio button that is already checked still reports.
    ASSERT_TRUE(dialog.blueRadioButton()->isChecked());
    // This click does not toggle the button, so a report tied only to a change of the checked
    // state would be missed here.
    QTest::mouseClick(dialog.blueRadioButton(), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 12);
    QTest::mouseClick(dialog.greenRadioButton(), Qt::LeftButton);
    // One report, although the switch changes the state of both radio buttons.
    EXPECT_EQ(changed.count(), 13);
    EXPECT_EQ(dialog.parameters().mode, SpillParameters::kSpill_Green);
    EXPECT_FLOAT_EQ(dialog.parameters().amount, 1.01f);
    EXPECT_FLOAT_EQ(dialog.parameters().edge, 0.001f);
}

TEST(SuppressionDialog, PreviewFollowsTheSlidersAndCancelRestores)
{
    SpillParameters start = record(1, 0.5f, 0.0f, 0.0f);
    start.enabled = true;
    SpillPreviewWindow window(start);
    const QImage before = window.preview;
    // Guards the comparisons below: if the starting record left the picture as it was, a restored
    // preview would prove little.
    ASSERT_NE(before, blueEdge()) << "the starting parameters change the picture";

    QImage during;
    SpillParameters duringRecord;
    int previewsDuring = 0;
    const int result = window.run([&](SuppressionDialog &dialog) {
        dialog.amount()->innerSlider()->setValue(2000);
        dialog.edge()->innerSlider()->setValue(500);
        // Copied while the dialog is still open, because run() overwrites the window's record and
        // preview after Cancel.
        during = window.preview;
        duringRecord = window.current;
        previewsDuring = window.previews;
        QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(previewsDuring, 2);
    EXPECT_FLOAT_EQ(duringRecord.amount, 2.0f);
    EXPECT_FLOAT_EQ(duringRecord.edge, 0.5f);
    EXPECT_TRUE(duringRecord.enabled) << "the window keeps its own flag";
    EXPECT_NE(during, before) << "the preview showed the moved sliders";
    expectSameRecord(window.current, start, "after Cancel");
    EXPECT_EQ(window.preview, before) << "Cancel brings the earlier look back";
}

TEST(SuppressionDialog, AcceptWithoutATouchChangesNothing)
{
    // The last record holds values between slider positions, such as 1.2345f between 1234 and
    // 1235, so writing back a rounded position would show up in the bit comparison.
    const SpillParameters starts[] = {
        SpillParameters(),
        record(0, 0.149f, 0.299f, 0.999f),
        record(1, 1.2345f, 0.01f, 0.3333f),
    };
    for (SpillParameters start : starts) {
        start.enabled = true;
        SpillPreviewWindow window(start);
        const int result =
            window.run([&](SuppressionDialog &dialog) { QTest::mouseClick(button(dialog, "Accept"), Qt::LeftButton); });
        EXPECT_EQ(result, QDialog::Accepted);
        expectSameRecord(window.current, start, "accepted untouched");
    }
}

TEST(SuppressionDialog, GermanTypingReachesTheRecord)
{
    // Set before the dialog is built, so that its texts use the decimal comma from the start.
    LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
    SuppressionDialog dialog;
    dialog.setParameters(SpillParameters());
    dialog.show();
    EXPECT_EQ(dialog.amount()->lineEdit()->text(), "100,0");
    QSignalSpy changed(&dialog, &SuppressionDialog::parameterChanged);

    SliderLineEdit *edit = dialog.amount()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, "150,0");
    QTest::keyClick(edit, Qt::Key_Return);
    // 150,0 percent is the value 1.5, hence position 1500.
    EXPECT_EQ(dialog.amount()->innerSlider()->value(), 1500);
    EXPECT_FLOAT_EQ(dialog.parameters().amount, 1.5f);
    // Only a lower bound: how many reports the typing causes is left open.
    EXPECT_GE(changed.count(), 1);

    // Its own text is taken back as it stands.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FLOAT_EQ(dialog.parameters().amount, 1.5f);
}

TEST(SuppressionDialog, IsTheSpillSuppressionDialog)
{
    SuppressionDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Spill Suppression");
    ASSERT_NE(button(dialog, "Accept"), nullptr);
    ASSERT_NE(button(dialog, "Cancel"), nullptr);
    EXPECT_TRUE(button(dialog, "Accept")->isDefault());
    // Without setParameters() neither colour is chosen and the amount stays at 0; the defaults of
    // SpillParameters arrive only by loading a record.
    EXPECT_FALSE(dialog.blueRadioButton()->isChecked());
    EXPECT_FALSE(dialog.greenRadioButton()->isChecked());
    EXPECT_EQ(dialog.amount()->innerSlider()->value(), 0);

    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected) << "the window's close button cancels";
}
