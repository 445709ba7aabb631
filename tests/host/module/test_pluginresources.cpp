// The property list and terminology: the bytes as the host's interface defines them, the same
// bytes in the built module's ELF sections, and the stand-in host's reading of them.
#include "host/pluginresources.h"
#include "host/pscontext.h"
#include "hostsim/core/moduleresources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
template <size_t N>
std::vector<uint8_t> bytesOf(const std::array<uint8_t, N> &a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

// Written from the interface's tables: each property is vendor "MIB8", key reversed, id 0, length.
const std::string kExpectedPropertyList = "\x01\x00"
                                          "\x00\x00\x00\x00"
                                          "\x09\x00\x00\x00"s
    + "MIB8dnik\0\0\0\0\x04\0\0\0"
      "MFB8"s
    + "MIB8eman\0\0\0\0\x10\0\0\0"
      "\x0f"
      "Corvane v1.0..."s
    + "MIB8gtac\0\0\0\0\x0c\0\0\0"
      "\x08"
      "Veltrane\0\0\0"s
    + "MIB8srev\0\0\0\0\x04\0\0\0"
      "\0\0\x04\0"s
    + "MIB84668\0\0\0\0\x0c\0\0\0"
      "PluginMain\0\0"s
    + "MIB8edom\0\0\0\0\x04\0\0\0"
      "\x10\0\0\0"s
    + "MIB8mtsh\0\0\0\0\x38\0\0\0"
      "\0\0\0\0"
      "vcLV"
      "vcLV"
      "\x80\x3e"s
    + kPluginUniqueId + "\0\0\0\0\0\0"s
    + "MIB8lbne\0\0\0\0\x2c\0\0\0"
      "in (PSHOP_ImageMode, RGBMode, RGB48Mode)\0\0\0\0"s
    + "MIB8icif\0\0\0\0\x1c\0\0\0"s
    + "\x04\x04\x04\0\x04\x04\x04\0\x04\x04\x04\0\x04\x04\x04\0"
      "\x04\x04\x04\0\x04\x04\x04\0\x04\x04\x04\0"s;

// Numbers are stored low byte first and four-character codes reversed, so "vcLV" reads as VLcv.
// Names carry a length byte: \x15 is 21, the length of "Veltrane Corvane v1.0". The s suffix keeps
// the embedded zeros, where a plain C string would end at the first. "\x0c" stands apart from
// "Corvane" because C is a hex digit and would be taken into the escape.
const std::string kExpectedTerminology = "\x01\x00"
                                         "\x01"
                                         "\x00"
                                         "\0\0"
                                         "\0\0"
                                         "\x01\x00"s
    + "\x08Veltrane"
      "\x0c"
      "Corvane v1.0"
      "vcLV"
      "\x01\0"
      "\x01\0"
      "\x01\0"s
    + "\x15Veltrane Corvane v1.0"
      "\0"
      "vcLV"
      "vcLV"
      "llun"
      "\0"
      "\0\0"s
    + "RmI#"
      "\0"
      "\0\xb0"
      "\x01\0"s
    + "\x0aparameters"
      "Mrap"
      "TXET"
      "\0"
      "\0\0"s
    + "\0\0"
      "\0\0"
      "\0\0"s;

TEST(PluginResources, BytesAreTheInterfaceTables)
{
    // A 10-byte header, nine properties with 16 bytes before their data, and 180 data bytes: 10 +
    // 144 + 180 = 334. Checking the sizes first shows a miscounted literal more plainly than a
    // long byte difference would.
    ASSERT_EQ(kExpectedPropertyList.size(), 334u);
    ASSERT_EQ(kExpectedTerminology.size(), 117u);
    EXPECT_EQ(bytesOf(propertyListBytes()), bytesOf(kExpectedPropertyList));
    EXPECT_EQ(bytesOf(terminologyBytes()), bytesOf(kExpectedTerminology));
}

TEST(PluginResources, TheModuleFileCarriesThemAndTheHostReadsThem)
{
    const auto pipl = ModuleResources::readSection(CORVANE_MODULE_PATH, ".pipl");
    const auto aete = ModuleResources::readSection(CORVANE_MODULE_PATH, ".aete");
    // Both results are dereferenced below, so a missing section has to end the test here.
    ASSERT_TRUE(pipl && aete);
    EXPECT_EQ(*pipl, bytesOf(propertyListBytes()));
    EXPECT_EQ(*aete, bytesOf(terminologyBytes()));

    ModuleResources r;
    ASSERT_TRUE(r.load(CORVANE_MODULE_PATH)) << r.error();
    EXPECT_EQ(r.kind, hostFourCC("8BFM"));
    EXPECT_EQ(r.menuName, "Corvane v1.0...");
    EXPECT_EQ(r.category, "Veltrane");
    // The stored bytes 00 00 04 00, read low byte first, give 0x00040000.
    EXPECT_EQ(r.interfaceVersion, 0x00040000u);
    EXPECT_EQ(r.entryPoint, "PluginMain");
    EXPECT_EQ(r.uniqueId, pluginInfo()->uniqueId);
    EXPECT_EQ(r.terminologyClass, hostFourCC("VLcv"));
    // The event is named in both resources, and the two must agree; the "other event" row below
    // breaks this match.
    EXPECT_EQ(r.eventClass, r.terminologyClass);
    EXPECT_EQ(r.eventCode, r.terminologyEvent);
    // The property's 28 data bytes hold seven entries of four bytes.
    EXPECT_EQ(r.filterCases, 7);
    EXPECT_EQ(r.eventName, "Veltrane Corvane v1.0");
    ASSERT_EQ(r.parameters.size(), 1u);
    EXPECT_EQ(r.parameters[0].name, "parameters");
    EXPECT_EQ(r.parameters[0].key, hostFourCC("parM"));
    EXPECT_EQ(r.parameters[0].type, hostFourCC("TEXT"));

    EXPECT_TRUE(r.enabledFor(true, 8));
    EXPECT_TRUE(r.enabledFor(true, 16));
    EXPECT_FALSE(r.enabledFor(false, 8));
    EXPECT_FALSE(r.enabledFor(false, 16));
}

TEST(PluginResources, TheHostRefusesBrokenResources)
{
    const std::string pipl = kExpectedPropertyList, aete = kExpectedTerminology;
    // Takes the string by value, so the base stays whole for the next row. Only the first match is
    // changed, and the text must occur: find would otherwise return npos and replace would throw.
    // The rows swap in text of equal length, so the bytes after it keep their offsets.
    auto replaced = [](std::string s, const std::string &from, const std::string &to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each row damages one resource and passes the other unchanged. Cutting the list at 300 bytes
    // ends it inside the last property's header, which starts at 334 - 44 = 290.
    const struct {
        const char *name;
        std::string pipl, aete;
    } rows[] = {
        {"truncated list", pipl.substr(0, 300), aete},
        {"not a filter", replaced(pipl, "MFB8", "MFB9"), aete},
        {"interface version 5", replaced(pipl, "\0\0\x04\0"s, "\0\0\x05\0"s), aete},
        {"unterminated entry point", replaced(pipl, "PluginMain\0\0"s, "PluginMainXY"), aete},
        {"odd property length", replaced(pipl, "MIB8edom\0\0\0\0\x04"s, "MIB8edom\0\0\0\0\x03"s), aete},
        {"other event", pipl, replaced(aete, "vcLVvcLVllun", "vcLVvcLXllun")},
        {"trailing terminology bytes", pipl, aete + "\0"s},
    };
    for (const auto &row : rows) {
        // A new object for each row, so no error text is carried over from the row before.
        ModuleResources r;
        EXPECT_FALSE(r.parse(bytesOf(row.pipl), bytesOf(row.aete))) << row.name;
        EXPECT_FALSE(r.error().empty()) << row.name;
    }
    // The undamaged pair must parse, or the refusals above would prove nothing about the damage.
    ModuleResources good;
    EXPECT_TRUE(good.parse(bytesOf(pipl), bytesOf(aete))) << good.error();

    std::string error;
    EXPECT_FALSE(ModuleResources::readSection("/nonexistent/libx.so", ".pipl", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    EXPECT_FALSE(ModuleResources::readSection(CORVANE_MODULE_PATH, ".nosuchsection", &error));
}

} // namespace
