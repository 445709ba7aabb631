// Matting of one image file, in one of two modes.
//
// whole (the default): stage by stage, as the processing worker runs a request that covers the
// whole image: the trimap becomes the snapshot, the solve mask is 255 everywhere, both sample
// lists are updated over the image, then the matte solve and the colour solve.
//
// tiled: the real MatteProcessor with its ProcessThread, driven as the editor drives it: the image
// is loaded from a display source, the trimap is set from the file, and the work is queued through
// queueRect as requests of at most 256 x 256 pixels in raster order (the largest batch the paint
// controller sends), with the undo journal saving its tiles as in the editor. Once the worker has
// stopped the result is written. Printed per request: the latency from queueRect to the worker's
// report of the rectangle and the worker's solve time (median and maximum), and the time spent in
// each stage of the solves.
//
//   corvane-matting-bench --image FILE --trimap FILE [--alpha FILE] [--mode whole|tiled]
//                         [--threads N] [--repeat N] [--out-alpha FILE] [--out-foreground FILE]
//   corvane-matting-bench --generate WxH [--band R] [--depth 8|16] [--hard] [the options above]
//   either form with --scale N
//
// --generate solves a generated composite (a blob, strands and a veil over textured colours) whose
// unknown band is R pixels to either side of every soft or thin structure: 4000x3000 with --band 60
// leaves about 4.5 million pixels unknown, as a rough trimap does on a photo. Printed beside the
// wall times: the CPU time of the fastest run (every thread), the process's wall time outside the
// passes, and its peak resident memory.
//
// --hard makes the generated foreground and background colours close over a wide band (26 pixels
// to either side unless --band says otherwise), so the data term is weak and the smoothness term
// has to carry the alpha across the band, as on photos where the conjugate gradient runs to its
// iteration limit.
//
// --scale N (1 to 8) enlarges the image, the trimap and the true alpha N times before the solve,
// with the engine's own resampler, so that a small test picture poses the problem of a photo of a
// camera's size: the unknown band and every structure in it become N times as wide. The trimap is
// resampled like the pictures and then read by the rule below, so wherever the filter blends
// across the edge between two codes the pixels become unknown and the band widens a little more.
//
// The trimap is gray: 0 background, 255 foreground, anything else unknown. --alpha is the true
// alpha (gray, of the image's depth): SAD and MSE are then printed over the unknown pixels. 16-bit
// files are read and written with full scale 32768 inside the engine. The outputs are PNGs without
// compression (the same bytes for the same pixels), the foreground opaque RGB. --threads 1 is fully
// serial; 0 (the default) uses the pool's default, one thread per hardware thread less one. With
// --repeat the pipeline runs N times from scratch and the fastest run is reported.
#include "editor/sources/rastersource.h"
#include "imaging/imagescaler.h"
#include "matting/matteprocessor.h"
#include "matting/processthread.h"
#include "matting/solvers/boundarysamplelist.h"
#include "matting/solvers/fgcolorsolver.h"
#include "matting/solvers/mattesolver.h"
#include "matting/solvers/neighborcost.h"
#include "matting/solvers/steptimer.h"
#include "matting/solvers/workerpool.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"
#include "throwawaysettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User + system time of the process so far, every thread included, in milliseconds.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The same summed thread by thread from each thread's own clock, for the stages: the process's
// clock leaves out what a thread that is running on another processor has run since the last
// scheduler tick, up to a tick per thread (milliseconds on a stage of a few), while a thread's own
// clock counts it. Falls back to cpuMs where /proc is not there.
double threadsCpuMs()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return cpuMs();
    double ms = 0;
    while (const dirent *entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0)
            continue;
        // The kernel's clock id of a thread's scheduler time (what pthread_getcpuclockid gives).
        const clockid_t clock = clockid_t((~tid) * 8 + 6);
        timespec t{};
        if (clock_gettime(clock, &t) == 0)
            ms += double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    closedir(tasks);
    return ms;
}

// Peak resident memory of the process so far, in MB.
double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Resident memory of the process now, in MB (0 where /proc is not there).
double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Stage {
    std::string name;
    double ms = 0;
    std::string detail;
    double cpuMs = -1; // user + system time of every thread over the stage; < 0: not measured
};

// What the controller holds for a loaded image, in the order it is built (and released in reverse).
// A whole-image run hands it back with its result, so that its release is timed on its own and, for
// the last run, goes on beside the writing of the outputs.
struct EngineState {
    EngineState(MemoryManager *memory, int threads, int32_t w, int32_t h)
        : pool(threads), cost(memory), foreground(QSize(w, h), 255), background(QSize(w, h), 50), matte(memory),
          colors(memory)
    {
    }
    WorkerPool pool;
    kv::RasterRef source, result, snapshot, mask;
    NeighborCost cost;
    BoundarySampleList foreground, background;
    MatteSolverSettings settings;
    MatteSolver matte;
    FgColorSolver colors;
};

struct Run {
    std::vector<Stage> stages;
    double totalMs = 0;
    double cpuMs = 0; // user + system time of the whole process (every thread) during the run
    kv::RasterRef result;
    MatteSolver::Report matte;
    FgColorSolver::Report colors;
    std::unique_ptr<EngineState> state; // whole-image runs: the state the run left, not yet released
};

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// What ends a run with exit code 1: thrown, so that every object is destroyed on the way out
// (the throw-away settings folder above all), and printed by main.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string &message) { throw Failure{message}; }

