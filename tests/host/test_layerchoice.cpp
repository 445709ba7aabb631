// The choice of the layer to edit and of the second layer from the host's document description.
#include "host/layerchoice.h"
#include "hostsim/core/document.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds small documents layer by layer, runs the layer choice on their descriptors and checks
// which layers are listed, which becomes the target and which the second. Most tests go through
// choose(), which reduces the outcome to names; one calls chooseLayers directly because it
// compares pointers. The pixels play no part, so every layer uses the same small image with its
// contents unset.
QImage tile() { return QImage(4, 3, QImage::Format_ARGB32); }

// "-" stands for no layer, so a null pointer can be compared like a name.
std::string nameOf(const HostLayerDesc *layer) { return layer ? std::string(layer->name) : std::string("-"); }

// Holds copies of the names, because the descriptors they come from are locals of choose() and end
// with it.
struct Choice {
    std::vector<std::string> list;
    std::string target, second;
};

Choice choose(Document &document, int32_t layerMode = 2)
{
    const HostLayerDesc synthetic = currentLayerDescriptor(document.descriptor());
    const LayerChoice c = chooseLayers(document.descriptor(), layerMode, synthetic);
    Choice out;
    for (const HostLayerDesc &l : c.list)
        out.list.push_back(l.name);
    out.target = nameOf(c.targetLayer);
    out.second = nameOf(c.secondLayer);
    return out;
}

// One letter per channel, in list order: r, g and b for the colours, t for transparency, x for an
// unrelated channel. A layer that is not selectable counts as locked.
DocumentLayerSpec spec(const std::string &order, bool selectable = true)
{
    DocumentLayerSpec s;
    s.order = order;
    s.selectable = selectable;
    return s;
}

TEST(LayerChoice, RGBNeedsThreeChannelsWithEveryColour)
{
    Document document(4, 3, 8);
    // Counting channels is not enough: "rgx" and "rrg" both have three but no blue. Order and
    // extra channels do not matter, as "bgr" and "xrgbt" show.
    const struct {
        const char *order;
        bool rgb;
    } rows[] = {{"rgb", true},  {"bgr", true},  {"xrgbt", true}, {"rg", false},
                {"rgx", false}, {"rrg", false}, {"t", false}};
    for (const auto &row : rows) {
        const int index = document.addLayer(row.order, tile(), spec(row.order));
        EXPECT_EQ(hasRGBChannels(&document.layer(index).desc), row.rgb) << row.order;
    }
    EXPECT_FALSE(hasRGBChannels(nullptr));
}

TEST(LayerChoice, WithoutLayerListOnlyTheCurrentLayer)
{
    Document document(4, 3, 8);
    document.addLayer("photo", tile(), [] {
        DocumentLayerSpec s;
        s.mask = true;
        return s;
    }());
    document.setTarget(0, Document::Target::RGB);
    document.setLayerListGiven(false);

    const HostLayerDesc synthetic = currentLayerDescriptor(document.descriptor());
    const LayerChoice c = chooseLayers(document.descriptor(), 2, synthetic);
    ASSERT_EQ(c.list.size(), 1u);
    EXPECT_STREQ(c.list[0].name, "Current Layer");
    EXPECT_EQ(c.list[0].compositeChannels, document.layer(0).desc.compositeChannels);
    EXPECT_EQ(c.list[0].layerMask, document.layer(0).desc.layerMask);
    // The target points into c.list itself, so it holds only as long as that list is neither
    // changed nor destroyed.
    EXPECT_EQ(c.targetLayer, &c.list[0]);
    EXPECT_EQ(c.secondLayer, nullptr);
}

TEST(LayerChoice, TargetedLayerWithoutBlueIsPassedOver)
{
    Document document(4, 3, 8);
    document.addLayer("a", tile(), spec("rgb"));
    document.addLayer("rg", tile(), spec("rg"));
    document.addLayer("b", tile(), spec("rgb"));
    document.addLayer("c", tile(), spec("rgb"));
    document.setTarget(1, Document::Target::RGB);
    document.channel(2, kHostChannelRed)->desc.target = 1; // a second targeted layer, as a host may allow
    const Choice c = choose(document);
    // "rg" stays in the list although it cannot be the target: lacking a colour rules a layer out
    // of the choice, not out of the list.
    EXPECT_EQ(c.list, (std::vector<std::string>{"a", "rg", "b", "c"}));
    // Layer 1 is targeted but has no blue, so the search goes on to layer 2, whose red channel was
    // marked above.
    EXPECT_EQ(c.target, "b");
    EXPECT_EQ(c.second, "c") << "the RGB layer before the target is never the second layer";
}

TEST(LayerChoice, LockedLayersAreNotCandidates)
{
    Document document(4, 3, 8);
    document.addLayer("locked", tile(), spec("rgb", false));
    document.addLayer("target", tile(), spec("rgb"));
    document.addLayer("lockedAbove", tile(), spec("rgb", false));
    document.addLayer("above", tile(), spec("bgrt"));
    document.setTarget(1, Document::Target::RGB);
    const Choice c = choose(document);
    // Locked layers are left out of the list altogether, so the next entry after the target is
    // "above", not "lockedAbove".
    EXPECT_EQ(c.list, (std::vector<std::string>{"target", "above"}));
    EXPECT_EQ(c.target, "target");
    EXPECT_EQ(c.second, "above");
}

TEST(LayerChoice, NoTargetedChannelOrEveryLayerLocked)
{
    Document untargeted(4, 3, 8);
    untargeted.addLayer("a", tile(), spec("rgb"));
    untargeted.setTarget(0, Document::Target::None);
    Choice c = choose(untargeted);
    // Without a targeted channel there is no fallback to the first RGB layer, and without a target
    // no second layer either.
    EXPECT_EQ(c.target, "-");
    EXPECT_EQ(c.second, "-");

    Document locked(4, 3, 8);
    locked.addLayer("a", tile(), spec("rgb", false));
    locked.setTarget(0, Document::Target::RGB);
    c = choose(locked);
    // With every layer locked the list would be empty, so the current layer's descriptor takes its
    // place and becomes the target.
    EXPECT_EQ(c.list, (std::vector<std::string>{"Current Layer"}));
    EXPECT_EQ(c.target, "Current Layer");
}

TEST(LayerChoice, LayerModeZeroUsesTheCurrentLayerOnly)
{
    Document document(4, 3, 8);
    document.addLayer("a", tile(), spec("rgb"));
    document.addLayer("b", tile(), spec("rgb"));
    document.setTarget(1, Document::Target::RGB);
    // Mode 0 sets the document's list aside, even though both of its layers are unlocked and have
    // all three colours.
    const Choice c = choose(document, 0);
    EXPECT_EQ(c.list, (std::vector<std::string>{"Current Layer"}));
    EXPECT_EQ(c.target, "Current Layer");
}

TEST(LayerChoice, TargetedTransparencyStillChoosesTheLayer)
{
    // The layer qualifies as target; the run then sees that its colours are not what is targeted.
    Document document(4, 3, 8);
    document.addLayer("a", tile(), spec("rgbt"));
    document.setTarget(0, Document::Target::Alpha);
    EXPECT_EQ(choose(document).target, "a");
}

} // namespace
