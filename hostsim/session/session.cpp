/*
 * Loads a module, runs its entry point one selector at a time and reports what each run did.
 * loadModule must succeed first; call then notes the host's counts, builds the record for the
 * selector, enters the module and compares the counts afterwards, turning each broken rule into a
 * line of text in the report. The host and its log outlive single calls, which is why many figures
 * are differences rather than totals. Document, tile size, scripting and record edit are session
 * state that a call reads when it starts.
 */
#include "session.h"

#include "hostsim/core/document.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <thread>

HostSession::HostSession() : m_host(std::make_unique<StandInHost>())
{
    // The callback holds this session's address, which stays valid because the session cannot be
    // copied. Without a script it returns false before the replay player is asked.
    m_driver.setAnswerer([this](QWidget *dialog, QString *pressed) {
        return m_replay.hasScript() && m_replay.answerDialog(dialog, pressed);
    });
}

HostSession::~HostSession() = default;

std::string HostSession::selectorName(int selector)
{
    switch (selector) {
    case kHostSelectorAbout:
        return "about";
    case kHostSelectorParameters:
        return "parameters";
    case kHostSelectorPrepare:
        return "prepare";
    case kHostSelectorStart:
        return "start";
    case kHostSelectorContinue:
        return "continue";
    case kHostSelectorFinish:
        return "finish";
    default:
        return "unknown";
    }
}

void HostSession::setTileSize(int16_t height, int16_t width)
{
    m_tileHeight = height;
    m_tileWidth = width;
}

bool HostSession::loadModule(const std::string &path, std::string *error)
{
    auto failWith = [error](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    // The resources come first because they supply the entry point's name for the lookup below.
    if (!m_resources.load(path))
        return failWith(m_resources.error());
    // RTLD_NOW resolves the module's symbols here, so a missing one fails the load instead of
    // ending a later call; RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
    // afterwards.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, and adding a null pointer to a std::string is undefined, hence
        // the fallback text.
        const char *why = dlerror();
        return failWith("cannot load " + path + ": " + (why ? why : "unknown reason"));
    }
    void *symbol = dlsym(library, m_resources.entryPoint.c_str());
    if (!symbol) {
        dlclose(library);
        return failWith(path + " has no entry point " + m_resources.entryPoint);
    }
    // Both members are set only once the symbol is found, so a failed load leaves loaded() as it
    // was.
    m_library = library;
    m_entry = reinterpret_cast<Entry>(symbol);
    m_host->setPluginPath(QDir(QString::fromStdString(path)).absolutePath().toStdString());
    return true;
}

size_t HostSession::threadCount(std::string *names)
{
    // The toolkit's global thread pool keeps idle workers for a while after any call that used it
    // (image scaling does), and on an X display its D-Bus connection thread lives until the process
    // ends; they belong to the toolkit, not to the module, and are not counted.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    size_t count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        // A thread can end between the listing and this open. Its name is then empty, no prefix
        // matches, and it is still counted.
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        // Linux cuts thread names to 15 characters, so only short prefixes can match here.
        if (name.startsWith("Thread (pooled") || name.startsWith("QDBusConnection"))
            continue;
        if (names)
            *names += (names->empty() ? "" : ", ") + name.toStdString();
        ++count;
    }
    return count;
}

