/*
 * Checks how trimap colours travel between a process-wide table of four entries and the settings
 * store. Building a Trimap loads the table from the store, with the default for a missing or
 * unusable value, and setColor updates the table, writes the key and emits changed. The tests
 * therefore prepare the store first, then construct a Trimap, then read the static table. Since
 * table and settings path outlive a single test, the fixture resets both around each one.
 */
#include "matting/trimap.h"
#include "support/casename.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test gets a settings store of its own inside the test store, so that tests running in
// parallel processes never see each other's colours.
class TrimapColorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        ASSERT_FALSE(base.isEmpty());
        // A slash in a parameterised test's name becomes an underscore. The replacement does not
        // touch the suite name, so Table/TrimapColorDefaults adds a directory level.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = base + QStringLiteral("/trimap-colors/") + QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.')
            + QString::fromUtf8(info->name()).replace(QLatin1Char('/'), QLatin1Char('_'));
        QDir(dir).removeRecursively();
        // QSettings applies a new path only to objects created afterwards, so this comes before
        // the first Trimap or QSettings of the test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
        // The table is process-wide: start every test from the defaults.
        Trimap reset;
        for (int i = 0; i < 4; ++i)
            reset.setColor(i, Trimap::defaultColor(i));
        // The loop above may have written keys while restoring colours, so the store is emptied
        // last.
        QSettings().clear();
    }
    void TearDown() override
    {
        // The test body's local settings objects are already destroyed here, so none of them
        // writes into the folder after its removal.
        QDir(dir).removeRecursively();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    }

    QString dir;
};

struct ColorCase {
    std::string name;
    int index;
    const char *key;
    QColor colour;
};

class TrimapColorDefaults : public TrimapColorsTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(TrimapColorDefaults, HaveTheirKeyAndDefault)
{
    const ColorCase &c = GetParam();
    EXPECT_EQ(Trimap::colorKey(c.index), QString::fromLatin1(c.key));
    // Constructed for its side effect: it loads the table from the store that SetUp left empty.
    Trimap trimap;
    EXPECT_EQ(Trimap::colorTable()[size_t(c.index)], c.colour);
    EXPECT_EQ(Trimap::colorTable()[size_t(c.index)].alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(Table, TrimapColorDefaults,
                         ::testing::Values(ColorCase{"foreground", 0, "/colors/fg", QColor(0, 255, 0)},
                                           ColorCase{"background", 1, "/colors/bg", QColor(255, 0, 0)},
                                           ColorCase{"unknown", 2, "/colors/unknown", QColor(128, 128, 128)},
                                           ColorCase{"missing", 3, "/colors/missing", QColor(255, 0, 255)}),
                         CaseName());

TEST_F(TrimapColorsTest, ChangedColourIsStoredAndShownByTheNextTrimap)
{
    Trimap trimap;
    QSignalSpy spy(&trimap, &Trimap::changed);
    trimap.setColor(1, QColor(10, 20, 30));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(Trimap::colorTable()[1], QColor(10, 20, 30));
    EXPECT_EQ(QSettings().value(QStringLiteral("/colors/bg")).value<QColor>(), QColor(10, 20, 30));

    // Another process (a later editor) reads it back from the store.
    QSettings().setValue(QStringLiteral("/colors/fg"), QColor(1, 2, 3));
    Trimap next;
    EXPECT_EQ(Trimap::colorTable()[0], QColor(1, 2, 3));
    EXPECT_EQ(Trimap::colorTable()[1], QColor(10, 20, 30));

    // The table still holds (10, 20, 30) for this entry, so the next load has to overwrite it with
    // the default, not merely skip the absent key.
    QSettings().remove(QStringLiteral("/colors/bg"));
    Trimap after;
    EXPECT_EQ(Trimap::colorTable()[1], QColor(255, 0, 0)) << "removing the key brings the default back";
}

// Inside a host that runs a toolkit application of its own, the default store is the host's:
// the colours live in the module's store all the same, and the host's is left alone.
TEST_F(TrimapColorsTest, ColoursLiveInTheModulesStoreWhateverTheApplication)
{
    // The member initialisers save the old names before the constructor body replaces them.
    // Declared first, the object is destroyed last, after the settings and the Trimap below.
    struct HostNames {
        const QString organization = QCoreApplication::organizationName();
        const QString application = QCoreApplication::applicationName();
        HostNames()
        {
            QCoreApplication::setOrganizationName(QStringLiteral("Host Vendor"));
            QCoreApplication::setApplicationName(QStringLiteral("Host Editor"));
        }
        ~HostNames()
        {
            // A default-constructed QSettings uses the current application names, so the host's
            // store must be cleared before the names are restored.
            QSettings().clear();
            QCoreApplication::setOrganizationName(organization);
            QCoreApplication::setApplicationName(application);
        }
    } host;
    QSettings product(QStringLiteral("Veltrane"), QStringLiteral("Corvane"));
    product.setValue(QStringLiteral("/colors/fg"), QColor(1, 2, 3));
    product.sync();
    Trimap trimap;
    EXPECT_EQ(Trimap::colorTable()[0], QColor(1, 2, 3)) << "read from the module's store";
    trimap.setColor(1, QColor(10, 20, 30));
    // Picks up what setColor stored through another settings object before the value is read.
    product.sync();
    EXPECT_EQ(product.value(QStringLiteral("/colors/bg")).value<QColor>(), QColor(10, 20, 30));
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "the host's store is untouched";
}

TEST_F(TrimapColorsTest, SameColourChangesNothing)
{
    Trimap trimap;
    QSignalSpy spy(&trimap, &Trimap::changed);
    // Entry 2 already has this colour by default, so neither a signal nor a key may result.
    trimap.setColor(2, QColor(128, 128, 128));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("/colors/unknown")));
}