// The most threads a run may ask for: far above any machine's hardware threads, far below what
// would exhaust the process.
constexpr int maxThreads = 256;
constexpr int maxRepeat = 1000;

// A whole number in [lo, hi], or a failure that names the option and the range.
int boundedNumber(const QString &text, const char *option, int lo, int hi)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < lo || value > hi)
        fail(format("--%s must be a whole number from %d to %d (got \"%s\")", option, lo, hi, qPrintable(text)));
    return int(value);
}

// An input file that can be opened: a failure otherwise that says why.
void checkInput(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        fail(format("cannot open %s: no such file", qPrintable(path)));
    if (info.isDir())
        fail(format("cannot open %s: it is a directory, not an image file", qPrintable(path)));
    if (!info.isFile())
        fail(format("cannot open %s: not a regular file", qPrintable(path)));
}

// Puts every written output in place of its file, or none: a commit can still fail (renaming the
// temporary file to a name the file system refuses), and then the outputs committed before it get
// their earlier contents back, or go when they are new.
void commitAll(const std::vector<std::unique_ptr<QSaveFile>> &outputs)
{
    struct Earlier {
        QString path;
        bool existed = false;
        QByteArray bytes;
    };
    std::vector<Earlier> earlier;
    for (const std::unique_ptr<QSaveFile> &file : outputs) {
        Earlier e{file->fileName(), QFileInfo::exists(file->fileName()), QByteArray()};
        if (e.existed) {
            QFile old(e.path);
            if (!old.open(QIODevice::ReadOnly))
                fail(format("cannot replace %s: %s", qPrintable(e.path), qPrintable(old.errorString())));
            e.bytes = old.readAll();
        }
        earlier.push_back(std::move(e));
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i]->commit())
            continue;
        const std::string reason =
            format("cannot write %s: %s", qPrintable(outputs[i]->fileName()), qPrintable(outputs[i]->errorString()));
        for (size_t j = 0; j < i; ++j) {
            if (!earlier[j].existed) {
                QFile::remove(earlier[j].path);
                continue;
            }
            QSaveFile back(earlier[j].path);
            if (!back.open(QIODevice::WriteOnly) || back.write(earlier[j].bytes) != earlier[j].bytes.size()
                || !back.commit())
                fail(reason + format("; %s could not be put back as it was", qPrintable(earlier[j].path)));
        }
        fail(reason);
    }
}

// An output file that can be written, checked before any work is done.
void checkOutput(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        fail(format("cannot write %s: it is a directory", qPrintable(path)));
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        fail(format("cannot write %s: the folder %s does not exist", qPrintable(path), qPrintable(folder.filePath())));
    if (!folder.isWritable())
        fail(format("cannot write %s: the folder %s cannot be written to", qPrintable(path),
                    qPrintable(folder.filePath())));
}

// Bytes per channel of a PNG file: 2 for 16-bit formats, 1 otherwise, 0 when it cannot be read.
int32_t fileDepth(const QString &path)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return 0;
    switch (reader.imageFormat()) {
    case QImage::Format_RGBA64:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        return 2;
    default:
        return 1;
    }
}

// The largest enlargement --scale takes: a 4000 x 3000 photo from an 800 x 600 picture needs 5.
constexpr int maxScale = 8;

// A new raster `factor` times as wide and as high with the same channels and depth, resampled by
// the cubic B-spline (the "cubic" row of kv::ImageScaler's filter table, its mode 2). The B-spline
// is smooth and never overshoots: every output is a weighted mean of its source samples with
// weights that sum to one, so an alpha stays within 0..full scale, a colour within its
// neighbours' range, and a trimap keeps its exact codes 0 and 255 wherever all of the filter's
// taps (two source pixels to either side) see the same code.
kv::RasterRef enlarged(const kv::Raster &source, int factor)
{
    kv::RasterRef out =
        new kv::Raster(source.width * factor, source.height * factor, source.channels, source.bytesPerChannel);
    kv::ImageScaler::scale(source, source.bounds, *out, out->bounds, 2);
    return out;
}

// PNG output without compression: the samples go into stored deflate blocks, so writing costs a
// copy and two checksums instead of a compressor (a third of the process's time outside the passes
// went to zlib and the PNG writer's filter search). The files are larger, still valid PNGs that any
// reader opens, and the same bytes for the same pixels.
class StoredPng {
public:
    // colourType: 0 gray, 2 RGB, 6 RGBA; depth 8 or 16 bits a sample.
    StoredPng(int32_t width, int32_t height, int colourType, int depth)
        : m_rowBytes(size_t(width)
                     * size_t(colourType == 0       ? 1
                                  : colourType == 2 ? 3
                                                    : 4)
                     * size_t(depth / 8))
    {
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        const size_t raw = size_t(height) * (m_rowBytes + 1);
        const size_t blocks = std::max<size_t>(1, (raw + MaxBlock - 1) / MaxBlock);
        m_bytes.reserve(8 + 25 + 12 + 2 + blocks * 5 + raw + 4 + 12);
        append(signature, 8);
        uint8_t header[13];
        put32(header, uint32_t(width));
        put32(header + 4, uint32_t(height));
        header[8] = uint8_t(depth);
        header[9] = uint8_t(colourType);
        header[10] = header[11] = header[12] = 0; // deflate, adaptive filters (all "none"), no interlace
        chunk("IHDR", header, 13);
        // IDAT: its length now, its data streamed by row(), its checksum in finish().
        m_idatStart = m_bytes.size();
        const uint32_t idatLength = uint32_t(2 + blocks * 5 + raw + 4);
        uint8_t head[8];
        put32(head, idatLength);
        std::memcpy(head + 4, "IDAT", 4);
        append(head, 8);
        const uint8_t zlibHeader[2] = {0x78, 0x01}; // deflate, 32 KB window, no dictionary
        append(zlibHeader, 2);
        m_left = raw;
    }

