#include "viewreference.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class ResultSourceTest : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        r.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<ViewRig> r;
};

// The result's colours and matte at the image's depth, cached until the controller reports a
// change.
TEST_P(ResultSourceTest, ShowsTheResultUntilTheNextChange)
{
    r = std::make_unique<ViewRig>(GetParam());
    r->writeResult();
    ResultSource &result = *r->result;
    EXPECT_TRUE(result.isValid());
    EXPECT_EQ(result.size(), QSize(72, 54));
    EXPECT_EQ(result.depth(), GetParam() == 1 ? 32 : 64);
    const QRect whole(0, 0, 72, 54);
    EXPECT_EQ(ref::compare(ref::crop(r->engine->result(), whole), result.render(whole, whole.size(), 1.0f)), "");

    // Rewritten without a report: the cached picture stays.
    const QRect part(5, 5, 30, 20);
    const QImage before = result.render(part, part.size(), 1.0f);
    std::memset(r->engine->result().pixel(10, 10), 0, size_t(r->engine->result().bytesPerPixel));
    EXPECT_EQ(result.render(part, part.size(), 1.0f), before);

    QSignalSpy spy(&result, &ResultSource::changed);
    emit r->engine->processor->changed(QRect(10, 10, 1, 1));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(ref::compare(ref::crop(r->engine->result(), part), result.render(part, part.size(), 1.0f)), "");
}

INSTANTIATE_TEST_SUITE_P(Views, ResultSourceTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &p) { return p.param == 1 ? "8bit" : "16bit"; });

class ResultSourceBare : public EngineTest {};

// A controller without an image: no size, and renders are blank instead of a crash.
TEST_F(ResultSourceBare, WithoutAnImage)
{
    Trimap trimap;
    MatteProcessor processor(&trimap, nullptr, 1);
    ResultSource result(&processor);
    EXPECT_EQ(result.size(), QSize());
    const QImage image = result.render(QRect(0, 0, 8, 8), QSize(4, 4), 0.5f);
    ASSERT_EQ(image.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(ref::pixelOf(image, x, y), (ref::Bgra{0, 0, 0, 0}));
}

} // namespace