bool HostSession::threadsSettle(size_t before)
{
    // A joined thread's task can stay listed for a moment after the join returned (the kernel
    // wakes the joiner before it takes the task away), the longer the slower the process runs,
    // as under the sanitizers. A thread really left behind stays; one that is going is given up
    // to a second to go.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Fewer threads than before also pass. 100 tries with 10 ms sleeps make up the one second.
        if (threadCount() <= before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look, since the loop ends with a sleep and not with a check.
    return threadCount() <= before;
}

// The result word is seeded with resultWord, so a changed value afterwards shows that the module
// wrote it. With no module, or no document for a selector other than about, the entry point is not
// entered and the report holds just that one violation.
CallReport HostSession::call(int16_t selector, int16_t resultWord)
{
    CallReport report;
    report.selector = selector;
    report.resultBefore = resultWord;
    report.result = resultWord;
    if (!m_entry) {
        report.violations.push_back("no module loaded");
        return report;
    }
    StandInHost &host = *m_host;
    m_driver.clear();
    host.clearWindowCalls();
    // These baselines must be read before the record is built and the module entered; whatever was
    // already live or logged is then not blamed on this call.
    const size_t handlesBefore = host.memory().liveHandles();
    const size_t buffersBefore = host.memory().liveBuffers();
    const size_t badBefore = host.memory().badCalls();
    const size_t offThreadBefore = host.log().offThreadCalls();
    const size_t threadsBefore = threadCount();
    const bool applicationBefore = QCoreApplication::instance() != nullptr;
    const size_t writesBefore = host.log().count("ports.write");
    const size_t progressBefore = host.progressCalls().size();
    m_replay.reset();
    if (m_document)
        m_replay.setImageSize(QSize(m_document->width(), m_document->height()));

    void *record = nullptr;
    HostFilterRecord *filter = nullptr;
    const HostPlatformData *platform = nullptr;
    // The about call gets its own record and needs no document; every other selector, unknown ones
    // included, takes the filter record.
    if (selector == kHostSelectorAbout) {
        HostAboutRecord &about = host.aboutRecord();
        platform = about.platformData;
        record = &about;
    } else {
        if (!m_document) {
            report.violations.push_back("no document for a filter call");
            return report;
        }
        filter = &host.filterRecord(*m_document, m_tileHeight, m_tileWidth);
        // This precedes the edit so that the edit has the last word, even on the descriptor
        // parameters.
        if (m_scripting)
            filter->descriptorParameters = host.descriptors().beginCall(m_played, m_record);
        if (m_edit)
            m_edit(*filter);
        // Read after the edit, so the window checks below judge the module by the platform data it
        // was actually given.
        platform = filter->platformData;
        record = filter;
    }

    // Only the module's calls count: the host's own handle work for the call's descriptor is outside.
    const size_t callsBefore = host.log().size();
    // m_data is the session's, not the call's: what the module stores there in one call is handed
    // back to it in the next.
    m_entry(selector, record, &m_data, &report.result);
    report.hostCalls = host.log().size() - callsBefore;

    // Ending the descriptor call comes before the check for live descriptors and tokens, and after
    // hostCalls has been taken.
    if (filter && m_scripting)
        report.recorded = host.descriptors().endCall();
    report.dialogs = m_driver.dialogs();
    report.urls = m_driver.urls();
    report.windowCalls = host.windowCalls();
    report.pixelWrites = host.log().count("ports.write") - writesBefore;
    // The host's list is not cleared per call, so copying starts at the old size: with 4 entries
    // before and 7 now, the last 3 are reported.
    report.progress.assign(host.progressCalls().begin() + std::ptrdiff_t(progressBefore), host.progressCalls().end());
    if (m_replay.hasScript()) {
        report.replayStarted = m_replay.started();
        report.replayFinished = m_replay.finished();
        report.replayFailed = m_replay.failed();
        report.replayError = m_replay.error();
        report.replayLog = m_replay.log();
    }

    auto violation = [&report](const std::string &text) { report.violations.push_back(text); };
    if (!host.basic().balanced())
        violation("suites not balanced: a suite acquired and not released, or released and not held");
    if (host.memory().liveBuffers() != buffersBefore)
        violation("buffers left: " + std::to_string(host.memory().liveBuffers() - buffersBefore));
    if (host.memory().liveHandles() != handlesBefore)
        violation("handles left: " + std::to_string(host.memory().liveHandles()) + " live, "
                  + std::to_string(handlesBefore) + " before the call");
    if (host.memory().badCalls() != badBefore)
        violation("calls with unknown or freed buffers or handles");
    if (host.descriptors().liveDescriptors() != 0 || host.descriptors().liveTokens() != 0)
        violation("descriptors or descriptor tokens left");
    if (host.log().offThreadCalls() != offThreadBefore)
        violation("host callbacks off the host's thread");
    if (host.ports().overRangeWrites() != 0)
        violation("16-bit samples written above full scale");
    // Threads are compared only when no application object existed before the call and none exists
    // now; an application left behind is reported by itself.
    if (!applicationBefore && QCoreApplication::instance())
        violation("the module left its application object behind");
    else if (!applicationBefore && !threadsSettle(threadsBefore)) {
        std::string names;
        const size_t now = threadCount(&names);
        // The threads are counted afresh for their names, and some may have ended since the check.
        // The min keeps the unsigned difference from wrapping: 5 before and 7 now gives 2, while 5
        // before and 4 now gives 0.
        violation("threads left behind: " + std::to_string(now - std::min(now, threadsBefore))
                  + " (threads now: " + names + ")");
    }

    if (!m_temporaryFolder.isEmpty()) {
        // Hidden and System make dot files, sockets, pipes and broken links count as leftovers
        // too.
        const QStringList left =
            QDir(m_temporaryFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (!left.isEmpty())
            violation("temporary files left: " + left.join(QStringLiteral(", ")).toStdString());
    }

    // Only about and start may call back into the host; the other selectors must make no host
    // calls and leave the result word alone.
    const bool answered = selector == kHostSelectorAbout || selector == kHostSelectorStart;
    if (!answered) {
        if (report.hostCalls != 0)
            violation("selector " + std::to_string(selector) + " made host calls");
        if (report.result != resultWord)
            violation("selector " + std::to_string(selector) + " wrote the result word");
    } else {
        const auto &w = report.windowCalls;
        const bool given = platform && platform->window != 0;
        if (given) {
            // The size test comes first because front, back and size - 2 need enough entries.
            // Disable, enable, activate is the shortest list that passes; other calls may stand
            // between the first and the last two.
            if (w.size() < 3 || w.front() != "disable" || w[w.size() - 2] != "enable" || w.back() != "activate")
                violation("the host window was not disabled for the call and enabled and activated at its end");
            if (!host.windowEnabled())
                violation("the host window is left disabled");
        } else if (!w.empty()) {
            violation("window calls without a window");
        }
        // A module's window shown over a host window with a native id must be that window's
        // child on the X server, and so must every dialog the module shows outside its windows
        // (one inside a shown module window is that window's).
        if (given && platform->nativeWindow != 0 && report.replayStarted
            && m_replay.windowParent() != platform->nativeWindow)
            violation("the editor window is not a transient child of the host's native window");
        // Dialogs not seen on X are skipped, as are all of them when the host gave no native
        // window to be a child of.
        for (const DialogDriver::Seen &d : report.dialogs) {
            if (!given || platform->nativeWindow == 0 || !d.onX)
                continue;
            if (d.transientFor != (d.shownOwner ? d.shownOwner : platform->nativeWindow))
                violation("the dialog " + d.className.toStdString() + " is not a transient child of "
                          + (d.shownOwner ? "the module window it belongs to" : "the host's native window"));
        }
        // Only a start call may change the result word.
        if (selector == kHostSelectorAbout && report.result != resultWord)
            violation("the about call wrote the result word");
    }
    return report;
}