    // The next row's samples (big-endian for 16 bits), rowBytes() of them.
    void addRow(const uint8_t *samples)
    {
        const uint8_t filterNone = 0;
        stream(&filterNone, 1);
        stream(samples, m_rowBytes);
    }
    size_t rowBytes() const { return m_rowBytes; }

    // The whole file.
    const std::string &finish()
    {
        uint8_t adler[4];
        put32(adler, (m_adlerB << 16) | m_adlerA);
        append(adler, 4);
        uint8_t crc[4];
        put32(crc,
              ~crc32(0xffffffffu, reinterpret_cast<const uint8_t *>(m_bytes.data()) + m_idatStart + 4,
                     m_bytes.size() - m_idatStart - 4));
        append(crc, 4);
        chunk("IEND", nullptr, 0);
        return m_bytes;
    }

private:
    static constexpr size_t MaxBlock = 65535;

    static void put32(uint8_t *p, uint32_t v)
    {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
    void append(const void *p, size_t n) { m_bytes.append(static_cast<const char *>(p), n); }

    // CRC-32 of PNG chunks (polynomial 0xedb88320), eight bytes a step.
    static uint32_t crc32(uint32_t crc, const uint8_t *p, size_t n)
    {
        struct Tables {
            uint32_t t[8][256];
            Tables()
            {
                for (uint32_t i = 0; i < 256; ++i) {
                    uint32_t c = i;
                    for (int k = 0; k < 8; ++k)
                        c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
                    t[0][i] = c;
                }
                for (uint32_t i = 0; i < 256; ++i)
                    for (int k = 1; k < 8; ++k)
                        t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
            }
        };
        static const Tables tables;
        const auto &t = tables.t;
        for (; n >= 8; n -= 8, p += 8) {
            const uint32_t a =
                crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
            crc = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^ t[3][p[4]]
                ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        }
        for (; n > 0; --n, ++p)
            crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
        return crc;
    }

    void chunk(const char *type, const uint8_t *data, uint32_t n)
    {
        uint8_t head[8];
        put32(head, n);
        std::memcpy(head + 4, type, 4);
        append(head, 8);
        if (n)
            append(data, n);
        uint8_t crc[4];
        put32(crc, ~crc32(crc32(0xffffffffu, head + 4, 4), data, n));
        append(crc, 4);
    }

    // n bytes of the zlib stream's data, with a stored block's header wherever one begins.
    void stream(const uint8_t *p, size_t n)
    {
        while (n > 0) {
            if (m_inBlock == 0) {
                const size_t len = std::min(MaxBlock, m_left);
                const uint8_t last = len == m_left ? 1 : 0;
                const uint8_t h[5] = {last, uint8_t(len), uint8_t(len >> 8), uint8_t(~len), uint8_t(~len >> 8)};
                append(h, 5);
                m_inBlock = len;
            }
            const size_t take = std::min(n, m_inBlock);
            append(p, take);
            adler(p, take);
            p += take;
            n -= take;
            m_inBlock -= take;
            m_left -= take;
        }
    }

    void adler(const uint8_t *p, size_t n)
    {
        while (n > 0) {
            const size_t step = std::min<size_t>(n, 5552); // no overflow of 32 bits before the modulo
            for (size_t i = 0; i < step; ++i) {
                m_adlerA += p[i];
                m_adlerB += m_adlerA;
            }
            m_adlerA %= 65521u;
            m_adlerB %= 65521u;
            p += step;
            n -= step;
        }
    }

    size_t m_rowBytes;
    std::string m_bytes;
    size_t m_idatStart = 0;
    size_t m_left = 0; // bytes of the zlib stream's data still to come
    size_t m_inBlock = 0; // bytes still to come in the current stored block
    uint32_t m_adlerA = 1, m_adlerB = 0;
};

Run runOnce(MemoryManager *memory, const kv::RasterRef &image, const kv::RasterRef &codes, int threads)
{
    const int32_t w = image->width, h = image->height;
    const kv::Rect whole(0, 0, h, w);
    Run run;
    const Clock::time_point begin = Clock::now();

    // What the controller holds for a loaded image.
    run.state = std::make_unique<EngineState>(memory, threads, w, h);
    EngineState &state = *run.state;
    WorkerPool &pool = state.pool;
    kv::RasterRef &source = state.source;
    source = image;
    kv::RasterRef &result = state.result;
    result = image->clone();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = result->pixel(x, y);
            if (result->bytesPerChannel == 2)
                reinterpret_cast<uint16_t *>(p)[3] = 0;
            else
                p[3] = 0;
        }
    kv::RasterRef &snapshot = state.snapshot;
    snapshot = codes->clone();
    kv::RasterRef &mask = state.mask;
    mask = new kv::Raster(w, h, 1, 1);
    std::memset(mask->buffer, 255, mask->byteCount());
    NeighborCost &cost = state.cost;
    cost.setImage(source);
    BoundarySampleList &foreground = state.foreground, &background = state.background;
    MatteSolverSettings &settings = state.settings;
    MatteSolver &matte = state.matte;
    matte.setImages(&settings, source, result, snapshot, mask, &cost, &foreground, &background);
    matte.setWorkerPool(&pool);
    FgColorSolver &colors = state.colors;
    colors.setImages(source, result, snapshot, mask);
    colors.setWorkerPool(&pool);
    // The peak resident memory after each stage shows which stage raised it.
    auto peak = [](const std::string &detail) {
        return detail + format("; resident %.0f MB, peak %.0f MB", residentMb(), peakResidentMb());
    };
    run.stages.push_back({"setup", msSince(begin), peak(format("threads %d", pool.threadCount()))});

