#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the stand-in host learns about a module before it loads it: the plug-in property list and
// the scripting terminology, read from the module file's ELF sections (".pipl", ".aete") without
// loading the file, parsed and checked. A host that cannot read or accept them does not load the
// module. No toolkit; any thread.
class ModuleResources {
public:
    struct Parameter {
        std::string name;
        uint32_t key = 0;
        uint32_t type = 0;
    };

    // The bytes of a named section of an ELF file; nothing when the file or the section is missing
    // or the file is not a 64-bit little-endian ELF file. error (optional) says why.
    static std::optional<std::vector<uint8_t>> readSection(const std::string &path, const std::string &name,
                                                           std::string *error = nullptr);

    // Reads and parses both sections of the module file. Returns false with error() set on any
    // inconsistency (counts, lengths, paddings, kind, versions, the terminology's identity).
    bool load(const std::string &path);
    bool parse(const std::vector<uint8_t> &propertyList, const std::vector<uint8_t> &terminology);
    const std::string &error() const { return m_error; }

    // Whether the filter's menu entry is enabled for a document: its enable expression evaluated
    // for the document's mode ("RGBMode" for RGB at 8 bits, "RGB48Mode" at 16, "GrayscaleMode",
    // "Gray16Mode" for gray).
    bool enabledFor(bool rgb, int depth) const;
    static std::string modeName(bool rgb, int depth);

    uint32_t kind = 0;
    std::string menuName;
    std::string category;
    uint32_t interfaceVersion = 0;
    std::string entryPoint; // the x64 entry point's symbol
    uint32_t modeFlags = 0;
    uint32_t terminologyClass = 0;
    uint32_t terminologyEvent = 0;
    int16_t terminologyId = 0;
    std::string uniqueId;
    std::string enableExpression;
    int filterCases = 0;

    std::string suiteVendor;
    std::string suiteDescription;
    uint32_t suiteCode = 0;
    std::string eventName;
    uint32_t eventClass = 0;
    uint32_t eventCode = 0;
    std::vector<Parameter> parameters;

    static constexpr uint32_t kModeRGBFlag = 0x10; // the RGB bit of the supported-modes word

private:
    bool parsePropertyList(const std::vector<uint8_t> &bytes);
    bool parseTerminology(const std::vector<uint8_t> &bytes);
    bool fail(const std::string &message);

    std::string m_error;
};
