#pragma once

// The records, procedures and suites through which the host and a filter module talk: the host's
// published interface as this platform sees it. Both sides include this header and nothing else of
// each other: the module's host layer (host/) and the stand-in host (hostsim/). Fixed-width types
// only, so the layout is the same on every 64-bit platform; the sizes and offsets the module relies
// on are checked below.
//
// Conventions the host keeps (the stand-in documents its choices where the interface leaves them
// open):
// - Rectangles are {top, left, bottom, right} in document pixels, bottom and right exclusive.
// - 16-bit channels hold 0..32768 (full scale 32768); 8-bit channels 0..255.
// - Reads clip to the area of the channel that holds pixels and write the clipped rectangle back
//   through their in/out rectangle; the destination maps the requested rectangle, so a clipped
//   read fills only its part of it. Only level 0 exists.
// - A scaled read resamples the source rectangle to the destination rectangle (box average when
//   shrinking, nearest sample when enlarging, per axis) and then converts depth:
//   16 -> 8 round(v * 255 / 32768), 8 -> 16 round(v * 32768 / 255).
// - A base write needs the plane depth equal to the channel depth and clips like a read.
// - Host procedures (buffers, handles, suites, ports) are called on the host's calling thread only.

#include <cstddef>
#include <cstdint>

// ---- basic types ----
using HostErr = int32_t; // suite calls: 0 = success
using HostErr16 = int16_t; // procedure calls and the result word

enum : int32_t {
    kHostNoErr = 0,
    kHostErrGeneric = -1, // a host call failed, or the module met an unexpected failure
    kHostErrMissingSuite = -2, // the host lacks a suite the call needs
    kHostErrNoDisplay = -3, // no display and no toolkit platform chosen: no window can be shown
    kHostErrBadImageSize = -4, // the record's image size is not positive (over 32767 it wraps)
    kHostErrEditorUnavailable = -5, // the module was built without its editor window
    kHostErrForeignApplication = -6, // the host runs a toolkit application that cannot show widgets
    kHostErrOutOfMemory = -108, // the host cannot give the memory asked for
    kHostErrUserCanceled = -128, // the user cancelled the filter (or saw only a dialog)
};

// The name of a result code, for reports; null for a code not listed above.
inline const char *hostErrorName(int32_t code)
{
    switch (code) {
    case kHostNoErr:
        return "done";
    case kHostErrGeneric:
        return "failed";
    case kHostErrMissingSuite:
        return "host lacks a required suite";
    case kHostErrNoDisplay:
        return "no display";
    case kHostErrBadImageSize:
        return "bad image size";
    case kHostErrEditorUnavailable:
        return "editor not available";
    case kHostErrForeignApplication:
        return "host application cannot show widgets";
    case kHostErrOutOfMemory:
        return "out of memory";
    case kHostErrUserCanceled:
        return "cancelled";
    default:
        return nullptr;
    }
}

// Selectors of PluginMain. The module answers about and start; a host also sends the others.
enum : int16_t {
    kHostSelectorAbout = 0,
    kHostSelectorParameters = 1,
    kHostSelectorPrepare = 2,
    kHostSelectorStart = 3,
    kHostSelectorContinue = 4,
    kHostSelectorFinish = 5,
};

// Four-character codes as 32-bit integers ('parM' = 0x7061724D).
constexpr uint32_t hostFourCC(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
        | uint32_t(uint8_t(code[3]));
}

struct HostRect {
    int32_t top, left, bottom, right;
};
struct HostPoint16 {
    int16_t v, h; // vertical, horizontal
};

// One plane of an interleaved buffer: sample (row r, column c) lies at
// data + r * rowBits / 8 + c * colBits / 8 and has depth bits.
struct HostPixelMemoryDesc {
    void *data;
    int32_t rowBits;
    int32_t colBits;
    int32_t bitOffset;
    int32_t depth;
};
struct HostScaling {
    HostRect source;
    HostRect destination;
};

typedef struct HostPort *HostChannelPort;
typedef struct HostBuffer *HostBufferID;
typedef struct HostHandleRec *HostHandle;
typedef struct HostPluginRec *HostPluginRef;
typedef struct HostDescriptor *HostActionDescriptor;
typedef struct HostReadDesc *HostReadToken;
typedef struct HostWriteDesc *HostWriteToken;

// ---- channel, layer and document descriptors ----
enum : int16_t {
    kHostChannelOther = 0,
    kHostChannelRed = 1,
    kHostChannelGreen = 2,
    kHostChannelBlue = 3,
    kHostChannelTransparency = 17, // the layer's own alpha, listed among its composite channels
    kHostChannelLayerMask = 20,
};