    // The weights are computed on first use inside the matte solve; timed on their own here, as
    // the worker does: the tiles around the unknown pixels.
    double cpu = threadsCpuMs();
    Clock::time_point t = Clock::now();
    cost.computeTilesNear(whole, *snapshot, 128, &pool);
    run.stages.push_back(
        {"weights", msSince(t), peak(format("tiles %zu", cost.computedTiles())), threadsCpuMs() - cpu});

    cpu = threadsCpuMs();
    t = Clock::now();
    foreground.update(*source, *snapshot, whole);
    background.update(*source, *snapshot, whole);
    run.stages.push_back({"samples", msSince(t),
                          format("foreground %zu background %zu", foreground.sampleCount(), background.sampleCount()),
                          threadsCpuMs() - cpu});

    cpu = threadsCpuMs();
    t = Clock::now();
    matte.solve(whole);
    run.matte = matte.lastReport();
    run.stages.push_back(
        {"matte", msSince(t),
         peak(run.matte.unknowns == 0 ? std::string("unknowns 0: nothing to solve")
                                      : format("unknowns %zu iterations %d residual %.6g accepted %s",
                                               run.matte.unknowns, run.matte.iterations, double(run.matte.residual),
                                               run.matte.accepted ? "yes" : "no (the alpha is left as it was)")),
         threadsCpuMs() - cpu});
    const MatteSolver::Report &m = run.matte;
    run.stages.push_back({"  steps", m.indexMs + m.dataTermMs + m.tablesMs + m.solveMs + m.writeMs,
                          format("index %.2f, data term %.2f, tables %.2f, solve %.2f, write %.2f ms", m.indexMs,
                                 m.dataTermMs, m.tablesMs, m.solveMs, m.writeMs),
                          m.indexCpuMs + m.dataTermCpuMs + m.tablesCpuMs + m.solveCpuMs + m.writeCpuMs});
    run.stages.push_back({"  cpu", m.indexCpuMs + m.dataTermCpuMs + m.tablesCpuMs + m.solveCpuMs + m.writeCpuMs,
                          format("index %.2f, data term %.2f, tables %.2f, solve %.2f, write %.2f ms of processor time",
                                 m.indexCpuMs, m.dataTermCpuMs, m.tablesCpuMs, m.solveCpuMs, m.writeCpuMs)});

