#pragma once

#include "dialogdriver.h"
#include "hostsim/core/descriptors.h"
#include "hostsim/core/moduleresources.h"
#include "hostsim/core/standinhost.h"
#include "replayplayer.h"

#include <QList>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Document;

// What one call of the module did, as the host saw it.
struct CallReport {
    int16_t selector = 0;
    int16_t resultBefore = 0;
    int16_t result = 0;
    // What a host checks after every call; empty when all held.
    std::vector<std::string> violations;
    std::vector<DialogDriver::Seen> dialogs;
    QList<QUrl> urls;
    std::vector<std::string> windowCalls;
    std::optional<DescriptorItems> recorded; // the scripting descriptor the module recorded
    size_t hostCalls = 0; // host callbacks made during the call
    size_t pixelWrites = 0;
    std::vector<std::pair<int32_t, int32_t>> progress; // (done, total) in order
    // The replay of the call, when a script is set: whether it reached the editor, played to its
    // end, or failed (and why), and what its steps saw.
    bool replayStarted = false;
    bool replayFinished = false;
    bool replayFailed = false;
    QString replayError;
    QStringList replayLog;

    bool clean() const { return violations.empty(); }
};

// The stand-in host's side of running a module: loads it (property list and terminology first,
// then dlopen and the entry point they name), makes the records of each call over a document,
// calls the entry point, answers its dialogs, and checks afterwards what a host would: every suite
// released as often as acquired, no buffer, handle, descriptor or token left, host callbacks only
// on the host's thread, the host window disabled during the call and enabled and activated again
// at its end, the result word untouched where it must be, no thread left behind. Host thread only;
// one per process. The module stays loaded until the process ends.
class HostSession {
public:
    static constexpr int16_t kResultCanary = 0x7A7A;

    HostSession();
    ~HostSession();
    HostSession(const HostSession &) = delete;
    HostSession &operator=(const HostSession &) = delete;

    StandInHost &host() { return *m_host; }
    DialogDriver &driver() { return m_driver; }
    ReplayPlayer &replay() { return m_replay; }
    // The host's temporary folder (the module's TMPDIR): after every call it must hold nothing
    // the call left, whatever the call's outcome. Empty: not checked.
    void setTemporaryFolder(const QString &folder) { m_temporaryFolder = folder; }

    // Reads and checks the module's resources, then loads it. False with a message on failure.
    bool loadModule(const std::string &path, std::string *error);
    const ModuleResources &resources() const { return m_resources; }
    bool loaded() const { return m_entry != nullptr; }

    // The document of start calls (not owned) and the host's tile size.
    void setDocument(Document *document) { m_document = document; }
    void setTileSize(int16_t height, int16_t width);
    // Scripting: without it the record has no descriptor parameters; with it, a played action's
    // items (or none) and whether the call is recorded.
    void setScripting(bool given) { m_scripting = given; }
    void setPlayedAction(const std::optional<DescriptorItems> &played) { m_played = played; }
    void setRecording(bool record) { m_record = record; }
    // A last change to the start call's record before the call (a misbehaving host).
    void setRecordEdit(std::function<void(HostFilterRecord &)> edit) { m_edit = std::move(edit); }

    CallReport call(int16_t selector, int16_t resultWord = kResultCanary);
    // The name of a selector in the host's reports: about, parameters, prepare, start, continue,
    // finish, or unknown.
    static std::string selectorName(int selector);

private:
    using Entry = void (*)(int16_t selector, void *record, intptr_t *data, int16_t *result);
    // The threads of the process, without the toolkit's own; their names go to *names.
    static size_t threadCount(std::string *names = nullptr);
    // True once no more threads than `before` run, waiting a little for joined threads to go.
    static bool threadsSettle(size_t before);

    std::unique_ptr<StandInHost> m_host;
    DialogDriver m_driver;
    ReplayPlayer m_replay;
    QString m_temporaryFolder;
    ModuleResources m_resources;
    void *m_library = nullptr;
    Entry m_entry = nullptr;
    Document *m_document = nullptr;
    int16_t m_tileHeight = 256;
    int16_t m_tileWidth = 256;
    bool m_scripting = true;
    bool m_record = true;
    std::optional<DescriptorItems> m_played;
    std::function<void(HostFilterRecord &)> m_edit;
    intptr_t m_data = 0;
};
