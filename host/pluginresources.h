#pragma once

#include "host/records/hostrecords.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The module's declaration to the host: the plug-in property list (what the module is, its menu
// name and category, its entry point, the image modes it is enabled for) and the scripting
// terminology (the filter's event and its one text parameter 'parM'), as the exact bytes the host
// reads from the module file before it loads it. The module file carries them in the ELF sections
// named below; the bytes are built here at compile time.
//
// Both formats: little-endian integers; a four-character code as the little-endian 32-bit integer
// of the code (so '8BIM' is stored "MIB8"); a counted string is a length byte and its characters.

// The plug-in's unique identifier: key of its stored parameters and part of the property list.
inline constexpr char kPluginUniqueId[] = "3f6c2a9e-5b1d-4e8a-9c47-d2b1e0a6f853";
inline constexpr char kPropertyListSection[] = ".pipl";
inline constexpr char kTerminologySection[] = ".aete";
inline constexpr int16_t kTerminologyResourceId = 16000;
inline constexpr size_t kPropertyListBytes = 334;
inline constexpr size_t kTerminologyBytes = 117;

namespace pluginresources {

template <size_t N>
struct Writer {
    std::array<uint8_t, N> bytes{};
    size_t size = 0;

    constexpr void u8(uint32_t v) { bytes[size++] = uint8_t(v & 0xFFu); }
    constexpr void i16(int32_t v)
    {
        u8(uint32_t(v));
        u8(uint32_t(v) >> 8);
    }
    constexpr void i32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(v >> (8 * i));
    }
    constexpr void code(const char (&c)[5]) { i32(hostFourCC(c)); }
    constexpr void text(const char *s, bool terminator)
    {
        for (; *s; ++s)
            u8(uint8_t(*s));
        if (terminator)
            u8(0);
    }
    constexpr void counted(const char *s)
    {
        size_t length = 0;
        while (s[length])
            ++length;
        u8(uint32_t(length));
        text(s, false);
    }
    constexpr void zeros(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            u8(0);
    }
    // A property's header; the caller writes its data and then pads it to the length.
    constexpr void property(const char (&key)[5], uint32_t length)
    {
        code("8BIM");
        code(key);
        i32(0);
        i32(length);
    }
    constexpr void padTo(size_t start, size_t length) { zeros(start + length - size); }
};

inline constexpr char kMenuName[] = "Corvane v1.0...";
inline constexpr char kCategory[] = "Veltrane";
inline constexpr char kEntryPoint[] = "PluginMain";
inline constexpr char kEnableExpression[] = "in (PSHOP_ImageMode, RGBMode, RGB48Mode)";

constexpr uint32_t countedPadded(const char *s)
{
    uint32_t length = 0;
    while (s[length])
        ++length;
    return (length + 1 + 3) / 4 * 4;
}

constexpr Writer<512> propertyListWriter()
{
    Writer<512> w;
    w.i16(1); // resource version
    w.i32(0); // property-list version
    w.i32(9); // property count

    w.property("kind", 4);
    w.code("8BFM");

    size_t start = w.size + 16;
    w.property("name", countedPadded(kMenuName));
    w.counted(kMenuName);
    w.padTo(start, countedPadded(kMenuName));

    start = w.size + 16;
    w.property("catg", countedPadded(kCategory));
    w.counted(kCategory);
    w.padTo(start, countedPadded(kCategory));

    w.property("vers", 4);
    w.i32(0x00040000u);

    start = w.size + 16;
    w.property("8664", 12);
    w.text(kEntryPoint, true);
    w.padTo(start, 12);

    w.property("mode", 4);
    w.i32(0x10u);

    start = w.size + 16;
    w.property("hstm", 56);
    w.i32(0);
    w.code("VLcv");
    w.code("VLcv");
    w.i16(kTerminologyResourceId);
    w.text(kPluginUniqueId, true);
    w.padTo(start, 56);

    start = w.size + 16;
    w.property("enbl", 44);
    w.text(kEnableExpression, true);
    w.padTo(start, 44);

    w.property("fici", 28);
    for (int i = 0; i < 7; ++i) {
        w.u8(4);
        w.u8(4);
        w.u8(4);
        w.u8(0);
    }
    return w;
}

constexpr Writer<256> terminologyWriter()
{
    Writer<256> w;
    w.i16(1); // resource version
    w.u8(1); // major version
    w.u8(0); // minor version
    w.i16(0); // language
    w.i16(0); // script
    w.i16(1); // suite count
    w.counted("Veltrane");
    w.counted("Corvane v1.0");
    w.code("VLcv");
    w.i16(1); // suite level
    w.i16(1); // suite version
    w.i16(1); // event count
    w.counted("Veltrane Corvane v1.0");
    w.counted("");
    w.code("VLcv"); // event class
    w.code("VLcv"); // event code
    w.code("null"); // reply type
    w.counted("");
    w.i16(0); // reply flags
    w.code("#ImR"); // direct parameter: the image the filter runs on
    w.counted("");
    w.i16(0xB000); // direct parameter flags
    w.i16(1); // parameter count
    w.counted("parameters");
    w.code("parM");
    w.code("TEXT");
    w.counted("");
    w.i16(0); // parameter flags
    w.i16(0); // class count
    w.i16(0); // comparison-operator count
    w.i16(0); // enumeration count
    return w;
}

template <size_t N, size_t M>
constexpr std::array<uint8_t, N> exact(const Writer<M> &w)
{
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = w.bytes[i];
    return out;
}

static_assert(propertyListWriter().size == kPropertyListBytes, "the property list is 334 bytes");
static_assert(terminologyWriter().size == kTerminologyBytes, "the terminology is 117 bytes");

} // namespace pluginresources

constexpr std::array<uint8_t, kPropertyListBytes> propertyListBytes()
{
    return pluginresources::exact<kPropertyListBytes>(pluginresources::propertyListWriter());
}
constexpr std::array<uint8_t, kTerminologyBytes> terminologyBytes()
{
    return pluginresources::exact<kTerminologyBytes>(pluginresources::terminologyWriter());
}