    cpu = threadsCpuMs();
    t = Clock::now();
    colors.compute(whole);
    run.colors = colors.lastReport();
    run.stages.push_back(
        {"colours", msSince(t),
         peak(format("unknowns %zu iterations %d/%d/%d residual %.3g/%.3g/%.3g", run.colors.unknowns,
                     run.colors.iterations[0], run.colors.iterations[1], run.colors.iterations[2],
                     double(run.colors.residual[0]), double(run.colors.residual[1]), double(run.colors.residual[2]))),
         threadsCpuMs() - cpu});
    const FgColorSolver::Report &c = run.colors;
    run.stages.push_back({"  steps", c.weightsMs + c.indexMs + c.tablesMs + c.solveMs + c.writeMs,
                          format("weights %.2f, index %.2f, tables %.2f, solve %.2f, write %.2f ms", c.weightsMs,
                                 c.indexMs, c.tablesMs, c.solveMs, c.writeMs),
                          c.weightsCpuMs + c.indexCpuMs + c.tablesCpuMs + c.solveCpuMs + c.writeCpuMs});
    run.stages.push_back({"  cpu", c.weightsCpuMs + c.indexCpuMs + c.tablesCpuMs + c.solveCpuMs + c.writeCpuMs,
                          format("weights %.2f, index %.2f, tables %.2f, solve %.2f, write %.2f ms of processor time",
                                 c.weightsCpuMs, c.indexCpuMs, c.tablesCpuMs, c.solveCpuMs, c.writeCpuMs)});
    run.totalMs = msSince(begin);
    run.result = result;
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

Run runTiled(const kv::RasterRef &image, const kv::RasterRef &codes, int threads)
{
    const int32_t w = image->width, h = image->height;
    Run run;
    const Clock::time_point begin = Clock::now();

    // What the editor window holds: the release list, the undo journal, the trimap and the
    // processor with its worker.
    RasterMgr releases;
    UndoHandler journal;
    LayerSource source(image);
    Trimap trimap;
    trimap.setSource(&source);
    journal.setImageSize(QSize(w, h));
    auto processor = std::make_unique<MatteProcessor>(&trimap, nullptr, threads);
    processor->setSource(&source);
    {
        kv::Raster *live = trimap.lock();
        live->copyFrom(*codes);
        trimap.unlock();
    }
    run.stages.push_back(
        {"load", msSince(begin), format("threads %d", processor->worker()->workerPool()->threadCount())});

    // Rectangle i queued at queuedAt[i]; the worker's reports (a report may cover several queued
    // rectangles: requests that waited behind a busy worker are merged) with their times, and the
    // timings of each request it solved.
    std::vector<QRect> rects;
    for (int32_t y = 0; y < h; y += 256)
        for (int32_t x = 0; x < w; x += 256)
            rects.emplace_back(x, y, std::min(256, w - x), std::min(256, h - y));
    std::mutex mutex;
    std::vector<Clock::time_point> queuedAt(rects.size());
    std::vector<std::pair<QRect, Clock::time_point>> reports;
    std::vector<ProcessTimings> timings;
    size_t failures = 0, rejected = 0;
    QObject::connect(processor.get(), &MatteProcessor::solveRejected, [&](const QRect &) { ++rejected; });
    ProcessThread::Hooks hooks;
    hooks.afterProcess = [&](const ProcessRequest &, const ProcessTimings &t) {
        std::lock_guard<std::mutex> lock(mutex);
        timings.push_back(t);
    };
    processor->worker()->setHooks(hooks);
    QObject::connect(
        processor->worker(), &ProcessThread::update, processor->worker(),
        [&](const QRect &rect) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(rect, Clock::now());
        },
        Qt::DirectConnection);
    QObject::connect(
        processor->worker(), &ProcessThread::failed, processor->worker(),
        [&](const QRect &rect, const QString &) {
            std::lock_guard<std::mutex> lock(mutex);
            ++failures;
            reports.emplace_back(rect, Clock::now());
        },
        Qt::DirectConnection);

    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < rects.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queuedAt[i] = Clock::now();
        }
        processor->queueRect(rects[i]);
    }
    const double queueMs = msSince(start);
    processor->waitForWorker();
    const double solvedMs = msSince(start);
    QCoreApplication::processEvents();
    if (failures)
        fail(format("%zu of %zu requests failed", failures, timings.size()));

    // A rectangle's latency: from its queueRect to the first report after it that covers it.
    std::vector<double> latency, solve;
    for (size_t i = 0; i < rects.size(); ++i)
        for (const auto &[rect, at] : reports)
            if (at >= queuedAt[i] && rect.contains(rects[i])) {
                latency.push_back(std::chrono::duration<double, std::milli>(at - queuedAt[i]).count());
                break;
            }
    ProcessTimings sum;
    for (const ProcessTimings &t : timings) {
        solve.push_back(t.total);
        sum.changeMask += t.changeMask;
        sum.samples += t.samples;
        sum.weights += t.weights;
        sum.matte += t.matte;
        sum.colours += t.colours;
    }
    run.stages.push_back({"queue", queueMs,
                          format("%zu requests of at most 256 x 256 queued, %zu solved (merged where "
                                 "they waited together)",
                                 rects.size(), timings.size())});
    run.stages.push_back(
        {"latency", median(latency), format("median; maximum %.2f ms (queueRect to report)", maximum(latency))});
    run.stages.push_back({"solve", median(solve),
                          format("median per request solved; maximum %.2f ms; %zu of %zu matte "
                                 "solves not accepted",
                                 maximum(solve), rejected, timings.size())});
    run.stages.push_back({"mask", sum.changeMask, "all requests: snapshot, change mask and region solves"});
    run.stages.push_back({"samples", sum.samples, "all requests"});
    run.stages.push_back({"weights", sum.weights, "all requests"});
    run.stages.push_back({"matte", sum.matte, "all requests"});
    run.stages.push_back({"colours", sum.colours, "all requests"});
    run.totalMs = solvedMs;
    run.result = processor->resultRaster();
    processor.reset();
    return run;
}

} // namespace

namespace {

int run(QCoreApplication &app);

Clock::time_point processStart;

} // namespace

