/*
 * Reads the property list and terminology a module carries in two ELF sections, checks them, and
 * answers which image modes the module is enabled for. load() fetches both sections; parse() takes
 * the property list first, because the terminology is checked against the class, event and id
 * found there. Integers and counted strings go through a Reader whose error flag sticks, so a
 * parser can read a run of fields and test once. The first problem ends the parse with its text in
 * m_error, while fields already filled keep their values.
 */
#include "moduleresources.h"

#include "host/records/hostrecords.h"

#include <elf.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// A little-endian reader over bytes that remembers whether it ran past the end.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    size_t at() const { return m_at; }
    size_t left() const { return m_at <= m_bytes.size() ? m_bytes.size() - m_at : 0; }
    // Past the end this gives 0 and clears m_ok for good. The result is 32 bits wide so that u32()
    // can shift it by 24 without touching a sign bit.
    uint32_t u8()
    {
        if (left() < 1) {
            m_ok = false;
            return 0;
        }
        return m_bytes[m_at++];
    }
    int16_t i16()
    {
        // Declarators are evaluated left to right, so the low byte is read first; two calls inside
        // one expression would have no fixed order. Bytes 80 3E (hex) give 0x3E80, or 16000.
        const uint32_t lo = u8(), hi = u8();
        return int16_t(uint16_t(lo | (hi << 8)));
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= u8() << (8 * i);
        return v;
    }
    std::string counted()
    {
        // One length byte, then that many characters, so 255 at most. If the data ends early the
        // rest is filled with NULs and ok() turns false.
        const uint32_t length = u8();
        std::string s;
        for (uint32_t i = 0; i < length; ++i)
            s += char(u8());
        return s;
    }
    std::vector<uint8_t> take(size_t n)
    {
        // All or nothing: with too few bytes the position stays where it was.
        if (left() < n) {
            m_ok = false;
            return {};
        }
        std::vector<uint8_t> out(m_bytes.begin() + std::ptrdiff_t(m_at), m_bytes.begin() + std::ptrdiff_t(m_at + n));
        m_at += n;
        return out;
    }

private:
    // A reference, so the vector must outlive the Reader.
    const std::vector<uint8_t> &m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