struct HostChannelDesc {
    int32_t descriptorSize;
    int32_t version;
    HostChannelDesc *next; // next channel of the list; null at the end
    HostChannelPort port; // read port
    HostRect bounds; // the area that holds pixels (may be smaller than the document)
    int32_t depth; // bits per sample: 8 or 16
    uint8_t target; // non-zero: the user targeted this channel
    uint8_t shown;
    int16_t channelType; // kHostChannel*
    HostChannelPort writePort; // null: read-only
    const char *name;
};

struct HostLayerDesc {
    int32_t descriptorSize; // 104
    int32_t version;
    HostLayerDesc *next;
    HostChannelDesc *compositeChannels;
    HostChannelDesc *transparency;
    HostChannelDesc *layerMask;
    HostChannelDesc *vectorMask;
    const char *name;
    uint8_t selectable; // directly after the name: non-zero when the layer may be chosen
    uint8_t reserved8[7];
    int32_t layerId;
    int32_t reserved32[9];
};

struct HostDocumentDesc {
    int32_t descriptorSize;
    int32_t version;
    int32_t width, height, depth, imageMode;
    HostLayerDesc *layers; // null: the host gives no layer list
    HostChannelDesc *targetCompositeChannels; // the target layer's composite channels
    HostChannelDesc *targetTransparency;
    HostChannelDesc *targetLayerMask; // null: none
};

// ---- procedures ----
struct HostBufferProcs {
    HostErr16 (*allocate)(int32_t size, HostBufferID *id);
    void *(*lock)(HostBufferID id, uint8_t moveHigh); // null on failure
    void (*unlock)(HostBufferID id);
    void (*free)(HostBufferID id);
};
struct HostHandleProcs {
    HostHandle (*newHandle)(int32_t size); // null on failure
    void (*dispose)(HostHandle h);
    int32_t (*getSize)(HostHandle h);
    void *(*lock)(HostHandle h, uint8_t moveHigh); // null on failure
    void (*unlock)(HostHandle h);
};
typedef void (*HostProgressProc)(int32_t done, int32_t total);

// The host's main window: window is the host's own token for it, which the two procedures take
// (0 = no window; either procedure may be null); nativeWindow is its id in the window system the
// module's toolkit runs on (an X11 window on xcb), which the module makes the parent of its
// windows; 0 = the host has no such window (offscreen, or a host that shows none).
struct HostPlatformData {
    intptr_t window;
    void (*enableWindow)(intptr_t window, int32_t enabled);
    void (*activateWindow)(intptr_t window);
    uint64_t nativeWindow;
};

// ---- suites, acquired through the basic suite by exact name and version ----
struct HostBasicSuite {
    HostErr (*acquireSuite)(const char *name, int32_t version, const void **suite);
    HostErr (*releaseSuite)(const char *name, int32_t version);
};

#define HOST_CHANNEL_PORTS_SUITE "Photoshop ChannelPorts Suite for Plug-ins"
#define HOST_COLOR_SPACE_SUITE "Photoshop ColorSpace Suite for Plug-ins"
#define HOST_PLUGINS_SUITE "SP Plug-ins Suite"
enum : int32_t { kHostChannelPortsSuiteVersion = 2, kHostColorSpaceSuiteVersion = 1, kHostPluginsSuiteVersion = 4 };

enum { kHostPathBytes = 4096 };
struct HostFileSpec {
    char path[kHostPathBytes];
};
struct HostPluginsSuite4 {
    HostErr (*getPluginFileSpecification)(HostPluginRef plugin, HostFileSpec *spec);
};

struct HostChannelPortsSuite2 {
    HostErr (*readPixelsFromLevel)(HostChannelPort port, int32_t level, HostRect *rect,
                                   const HostPixelMemoryDesc *destination);
    HostErr (*writeBasePixels)(HostChannelPort port, HostRect *rect, const HostPixelMemoryDesc *source);
    HostErr (*readScaledPixels)(HostChannelPort port, HostRect *readRect, const HostScaling *scaling,
                                const HostPixelMemoryDesc *destination);
};

// Four-byte colour records: byte 0 unused, bytes 1..3 red, green, blue; converted in place.
struct HostColorSpaceSuite1 {
    HostErr (*convert8ToMonitorRGB)(int32_t sourceSpace, void *in, void *out, int16_t count);
};