int main(int argc, char **argv)
{
    processStart = Clock::now();
    // The trimap reads its display colours from the settings.
    const ThrowAwaySettings settings;
    QCoreApplication app(argc, argv);
    StepTimer::setProcessorClock(&threadsCpuMs); // the solvers' steps timed thread by thread
    // PNG files only, read and written by Qt's own handler: no plug-in folder is searched for the
    // other image formats (a third of the time spent loading the sample).
    QCoreApplication::setLibraryPaths({});
    try {
        return run(app);
    } catch (const Failure &f) {
        std::fprintf(stderr, "corvane-matting-bench: %s\n", f.message.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane-matting-bench: failed: %s\n", e.what());
    }
    return 1;
}

namespace {

int run(QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Solves the matte and the foreground colours of an image, whole or as the editor does."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption imageOption(QStringLiteral("image"), QStringLiteral("Image (PNG, 8 or 16 bits)."),
                                         QStringLiteral("file"));
    const QCommandLineOption trimapOption(QStringLiteral("trimap"),
                                          QStringLiteral("Trimap (gray: 0 background, 255 foreground, else unknown)."),
                                          QStringLiteral("file"));
    const QCommandLineOption alphaOption(QStringLiteral("alpha"), QStringLiteral("True alpha, for SAD and MSE."),
                                         QStringLiteral("file"));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"), QStringLiteral("Threads: 1 serial, 0 the default (hardware threads less one)."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption repeatOption(QStringLiteral("repeat"), QStringLiteral("Runs; the fastest is shown."),
                                          QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption outAlphaOption(QStringLiteral("out-alpha"), QStringLiteral("Alpha PNG to write."),
                                            QStringLiteral("file"));
    const QCommandLineOption outForegroundOption(
        QStringLiteral("out-foreground"), QStringLiteral("Foreground colour PNG to write."), QStringLiteral("file"));
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("whole: one whole-image request, stage by stage; tiled: the processor and its worker, "
                       "requests of at most 256 x 256 in raster order."),
        QStringLiteral("mode"), QStringLiteral("whole"));
    const QCommandLineOption generateOption(
        QStringLiteral("generate"),
        QStringLiteral("Solve a generated composite of WxH pixels (its true alpha gives SAD and MSE) instead of "
                       "--image and --trimap."),
        QStringLiteral("WxH"));
    const QCommandLineOption bandOption(QStringLiteral("band"),
                                        QStringLiteral("Half width of the generated composite's unknown band."),
                                        QStringLiteral("pixels"), QStringLiteral("12"));
    const QCommandLineOption depthOption(QStringLiteral("depth"),
                                         QStringLiteral("Bits per channel of the generated composite: 8 or 16."),
                                         QStringLiteral("bits"), QStringLiteral("8"));
    const QCommandLineOption hardOption(
        QStringLiteral("hard"),
        QStringLiteral("Generate close foreground and background colours over a wide band (half width %1 unless "
                       "--band is given): a weak data term, as on photos that need every iteration.")
            .arg(synth::hardBandRadius));
    const QCommandLineOption scaleOption(
        QStringLiteral("scale"),
        QStringLiteral("Enlarge the image, the trimap and the true alpha N times (1 to %1) with the cubic "
                       "B-spline before solving; the resampled trimap is read by the gray rule, so its unknown "
                       "band widens where the filter blends two codes.")
            .arg(maxScale),
        QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({imageOption, trimapOption, alphaOption, generateOption, bandOption, depthOption, hardOption,
                       scaleOption, modeOption, threadsOption, repeatOption, outAlphaOption, outForegroundOption});
    // parse, not process: process ends the program on a bad option without unwinding.
    if (!parser.parse(app.arguments()))
        fail(format("%s (see --help)", qPrintable(parser.errorText())));
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    if (!parser.positionalArguments().isEmpty())
        fail(format("unexpected argument %s: every input is given with an option (see --help)",
                    qPrintable(parser.positionalArguments().front())));
    const bool generated = parser.isSet(generateOption);
    if (generated && (parser.isSet(imageOption) || parser.isSet(trimapOption) || parser.isSet(alphaOption)))
        fail("--generate replaces --image, --trimap and --alpha");
    if (!generated && (!parser.isSet(imageOption) || !parser.isSet(trimapOption)))
        fail("--image and --trimap are required (see --help)");
    if (!generated && parser.isSet(hardOption))
        fail("--hard shapes a generated composite: it needs --generate");
    const int enlargement = boundedNumber(parser.value(scaleOption), "scale", 1, maxScale);
    const int threads = boundedNumber(parser.value(threadsOption), "threads", 0, maxThreads);
    const int repeat = boundedNumber(parser.value(repeatOption), "repeat", 1, maxRepeat);
    const QString mode = parser.value(modeOption);
    if (mode != QLatin1String("whole") && mode != QLatin1String("tiled"))
        fail("--mode must be whole or tiled");
    const bool tiled = mode == QLatin1String("tiled");

    // The engine's limit on the image it solves, which is the enlarged one.
    auto checkSize = [enlargement](int32_t width, int32_t height) {
        if (int64_t(width) * enlargement <= 32767 && int64_t(height) * enlargement <= 32767)
            return;
        if (enlargement == 1)
            fail("images are limited to 32767 pixels in width and height");
        fail(format("images are limited to 32767 pixels in width and height: %d x %d enlarged %d times is %lld x %lld",
                    width, height, enlargement, static_cast<long long>(width) * enlargement,
                    static_cast<long long>(height) * enlargement));
    };

    HeapMemoryManager memory;
    {
        const QString imagePath =
            generated ? QStringLiteral("generated %1").arg(parser.value(generateOption)) : parser.value(imageOption);
        const QString trimapPath = parser.value(trimapOption);
        int32_t depth = 1;
        kv::RasterRef image, codes, truth;
        std::future<kv::RasterRef> truthFile;
        if (generated) {
            const QStringList size = parser.value(generateOption).split(QLatin1Char('x'));
            if (size.size() != 2)
                fail("--generate takes WxH, for example 4000x3000");
            synth::CompositeOptions o;
            o.width = boundedNumber(size[0], "generate", 2, 32767);
            o.height = boundedNumber(size[1], "generate", 2, 32767);
            checkSize(o.width, o.height); // before the composite is drawn, not after
            o.closeColors = parser.isSet(hardOption);
            o.bandRadius = parser.isSet(bandOption) || !o.closeColors
                ? boundedNumber(parser.value(bandOption), "band", 0, 4096)
                : synth::hardBandRadius;
            const int bits = boundedNumber(parser.value(depthOption), "depth", 8, 16);
            if (bits != 8 && bits != 16)
                fail("--depth must be 8 or 16");
            depth = bits / 8;
            o.bytesPerChannel = depth;
            synth::Composite composite = synth::makeComposite(o);
            image = composite.image;
            truth = composite.alpha;
            // The composite's trimap holds the engine's codes; as a file it would be 0 / 255 / gray.
            codes = composite.trimap;
            for (int32_t y = 0; y < o.height; ++y) {
                uint8_t *row = codes->row(y);
                for (int32_t x = 0; x < o.width; ++x)
                    row[x] = row[x] == 50 ? 0 : row[x];
            }
        }
        // Outputs are checked before the solve, not found unwritable after it.
        for (const QCommandLineOption *o : {&outAlphaOption, &outForegroundOption})
            if (parser.isSet(*o))
                checkOutput(parser.value(*o));
        if (parser.isSet(outAlphaOption) && parser.isSet(outForegroundOption)
            && QFileInfo(parser.value(outAlphaOption)).absoluteFilePath()
                == QFileInfo(parser.value(outForegroundOption)).absoluteFilePath())
            fail("--out-alpha and --out-foreground name the same file");
        if (!generated) {
            for (const QString &path : {imagePath, trimapPath, parser.value(alphaOption)})
                if (!path.isEmpty())
                    checkInput(path);
            // The three files are decoded at once, each on a thread of its own.
            depth = fileDepth(imagePath);
            std::future<kv::RasterRef> trimapFile =
                std::async(std::launch::async, [&trimapPath] { return synth::readGrayPng(trimapPath, 1); });
            if (depth && parser.isSet(alphaOption))
                truthFile = std::async(std::launch::async, [path = parser.value(alphaOption), depth] {
                    return synth::readGrayPng(path, depth);
                });
            image = depth ? synth::readColorPng(imagePath, depth) : kv::RasterRef();
            codes = trimapFile.get();
            if (!image)
                fail(format("cannot read %s as a PNG image", qPrintable(imagePath)));
            if (!codes)
                fail(format("cannot read %s as a PNG trimap", qPrintable(trimapPath)));
        }
        const int32_t givenW = image->width, givenH = image->height;
        if (givenW < 2 || givenH < 2)
            fail(format("%s is %d x %d pixels: an image needs at least 2 x 2 pixels", qPrintable(imagePath), givenW,
                        givenH));
        if (codes->width != givenW || codes->height != givenH)
            fail(format("the trimap is %d x %d pixels but the image is %d x %d", codes->width, codes->height, givenW,
                        givenH));
        checkSize(givenW, givenH);
        if (parser.isSet(alphaOption)) {
            truth = truthFile.get();
            if (!truth)
                fail(format("cannot read %s as a PNG alpha", qPrintable(parser.value(alphaOption))));
            if (truth->width != givenW || truth->height != givenH)
                fail(format("the true alpha is %d x %d pixels but the image is %d x %d", truth->width, truth->height,
                            givenW, givenH));
        }
        // The trimap is still in the file's gray levels here (a generated one was turned into
        // them above), so its codes come out of the resampled levels by the same rule as a file's.
        // The three are resampled at once, each on a thread of its own.
        if (enlargement > 1) {
            std::future<kv::RasterRef> bigImage =
                std::async(std::launch::async, [&image, enlargement] { return enlarged(*image, enlargement); });
            std::future<kv::RasterRef> bigTruth;
            if (truth)
                bigTruth =
                    std::async(std::launch::async, [&truth, enlargement] { return enlarged(*truth, enlargement); });
            codes = enlarged(*codes, enlargement);
            image = bigImage.get();
            if (truth)
                truth = bigTruth.get();
        }
        const int32_t w = image->width, h = image->height;
        // The file's gray levels to the engine's codes: 0 background, 255 foreground, else unknown.
        size_t unknownPixels = 0;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t *row = codes->row(y);
            for (int32_t x = 0; x < w; ++x) {
                row[x] = row[x] == 0 ? 50 : row[x] == 255 ? 255 : 128;
                unknownPixels += row[x] == 128;
            }
        }

        Run best;
        double passesMs = 0;
        // Releasing the state a whole-image run leaves (its buffers going back to the system): each
        // run's before the next starts, the last one's on a thread of its own while the quality is
        // measured and the outputs are written. Joined before the process's time is taken.
        double releaseMs = 0, lastReleaseMs = 0;
        std::unique_ptr<EngineState> lastState;
        for (int i = 0; i < repeat; ++i) {
            const double cpuBefore = cpuMs();
            Run run = tiled ? runTiled(image, codes, threads) : runOnce(&memory, image, codes, threads);
            run.cpuMs = cpuMs() - cpuBefore;
            passesMs += run.totalMs;
            if (i + 1 < repeat) {
                const Clock::time_point t = Clock::now();
                run.state.reset();
                releaseMs += msSince(t);
            } else {
                lastState = std::move(run.state);
            }
            if (i == 0 || run.totalMs < best.totalMs)
                best = std::move(run);
        }
        struct Release {
            std::thread thread;
            ~Release()
            {
                if (thread.joinable())
                    thread.join();
            }
        } release;
        if (lastState)
            release.thread = std::thread([state = std::move(lastState), &lastReleaseMs]() mutable {
                const Clock::time_point t = Clock::now();
                state.reset();
                lastReleaseMs = msSince(t);
            });

        std::printf("image %s: %d x %d, %d bits, %zu unknown pixels", qPrintable(imagePath), w, h, depth * 8,
                    unknownPixels);
        if (enlargement > 1)
            std::printf(" (enlarged %d times from %d x %d, trimap and true alpha with it)", enlargement, givenW,
                        givenH);
        std::printf("\n");
        for (const Stage &s : best.stages) {
            if (s.cpuMs >= 0)
                std::printf("%-8s %9.2f ms  cpu %8.2f ms  %s\n", s.name.c_str(), s.ms, s.cpuMs, s.detail.c_str());
            else
                std::printf("%-8s %9.2f ms  %s\n", s.name.c_str(), s.ms, s.detail.c_str());
        }
        if (tiled)
            std::printf("%-8s %9.2f ms  (first queueRect until the worker stopped; fastest of %d)\n", "total",
                        best.totalMs, repeat);
        else
            std::printf("%-8s %9.2f ms  (weights, samples, matte and colours; fastest of %d)\n", "total",
                        best.totalMs - best.stages.front().ms, repeat);
        std::printf("cpu      %9.2f ms  user + system of every thread over that run's %.2f ms (%.2f processors busy)\n",
                    best.cpuMs, best.totalMs, best.totalMs > 0 ? best.cpuMs / best.totalMs : 0.0);

        const kv::Raster &result = *best.result;
        const bool wide = result.bytesPerChannel == 2;
        const double scale = wide ? 32768.0 : 255.0;
        auto alphaOf = [&](int32_t x, int32_t y) {
            const uint8_t *p = result.pixel(x, y);
            return wide ? double(reinterpret_cast<const uint16_t *>(p)[3]) : double(p[3]);
        };
        if (truth) {
            double sad = 0, squares = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    if (codes->row(y)[x] != 128)
                        continue;
                    const double t =
                        wide ? double(reinterpret_cast<const uint16_t *>(truth->row(y))[x]) : double(truth->row(y)[x]);
                    const double e = (alphaOf(x, y) - t) / scale;
                    sad += std::fabs(e);
                    squares += e * e;
                }
            std::printf("quality  SAD %.3f  MSE %.6f  (over %zu unknown pixels, alpha on 0..1, SAD / 1000)\n",
                        sad / 1000.0, unknownPixels ? squares / double(unknownPixels) : 0.0, unknownPixels);
        }

        // Both outputs are written in full to temporary files beside them first; only then do they
        // replace the files named, so a failure leaves no half-written file and no earlier file
        // replaced by a partial one.
        std::vector<std::unique_ptr<QSaveFile>> outputs;
        auto writeOutput = [&](const QCommandLineOption &option, const std::string &png) {
            const QString path = parser.value(option);
            auto file = std::make_unique<QSaveFile>(path);
            if (!file->open(QIODevice::WriteOnly))
                fail(format("cannot write %s: %s", qPrintable(path), qPrintable(file->errorString())));
            if (file->write(png.data(), qint64(png.size())) != qint64(png.size()))
                fail(format("cannot write %s: %s", qPrintable(path), qPrintable(file->errorString())));
            outputs.push_back(std::move(file));
        };
        // 16-bit files hold full scale 65535 where the engine holds 32768.
        auto toFile16 = [](uint32_t v) { return uint32_t((std::min<uint32_t>(v, 32768) * 65535u + 16384u) / 32768u); };
        auto put16 = [](uint8_t *p, uint32_t v) {
            p[0] = uint8_t(v >> 8);
            p[1] = uint8_t(v);
        };
        if (parser.isSet(outAlphaOption)) {
            StoredPng png(w, h, 0, wide ? 16 : 8);
            std::vector<uint8_t> row(png.rowBytes());
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *src = result.row(y);
                if (wide)
                    for (int32_t x = 0; x < w; ++x)
                        put16(&row[size_t(x) * 2], toFile16(reinterpret_cast<const uint16_t *>(src)[4 * x + 3]));
                else
                    for (int32_t x = 0; x < w; ++x)
                        row[size_t(x)] = src[4 * x + 3];
                png.addRow(row.data());
            }
            writeOutput(outAlphaOption, png.finish());
        }
        if (parser.isSet(outForegroundOption)) {
            // The colours as an opaque RGB picture.
            StoredPng png(w, h, 2, wide ? 16 : 8);
            std::vector<uint8_t> row(png.rowBytes());
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *src = result.row(y);
                if (wide) {
                    const auto *s16 = reinterpret_cast<const uint16_t *>(src);
                    for (int32_t x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                            put16(&row[size_t(x) * 6 + size_t(c) * 2], toFile16(s16[4 * x + 2 - c]));
                } else {
                    for (int32_t x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                            row[size_t(x) * 3 + size_t(c)] = src[4 * x + 2 - c];
                }
                png.addRow(row.data());
            }
            writeOutput(outForegroundOption, png.finish());
        }
        commitAll(outputs);
        if (release.thread.joinable())
            release.thread.join();
        const double processMs = msSince(processStart);
        std::printf("process  %9.2f ms  wall from start to the outputs written: %.2f ms in the %d pass(es), "
                    "%.2f ms outside them (loading, set-up, measures, writing)",
                    processMs, passesMs, repeat, processMs - passesMs);
        if (!tiled)
            std::printf("; the passes' state released in %.2f ms, the last %.2f ms of it beside the writing",
                        releaseMs + lastReleaseMs, lastReleaseMs);
        std::printf("\n");
        std::printf("memory   %9.1f MB  peak resident (ru_maxrss) of the whole process\n", peakResidentMb());
    }
    return 0;
}

} // namespace