TEST_F(TrimapColorsTest, IndexOutsideTheTableIsIgnored)
{
    Trimap trimap;
    QSignalSpy spy(&trimap, &Trimap::changed);
    const auto before = Trimap::colorTable();
    // Valid indices run from 0 to 3: -1 and 4 sit just outside either end.
    for (const int index : {-1, 4, 1000})
        trimap.setColor(index, QColor(1, 1, 1));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(Trimap::colorTable(), before);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

struct StoredCase {
    std::string name;
    QVariant stored;
    QColor expected;
};

class TrimapStoredColor : public TrimapColorsTest, public ::testing::WithParamInterface<StoredCase> {};

// Values that are no colour variant go through the toolkit's conversion; what does not convert to
// a valid colour falls back to the default rather than painting in an invalid colour.
TEST_P(TrimapStoredColor, ConvertsOrFallsBack)
{
    const StoredCase &c = GetParam();
    // Stored before the Trimap exists, because loading happens in its constructor.
    QSettings().setValue(QStringLiteral("/colors/unknown"), c.stored);
    Trimap trimap;
    EXPECT_EQ(Trimap::colorTable()[2], c.expected);
}

// The text "#0000ff" converts to (0, 0, 255), while "grass" and 42 give no valid colour and end as
// the default (128, 128, 128).
INSTANTIATE_TEST_SUITE_P(
    Values, TrimapStoredColor,
    ::testing::Values(StoredCase{"colour", QVariant(QColor(9, 8, 7)), QColor(9, 8, 7)},
                      StoredCase{"colour_name", QVariant(QStringLiteral("#0000ff")), QColor(0, 0, 255)},
                      StoredCase{"not_a_colour", QVariant(QStringLiteral("grass")), QColor(128, 128, 128)},
                      StoredCase{"number", QVariant(42), QColor(128, 128, 128)},
                      StoredCase{"empty_text", QVariant(QString()), QColor(128, 128, 128)}),
    CaseName());

} // namespace
