#pragma once

#include "hostsim/core/document.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One --layer of the command line: the layer's name, its image file and how it lies in the
// document, and its mask's image file when it has one of its own.
struct LayerOption {
    std::string name;
    QString file;
    DocumentLayerSpec spec;
    QString maskFile;
};

// The stand-in host program's command line, checked as far as it can be without reading a file:
// each field is an option of the usage text (kHostUsage), with the default the text gives.
struct HostOptions {
    std::string module;
    std::vector<LayerOption> layers;
    int target = 0;
    Document::Target targetWhat = Document::Target::RGB;
    int width = 0, height = 0;
    int depth = 8;
    bool gray = false;
    int tileWidth = 256, tileHeight = 256;
    bool layerList = true;
    std::vector<int> selectors{kHostSelectorPrepare, kHostSelectorStart, kHostSelectorFinish};
    QString helpButton = QStringLiteral("&OK");
    bool helpButtonGiven = false;
    bool answerDialogs = false;
    bool force = false;
    QString state;
    std::string seed;
    QString playAction, recordAction;
    bool scripting = true;
    std::vector<std::string> refused;
    bool window = true;
    bool pathUnterminated = false;
    size_t failHandleLock = 0, failRead = 0, failWrite = 0;
    bool failGetData = false, failGetText = false;
    int64_t bufferLimit = -1;
    std::string platform = "offscreen";
    QString out;
    std::optional<int> expectResult;
    QString replay;
    QString trueAlpha;
    QString screenshots;
    int timeout = -1;
};

// The text --help prints: every option, what the program checks and its exit codes.
extern const char kHostUsage[];

// Reads the command line (argv[1] on). help is set, and nothing more is read, at --help or -h.
// Throws HostProgramError (kExitUsage) at an unknown or malformed option, a missing --module, or
// two layers that --out would save under one file name.
HostOptions parseHostOptions(int argc, char **argv, bool &help);