bool allZero(const std::vector<uint8_t> &bytes, size_t from)
{
    for (size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// A NUL-terminated text at the start of the bytes, the rest zero.
bool terminatedText(const std::vector<uint8_t> &bytes, std::string &text)
{
    // "ab" and two zeros give "ab"; "ab", a zero and "c" fail, though text has been assigned by
    // then.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    if (end == bytes.end())
        return false;
    text.assign(bytes.begin(), end);
    return allZero(bytes, size_t(end - bytes.begin()));
}

// Highest byte first: 0x6B696E64 becomes "kind".
std::string codeText(uint32_t code)
{
    std::string s;
    for (int i = 3; i >= 0; --i)
        s += char((code >> (8 * i)) & 0xFF);
    return s;
}

} // namespace

// Returns the first section of that name, or nullopt with the reason in *error if error is given.
// Range checks subtract from the file size instead of adding offsets, so huge 64-bit values cannot
// wrap around.
std::optional<std::vector<uint8_t>> ModuleResources::readSection(const std::string &path, const std::string &name,
                                                                 std::string *error)
{
    auto failWith = [error](const std::string &message) -> std::optional<std::vector<uint8_t>> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failWith("cannot open " + path);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (file.size() < sizeof header)
        return failWith(path + " is not an ELF file");
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return failWith(path + " is not a 64-bit little-endian ELF file");
    // Dividing avoids an overflowing product: a 1000-byte file with its table at 840 has 160 bytes
    // left, room for 2 headers of 64, so an e_shnum of 3 is refused. sectionHeader() relies on
    // this for every index below e_shnum.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0 || header.e_shnum == 0
        || header.e_shstrndx >= header.e_shnum || header.e_shoff > file.size()
        || (file.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum)
        return failWith(path + " has no readable section table");
    auto sectionHeader = [&](size_t index) {
        Elf64_Shdr s;
        // Copied out because the table's place in the file need not suit the alignment of
        // Elf64_Shdr.
        std::memcpy(&s, file.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };
    const Elf64_Shdr names = sectionHeader(header.e_shstrndx);
    if (names.sh_offset > file.size() || names.sh_size > file.size() - names.sh_offset)
        return failWith(path + " has a broken section name table");
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = sectionHeader(i);
        if (s.sh_name >= names.sh_size)
            continue;
        const char *sectionName = reinterpret_cast<const char *>(file.data() + names.sh_offset + s.sh_name);
        // strnlen returning room means no NUL before the table ends; testing that first keeps the
        // name comparison inside the table.
        const size_t room = size_t(names.sh_size - s.sh_name);
        if (strnlen(sectionName, room) == room || name != sectionName)
            continue;
        // An SHT_NOBITS section occupies no file space, so there is nothing to copy. An empty
        // section of another type yields an empty vector, not an error.
        if (s.sh_type == SHT_NOBITS || s.sh_offset > file.size() || s.sh_size > file.size() - s.sh_offset)
            return failWith("section " + name + " of " + path + " has no contents");
        return std::vector<uint8_t>(file.begin() + std::ptrdiff_t(s.sh_offset),
                                    file.begin() + std::ptrdiff_t(s.sh_offset + s.sh_size));
    }
    return failWith(path + " has no section " + name);
}

bool ModuleResources::fail(const std::string &message)
{
    m_error = message;
    return false;
}

bool ModuleResources::load(const std::string &path)
{
    std::string error;
    const auto pipl = readSection(path, ".pipl", &error);
    if (!pipl)
        return fail("property list: " + error);
    // Both sections are fetched before either is parsed, so a module lacking one leaves the parsed
    // fields untouched.
    const auto aete = readSection(path, ".aete", &error);
    if (!aete)
        return fail("terminology: " + error);
    return parse(*pipl, *aete);
}

bool ModuleResources::parse(const std::vector<uint8_t> &propertyList, const std::vector<uint8_t> &terminology)
{
    m_error.clear();
    return parsePropertyList(propertyList) && parseTerminology(terminology);
}

bool ModuleResources::parsePropertyList(const std::vector<uint8_t> &bytes)
{
    Reader r(bytes);
    if (r.i16() != 1 || r.u32() != 0)
        return fail("property list: unknown version");
    const uint32_t count = r.u32();
    bool seenKind = false, seenEntry = false, seenTerminology = false;
    for (uint32_t i = 0; i < count; ++i) {
        // A 16-byte header, then length bytes of data. An overstated count ends here, since
        // reading past the end clears r.ok().
        const uint32_t vendor = r.u32(), key = r.u32(), id = r.u32(), length = r.u32();
        if (!r.ok() || length % 4 != 0 || r.left() < length)
            return fail("property list: property " + std::to_string(i + 1) + " runs past the end");
        if (vendor != hostFourCC("8BIM") || id != 0)
            return fail("property list: property " + std::to_string(i + 1) + " has an unknown vendor or id");
        const std::vector<uint8_t> data = r.take(length);
        // Its own Reader confines each property: a short one trips d.ok() instead of eating into
        // the next. Unknown keys are skipped, as r has already moved past their data.
        Reader d(data);
        const std::string keyName = codeText(key);
        if (key == hostFourCC("kind")) {
            kind = d.u32();
            seenKind = true;
        } else if (key == hostFourCC("name") || key == hostFourCC("catg")) {
            // A 5-letter name takes 6 bytes with its length, then 2 zeros to reach a multiple of
            // 4.
            std::string s = d.counted();
            if (!d.ok() || !allZero(data, d.at()))
                return fail("property list: " + keyName + " is not a padded counted string");
            (key == hostFourCC("name") ? menuName : category) = s;
        } else if (key == hostFourCC("vers")) {
            interfaceVersion = d.u32();
        } else if (key == hostFourCC("8664")) {
            if (!terminatedText(data, entryPoint))
                return fail("property list: the entry point is not a terminated name");
            seenEntry = true;
        } else if (key == hostFourCC("mode")) {
            modeFlags = d.u32();
        } else if (key == hostFourCC("hstm")) {
            // The zero word, class and event take 12 bytes and the id 2, which leaves 42 from
            // offset 14: 36 characters and 6 zeros. The length test also keeps begin() + 14 in
            // range.
            if (length != 56 || d.u32() != 0)
                return fail("property list: unknown terminology information");
            terminologyClass = d.u32();
            terminologyEvent = d.u32();
            terminologyId = d.i16();
            const std::vector<uint8_t> rest(data.begin() + 14, data.end());
            if (!terminatedText(rest, uniqueId) || uniqueId.size() != 36)
                return fail("property list: the unique identifier is not a 36-character terminated text");
            seenTerminology = true;
        } else if (key == hostFourCC("enbl")) {
            if (!terminatedText(data, enableExpression))
                return fail("property list: the enable expression is not terminated");
        } else if (key == hostFourCC("fici")) {
            filterCases = int(length / 4);
        }
        if (!d.ok())
            return fail("property list: " + keyName + " is too short");
    }
    if (!r.ok() || r.left() != 0)
        return fail("property list: its length does not match its properties");
    if (!seenKind || kind != hostFourCC("8BFM"))
        return fail("property list: not a filter module");
    // Only the upper 16 bits are compared: 0x00040003 passes as 4.
    if (interfaceVersion >> 16 != 4)
        return fail("property list: interface version " + std::to_string(interfaceVersion >> 16) + ", not 4");
    if (!seenEntry || entryPoint.empty())
        return fail("property list: no x64 entry point");
    if (!seenTerminology)
        return fail("property list: no terminology information");
    return true;
}

bool ModuleResources::parseTerminology(const std::vector<uint8_t> &bytes)
{
    Reader r(bytes);
    if (r.i16() != 1 || r.u8() != 1 || r.u8() != 0)
        return fail("terminology: unknown version");
    // Fields that are not stored must still be read, because each one's length decides where the
    // next begins.
    r.i16(); // language
    r.i16(); // script
    if (r.i16() != 1)
        return fail("terminology: not exactly one suite");
    suiteVendor = r.counted();
    suiteDescription = r.counted();
    suiteCode = r.u32();
    r.i16(); // level
    r.i16(); // version
    if (r.i16() != 1)
        return fail("terminology: not exactly one event");
    eventName = r.counted();
    r.counted(); // description
    eventClass = r.u32();
    eventCode = r.u32();
    r.u32(); // reply type
    r.counted(); // reply description
    r.i16(); // reply flags
    r.u32(); // direct parameter type
    r.counted(); // its description
    r.i16(); // its flags
    const int16_t count = r.i16();
    // A negative count adds nothing. A parameter cut short is still appended, but it ends the loop
    // and the length check below rejects the data.
    for (int16_t i = 0; i < count && r.ok(); ++i) {
        Parameter p;
        p.name = r.counted();
        p.key = r.u32();
        p.type = r.u32();
        r.counted();
        r.i16();
        parameters.push_back(p);
    }
    // These counts are not compared with 0, but entries behind a nonzero one would stay unread and
    // fail the length check.
    r.i16(); // classes
    r.i16(); // comparison operators
    r.i16(); // enumerations
    if (!r.ok() || r.left() != 0)
        return fail("terminology: its length does not match its contents");
    // Needs the values parsePropertyList() stored, so it must have run first.
    if (eventClass != terminologyClass || eventCode != terminologyEvent)
        return fail("terminology: its event is not the one the property list names");
    if (terminologyId != 16000)
        return fail("terminology: the property list names another terminology");
    return true;
}

// Any depth other than 16 gets the 8-bit name.
std::string ModuleResources::modeName(bool rgb, int depth)
{
    if (rgb)
        return depth == 16 ? "RGB48Mode" : "RGBMode";
    return depth == 16 ? "Gray16Mode" : "GrayscaleMode";
}

bool ModuleResources::enabledFor(bool rgb, int depth) const
{
    // Gray modes skip the flag test and depend on the expression alone.
    if (rgb && !(modeFlags & kModeRGBFlag))
        return false;
    // "in (PSHOP_ImageMode, A, B, ...)", possibly several joined by "||".
    const std::string mode = modeName(rgb, depth);
    size_t at = 0;
    // For "in (PSHOP_ImageMode, RGBMode, RGB48Mode)" names holds those three, and a 16-bit RGB
    // query matches the last. An empty expression skips the loop and enables nothing.
    while ((at = enableExpression.find("in", at)) != std::string::npos) {
        const size_t open = enableExpression.find('(', at), close = enableExpression.find(')', at);
        if (open == std::string::npos || close == std::string::npos || close < open)
            return false;
        std::string list = enableExpression.substr(open + 1, close - open - 1);
        std::vector<std::string> names;
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            // The last name has no comma after it; using the end of the list instead puts start
            // beyond size() and ends the loop.
            if (comma == std::string::npos)
                comma = list.size();
            std::string name = list.substr(start, comma - start);
            // An entry of spaces becomes empty: npos clears it here, and npos + 1 wraps to 0 in
            // the next erase.
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            names.push_back(name);
            start = comma + 1;
        }
        // The lists are alternatives, so one match is enough; a list that starts with another name
        // is passed over.
        if (!names.empty() && names.front() == "PSHOP_ImageMode")
            for (size_t i = 1; i < names.size(); ++i)
                if (names[i] == mode)
                    return true;
        at = close + 1;
    }
    return false;
}
