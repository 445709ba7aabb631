#pragma once

// An editor window over a real engine on a generated composite, shown and active, with the
// window driver: the fixture of the window's widget tests.
#include "editor/mainwindow.h"
#include "editor/viewer.h"
#include "matting/matteprocessor.h"
#include "matting/trimap.h"
#include "services/globals.h"
#include "support/enginerig.h"
#include "support/memorytest.h"
#include "support/windowdriver.h"
#include "synthetic/syntheticcomposite.h"

#include <QSettings>
#include <QTest>

#include <memory>

class WindowTest : public MemoryTest {
protected:
    static constexpr int imageWidth = 240;
    static constexpr int imageHeight = 180;

    void SetUp() override
    {
        Globals::settings()->remove(QStringLiteral("/backgroundColor"));
        synth::CompositeOptions options;
        options.width = imageWidth;
        options.height = imageHeight;
        options.seed = 5;
        composite = synth::makeComposite(options);
        image = std::make_unique<rig::RasterImage>(composite.image);
        background = std::make_unique<rig::RasterImage>(composite.background);
    }

    void TearDown() override
    {
        driver.reset();
        window.reset();
        composite = synth::Composite();
        image.reset();
        background.reset();
        MemoryTest::TearDown();
    }

    // Builds, shows and loads the window; `withBackground` hands it the second layer.
    void open(bool withBackground = false, bool load = true)
    {
        window = std::make_unique<MainWindow>();
        window->resize(1100, 800);
        driver = std::make_unique<WindowDriver>(window.get());
        window->show();
        // Without a window manager (Xvfb) nothing activates a new window but the window itself.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        if (load)
            window->setSources(image.get(), withBackground ? background.get() : nullptr);
        // The viewer lays the image out on its next resize or source change; fit it on screen.
        window->viewer()->zoomToFit();
        QCoreApplication::processEvents();
    }

    // The codes of the window's trimap.
    kv::Raster &codes() { return *window->trimap()->raster(); }
    size_t countCodes(uint8_t code)
    {
        size_t n = 0;
        const kv::Raster &c = codes();
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                n += *c.pixel(x, y) == code;
        return n;
    }
    // A horizontal stroke across the middle of the image, inside it.
    QVector<QPointF> middleStroke() const
    {
        return {QPointF(40, imageHeight / 2.0), QPointF(imageWidth - 40, imageHeight / 2.0)};
    }
    // The image's border, 6 pixels in.
    QVector<QPointF> borderStroke() const
    {
        const double l = 6, t = 6, r = imageWidth - 7, b = imageHeight - 7;
        return {QPointF(l, t), QPointF(r, t), QPointF(r, b), QPointF(l, b), QPointF(l, t)};
    }

    Globals globals;
    synth::Composite composite;
    std::unique_ptr<rig::RasterImage> image;
    std::unique_ptr<rig::RasterImage> background;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowDriver> driver;
};
