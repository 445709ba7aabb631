#include "undohandler.h"

#include "services/globals.h"
#include "services/productinfo.h"
#include "services/workeremit.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

UndoHandler *UndoHandler::s_instance = nullptr;

namespace {

// Shows the wait cursor while undo or redo swaps tiles (only where a GUI application exists).
class WaitCursor {
public:
    WaitCursor() : active(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (active)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (active)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool active;
};

// Copies the image pixels of `area` to the top-left of the packed tile. The rest of a tile cut off
// by the image edge is zeroed, so no stale heap bytes reach the journal.
void copyTile(const kv::Raster &image, const kv::Rect &area, kv::Raster &tile)
{
    ResultDeferral::copyTile(image, area, tile);
}

// Exchanges the image pixels of `area` with the top-left of the tile. Doing it twice restores both.
void swapTile(kv::Raster &image, const kv::Rect &area, kv::Raster &tile)
{
    const size_t bytes = size_t(area.width()) * size_t(image.bytesPerPixel);
    for (int32_t j = 0; j < area.height(); ++j) {
        uint8_t *pixels = image.pixel(area.left, area.top + j);
        std::swap_ranges(pixels, pixels + bytes, tile.row(j));
    }
}

constexpr qint64 headerBytes = 8;

} // namespace

UndoHandler::UndoHandler(QObject *parent, JournalWrite write) : QObject(parent)
{
    s_instance = this;
    // A name of its own, created exclusively and readable by the user alone: a fixed name in the
    // shared temporary folder could be planted as a link by someone else, be shared by two
    // editors, or hold the history of another image left behind by a crash.
    // The name is the product's, not the running application's: inside a host with a toolkit
    // application of its own that would be the host's.
    // The toolkit names no folder when the configured one does not exist; the journal is then not
    // made at all rather than in whatever the current folder happens to be.
    const QString folder = QDir::tempPath();
    auto *file = new QTemporaryFile(
        QDir(folder).filePath(Globals::productInfo()->productName + QStringLiteral(".XXXXXX.undo")), this);
    journal = file;
    const bool opened = !folder.isEmpty() && file->open();
    if (opened) {
        journalName = file->fileName();
#ifdef Q_OS_LINUX
        // The open file lives on without its name, so nothing is left behind by a crash or a
        // kill: the journal is only reached through the handle from now on.
        file->setAutoRemove(false);
        journalUnlinked = QFile::remove(journalName);
        if (!journalUnlinked)
            file->setAutoRemove(true);
#endif
    }

    writer = new UndoThread(journal, std::move(write), this);
    connect(writer, &UndoThread::queueEmpty, this, &UndoHandler::changed);
    connect(writer, &UndoThread::failed, this, [this](const QString &reason) {
        emit journalFailed(tr("Undo is off: writing the undo journal %1 failed (%2). The image is unchanged. Free "
                              "some disk space in the temporary folder; undo starts again after Reset.")
                               .arg(QDir::toNativeSeparators(journalName), reason));
    });
    if (!opened) {
        writer->setFailed(true);
        const QString message = folder.isEmpty()
            ? tr("Undo is off: the undo journal could not be created because the temporary folder does not exist. "
                 "Make the temporary folder an existing folder that can be written to, then open the editor again.")
            : tr("Undo is off: the undo journal could not be created in the temporary folder %1 (%2). Make sure the "
                 "folder exists and can be written to, then open the editor again.")
                  .arg(QDir::toNativeSeparators(folder), file->errorString());
        // Queued, so that it reaches whoever connects right after construction.
        QMetaObject::invokeMethod(
            this, [this, message] { emit journalFailed(message); }, Qt::QueuedConnection);
    }
    writer->start(QThread::LowPriority);
}

UndoHandler::~UndoHandler()
{
    for (const std::weak_ptr<ResultDeferral> &handed : deferrals)
        if (const std::shared_ptr<ResultDeferral> deferral = handed.lock())
            deferral->detach();
    delete writer;
    writer = nullptr;
    // An unlinked journal's name may belong to someone else's file by now.
    if (!journalName.isEmpty() && !journalUnlinked)
        journal->remove();
    delete journal;
    journal = nullptr;
    if (s_instance == this)
        s_instance = nullptr;
}

UndoHandler *UndoHandler::instance() { return s_instance; }

bool UndoHandler::event(QEvent *e)
{
    // Before anything of the event is read, its type included: a queued call's event was written
    // by the worker. Every event pays an uncontended lock; this object receives few.
    WorkerEmit::received();
    return QObject::event(e);
}

QString UndoHandler::journalAccessPath() const
{
    if (journalName.isEmpty())
        return QString();
#ifdef Q_OS_LINUX
    if (journalUnlinked)
        return QStringLiteral("/proc/self/fd/%1").arg(journal->handle());
#endif
    return journalName;
}

void UndoHandler::setImageSize(const QSize &size)
{
    // Called for every load: the history of the image before never applies to the new one, even
    // at the same size (the same image loaded again may have changed since).
    const bool hadHistory = canUndo() || canRedo();
    imageWidth = size.width();
    imageHeight = size.height();
    if (imageWidth > 0 && imageHeight > 0) {
        tileWidth = std::min(256, imageWidth);
        tileHeight = std::min(256, imageHeight);
        tileColumns = (imageWidth + tileWidth - 1) / tileWidth;
        tileRows = (imageHeight + tileHeight - 1) / tileHeight;
    } else {
        // An empty image has no tiles (and no division by a tile size of 0).
        tileWidth = std::max(0, std::min(256, imageWidth));
        tileHeight = std::max(0, std::min(256, imageHeight));
        tileColumns = 0;
        tileRows = 0;
    }
    savedTiles.assign(size_t(tileColumns) * size_t(tileRows), false);
    // Records of another grid have another size and other tiles: they cannot be applied.
    dropHistory();
    if (hadHistory)
        emit changed();
}

bool UndoHandler::canUndo() const
{
    if (writer->hasFailed())
        return false;
    return writer->hasPending() || writer->position() > 0;
}

bool UndoHandler::canRedo() const
{
    if (writer->hasFailed() || writer->hasPending())
        return false;
    return writer->position() < writer->end();
}

void UndoHandler::beginStep() { endCurrentStep(); }

std::shared_ptr<ResultDeferral> UndoHandler::deferResults()
{
    deferrals.erase(std::remove_if(deferrals.begin(), deferrals.end(),
                                   [](const std::weak_ptr<ResultDeferral> &d) { return d.expired(); }),
                    deferrals.end());
    currentDeferral = std::make_shared<ResultDeferral>(writer);
    deferrals.push_back(currentDeferral);
    return currentDeferral;
}

void UndoHandler::endCurrentStep()
{
    currentDeferral.reset();
    std::fill(savedTiles.begin(), savedTiles.end(), false);
    writer->beginStep();
}

kv::Rect UndoHandler::tileRect(int tile) const
{
    if (tile < 0 || tile >= tileCount())
        return kv::Rect();
    const int32_t x0 = (tile % tileColumns) * tileWidth;
    const int32_t y0 = (tile / tileColumns) * tileHeight;
    return kv::Rect(y0, x0, std::min(imageHeight, y0 + tileHeight), std::min(imageWidth, x0 + tileWidth));
}

void UndoHandler::checkRasters(const kv::Raster &result, const kv::Raster &trimap) const
{
    if (result.isEmpty() || result.width != imageWidth || result.height != imageHeight || result.channels != 4
        || (result.bytesPerChannel != 1 && result.bytesPerChannel != 2) || trimap.isEmpty()
        || trimap.width != imageWidth || trimap.height != imageHeight || trimap.channels != 1
        || trimap.bytesPerChannel != 1)
        throw std::invalid_argument("UndoHandler: the rasters do not match the image of the undo grid");
    if (recordBytesPerChannel != 0 && result.bytesPerChannel != recordBytesPerChannel)
        throw std::invalid_argument("UndoHandler: the result raster's depth differs from the journal's records");
}

qint64 UndoHandler::recordSize(int32_t bytesPerChannel) const
{
    return headerBytes + qint64(tileWidth) * qint64(tileHeight) * qint64(4 * bytesPerChannel + 1);
}

void UndoHandler::saveTile(const kv::Raster &result, const kv::Raster &trimap, int tile)
{
    if (tile < 0 || size_t(tile) >= savedTiles.size() || savedTiles[size_t(tile)] || writer->hasFailed())
        return;
    checkRasters(result, trimap);
    const kv::Rect area = tileRect(tile);
    UndoRecord record;
    record.trimapTile = new kv::Raster(tileWidth, tileHeight, 1, 1);
    copyTile(trimap, area, *record.trimapTile);
    record.tile = tile;
    // A step begun while the worker still solves earlier ones gets its result pixels from the
    // worker; otherwise they are copied now.
    if (!currentDeferral
        || !currentDeferral->defer(record, area, QSize(tileWidth, tileHeight), result.bytesPerChannel)) {
        record.resultTile = new kv::Raster(tileWidth, tileHeight, 4, result.bytesPerChannel);
        copyTile(result, area, *record.resultTile);
        writer->enqueue(record);
    }
    // Marked only once queued: a copy that failed leaves the tile to be saved by the next try.
    savedTiles[size_t(tile)] = true;
    recordBytesPerChannel = result.bytesPerChannel;
}

void UndoHandler::saveRect(const kv::Raster &result, const kv::Raster &trimap, const QRect &rect)
{
    const QRect area = rect.intersected(QRect(0, 0, imageWidth, imageHeight));
    if (area.isEmpty() || tileCount() == 0)
        return;
    for (int row = area.top() / tileHeight; row <= area.bottom() / tileHeight; ++row)
        for (int column = area.left() / tileWidth; column <= area.right() / tileWidth; ++column)
            saveTile(result, trimap, column + row * tileColumns);
}

void UndoHandler::saveTileAt(const kv::Raster &result, const kv::Raster &trimap, const QPoint &point)
{
    if (point.x() < 0 || point.y() < 0 || point.x() >= imageWidth || point.y() >= imageHeight || tileCount() == 0)
        return;
    saveTile(result, trimap, point.x() / tileWidth + tileColumns * (point.y() / tileHeight));
}

void UndoHandler::waitForWriter() { writer->waitUntilIdle(); }

void UndoHandler::waitForRoom(uint64_t bytes) { writer->waitUntilQueuedBelow(bytes); }

uint64_t UndoHandler::queuedBytes() const { return writer->queuedBytes(); }

bool UndoHandler::readHeader(qint64 offset, int32_t *indexInStep, int32_t *tile, QString *reason)
{
    int32_t header[2] = {0, 0};
    if (!journal->seek(offset)) {
        *reason = journal->errorString();
        return false;
    }
    const qint64 got = journal->read(reinterpret_cast<char *>(header), headerBytes);
    if (got != headerBytes) {
        *reason = got < 0 ? journal->errorString() : tr("the journal ends inside a record");
        return false;
    }
    if (header[0] < 0 || header[1] < 0 || header[1] >= tileCount()) {
        *reason = tr("a record names tile %1 (step position %2) of a grid of %3 tiles")
                      .arg(header[1])
                      .arg(header[0])
                      .arg(tileCount());
        return false;
    }
    *indexInStep = header[0];
    *tile = header[1];
    return true;
}

bool UndoHandler::swapRecord(const RecordAt &record, kv::Raster &result, kv::Raster &trimap, kv::Raster &resultBuffer,
                             kv::Raster &trimapBuffer, QString *reason)
{
    const kv::Rect area = tileRect(record.tile);
    const qint64 resultBytes = qint64(resultBuffer.byteCount());
    const qint64 trimapBytes = qint64(trimapBuffer.byteCount());
    auto *resultData = reinterpret_cast<char *>(resultBuffer.data);
    auto *trimapData = reinterpret_cast<char *>(trimapBuffer.data);
    if (!journal->seek(record.offset + headerBytes)) {
        *reason = journal->errorString();
        return false;
    }
    if (journal->read(resultData, resultBytes) != resultBytes
        || journal->read(trimapData, trimapBytes) != trimapBytes) {
        *reason =
            journal->error() != QFileDevice::NoError ? journal->errorString() : tr("the journal ends inside a record");
        return false;
    }
    swapTile(result, area, resultBuffer);
    swapTile(trimap, area, trimapBuffer);
    // The buffers now hold the replaced pixels, which become the record's opposite state.
    bool written = journal->seek(record.offset + headerBytes);
    if (!written)
        *reason = journal->errorString();
    written = written && writer->writeBlock(resultData, resultBytes, reason)
        && writer->writeBlock(trimapData, trimapBytes, reason);
    if (written && !journal->flush()) {
        *reason = journal->errorString();
        written = false;
    }
    if (!written) {
        // The record may be half rewritten and is given up with the journal; the rasters get
        // their pixels back, so no half of a swap stays applied.
        swapTile(result, area, resultBuffer);
        swapTile(trimap, area, trimapBuffer);
    }
    return written;
}

void UndoHandler::applyStep(const std::vector<RecordAt> &step, kv::Raster &result, kv::Raster &trimap,
                            qint64 finalPosition, bool forward)
{
    kv::Raster resultBuffer(tileWidth, tileHeight, 4, result.bytesPerChannel);
    kv::Raster trimapBuffer(tileWidth, tileHeight, 1, 1);
    QString reason;
    for (size_t i = 0; i < step.size(); ++i) {
        if (swapRecord(step[i], result, trimap, resultBuffer, trimapBuffer, &reason))
            continue;
        const QString name = QDir::toNativeSeparators(journalName);
        if (i == 0)
            stopJournalling(readFailure(reason));
        else if (forward)
            stopJournalling(tr("Undo is off: the undo journal %1 could not be read back (%2). The step was only "
                               "partly redone: %3 of its %4 tiles were restored. Undo starts again after Reset.")
                                .arg(name, reason)
                                .arg(i)
                                .arg(step.size()));
        else
            stopJournalling(tr("Undo is off: the undo journal %1 could not be read back (%2). The step was only "
                               "partly undone: %3 of its %4 tiles were restored. Undo starts again after Reset.")
                                .arg(name, reason)
                                .arg(i)
                                .arg(step.size()));
        return;
    }
    if (!journal->seek(finalPosition)) {
        stopJournalling(readFailure(journal->errorString()));
        return;
    }
    writer->setPositions(finalPosition, writer->end());
}

QString UndoHandler::readFailure(const QString &reason) const
{
    return tr("Undo is off: the undo journal %1 could not be read back (%2). The image is unchanged; undo starts "
              "again after Reset.")
        .arg(QDir::toNativeSeparators(journalName), reason);
}

void UndoHandler::undo(kv::Raster &result, kv::Raster &trimap)
{
    const WaitCursor cursor;
    waitForWriter();
    endCurrentStep();
    const qint64 position = writer->position();
    if (!writer->hasFailed() && position > 0) {
        checkRasters(result, trimap);
        const qint64 size = recordSize(result.bytesPerChannel);
        const qint64 fileSize = journal->size();
        QString reason;
        std::vector<RecordAt> step;
        bool whole = fileSize == writer->end() && fileSize % size == 0 && position % size == 0;
        if (!whole)
            reason = tr("the journal is not a whole number of records");
        // All headers of the step are read and checked before any tile is touched.
        for (qint64 at = position - size; whole && at >= 0; at -= size) {
            int32_t index = 0;
            int32_t tile = 0;
            whole = readHeader(at, &index, &tile, &reason);
            if (whole)
                step.push_back({at, tile});
            if (index == 0)
                break;
        }
        if (whole)
            applyStep(step, result, trimap, step.back().offset, false);
        else
            stopJournalling(readFailure(reason));
    }
    emit changed();
}

void UndoHandler::redo(kv::Raster &result, kv::Raster &trimap)
{
    const WaitCursor cursor;
    waitForWriter();
    endCurrentStep();
    const qint64 position = writer->position();
    const qint64 end = writer->end();
    if (!writer->hasFailed() && position < end) {
        checkRasters(result, trimap);
        const qint64 size = recordSize(result.bytesPerChannel);
        const qint64 fileSize = journal->size();
        QString reason;
        std::vector<RecordAt> step;
        bool whole = fileSize == end && fileSize % size == 0 && position % size == 0;
        if (!whole)
            reason = tr("the journal is not a whole number of records");
        for (qint64 at = position; whole && at < end; at += size) {
            int32_t index = 0;
            int32_t tile = 0;
            whole = readHeader(at, &index, &tile, &reason);
            if (!whole || (at > position && index == 0))
                break;
            step.push_back({at, tile});
        }
        if (whole)
            applyStep(step, result, trimap, step.back().offset + size, true);
        else
            stopJournalling(readFailure(reason));
    }
    emit changed();
}

void UndoHandler::clear()
{
    dropHistory();
    emit changed();
}

void UndoHandler::dropHistory()
{
    // Results still to come belong to the history being dropped: none may land in the new one.
    currentDeferral.reset();
    for (const std::weak_ptr<ResultDeferral> &handed : deferrals)
        if (const std::shared_ptr<ResultDeferral> deferral = handed.lock())
            deferral->detach();
    deferrals.clear();
    writer->discardQueued();
    std::fill(savedTiles.begin(), savedTiles.end(), false);
    recordBytesPerChannel = 0;
    writer->setPositions(0, 0);
    if (!journal->isOpen())
        return; // never created: journalling stays off, as reported at construction
    if (journal->resize(0) && journal->seek(0)) {
        writer->setFailed(false);
        return;
    }
    stopJournalling(tr("Undo is off: the undo journal %1 could not be emptied (%2). The image is unchanged; undo "
                       "starts again after Reset.")
                        .arg(QDir::toNativeSeparators(journalName), journal->errorString()));
}

void UndoHandler::stopJournalling(const QString &message)
{
    // A journal that failed once cannot be trusted to hold whole steps: it is dropped, so that
    // nothing of it is applied later, and its disk space is given back.
    writer->setFailed(true);
    if (journal->isOpen()) {
        journal->resize(0);
        journal->seek(0);
    }
    writer->setPositions(0, 0);
    recordBytesPerChannel = 0;
    emit journalFailed(message);
}