// The descriptor registry: descriptors kept by key across calls (and, persistent, across runs).
// register copies the descriptor; get returns a new copy the caller frees, or null when none.
#define HOST_REGISTRY_SUITE "61e608b0-40fd-11d1-8da3-00c04fd5f7ee"
#define HOST_ACTION_DESCRIPTOR_SUITE "df135115-c769-11d0-8079-00c04fd7ec47"
enum : int32_t { kHostRegistrySuiteVersion = 1, kHostActionDescriptorSuiteVersion = 2 };
struct HostRegistrySuite1 {
    HostErr (*registerDescriptor)(const char *key, HostActionDescriptor descriptor, uint8_t persistent);
    HostErr (*getDescriptor)(const char *key, HostActionDescriptor *descriptor);
};
// Action descriptors: ordered items by key. erase and getDataLength of a missing key fail.
struct HostActionDescriptorSuite2 {
    HostErr (*make)(HostActionDescriptor *descriptor);
    HostErr (*free)(HostActionDescriptor descriptor);
    HostErr (*erase)(HostActionDescriptor descriptor, uint32_t key);
    HostErr (*putData)(HostActionDescriptor descriptor, uint32_t key, int32_t length, const void *bytes);
    HostErr (*getDataLength)(HostActionDescriptor descriptor, uint32_t key, int32_t *length);
    HostErr (*getData)(HostActionDescriptor descriptor, uint32_t key, void *bytes);
};

// The scripting descriptor of a call: a handle in the host's own format, read and written only
// through these procedures. Text items are exact bytes: no terminator is added or stripped, NUL
// bytes are kept.
struct HostReadDescriptorProcs {
    HostReadToken (*open)(HostHandle descriptor, const uint32_t *keys); // keys end with 0; null = failed
    HostErr16 (*close)(HostReadToken token);
    uint8_t (*getKey)(HostReadToken token, uint32_t *key, uint32_t *type, int32_t *flags); // 0 = no more
    HostErr16 (*getText)(HostReadToken token, HostHandle *text); // a new handle the caller disposes
};
struct HostWriteDescriptorProcs {
    HostWriteToken (*open)(void);
    HostErr16 (*close)(HostWriteToken token, HostHandle *descriptor); // the new descriptor; the host owns it
    HostErr16 (*putText)(HostWriteToken token, uint32_t key, HostHandle text); // copies; the caller keeps text
};
struct HostDescriptorParameters {
    int16_t version;
    int16_t playInfo;
    int16_t recordInfo;
    HostHandle descriptor; // the played action's descriptor, or null; after the call the recorded one
    HostWriteDescriptorProcs *writeProcs; // null: the host does not record
    HostReadDescriptorProcs *readProcs; // null: nothing to play
};

// ---- call records ----
struct HostAboutRecord {
    HostPlatformData *platformData;
    HostBasicSuite *basic;
    HostPluginRef pluginRef;
};

struct HostFilterRecord {
    int32_t recordSize;
    int32_t version;
    HostBasicSuite *basic;
    HostPluginRef pluginRef;
    HostPlatformData *platformData;
    HostPoint16 imageSize;
    int16_t imageMode; // 3 = RGB
    int16_t depth; // bits per channel: 8 or 16
    int16_t tileHeight;
    int16_t tileWidth;
    HostBufferProcs *bufferProcs;
    HostHandleProcs *handleProcs;
    HostProgressProc progress;
    HostDescriptorParameters *descriptorParameters; // null: a host without scripting
    HostDocumentDesc *documentInfo;
};

enum : int16_t { kHostImageModeRGB = 3 };

static_assert(sizeof(HostRect) == 16 && offsetof(HostRect, left) == 4 && offsetof(HostRect, bottom) == 8
                  && offsetof(HostRect, right) == 12,
              "host rectangle: four int32 in the order top, left, bottom, right");
static_assert(sizeof(HostPoint16) == 4, "image size: two int16");
static_assert(sizeof(HostPixelMemoryDesc) == 24 && offsetof(HostPixelMemoryDesc, rowBits) == 8,
              "plane descriptor: address then four int32");
static_assert(sizeof(HostLayerDesc) == 104, "the layer descriptor of the 64-bit interface is 104 bytes");
static_assert(offsetof(HostLayerDesc, name) == 48 && offsetof(HostLayerDesc, selectable) == 56,
              "the selectable flag is the byte directly after the name");
static_assert(offsetof(HostLayerDesc, compositeChannels) == 16 && offsetof(HostLayerDesc, layerMask) == 32,
              "layer descriptor: channel lists");
static_assert(sizeof(HostPlatformData) == 32 && offsetof(HostPlatformData, enableWindow) == 8
                  && offsetof(HostPlatformData, nativeWindow) == 24,
              "platform data: the window token, its two procedures, then the native window id");
static_assert(sizeof(HostChannelDesc::channelType) == 2, "channel type: int16");
static_assert(sizeof(HostFilterRecord::imageSize.v) == 2 && sizeof(HostFilterRecord::tileWidth) == 2,
              "image and tile sizes: int16");
