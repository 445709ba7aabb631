/*
 * Feeds the controller's result raster and image size to the RasterSource base, and turns each
 * changed() of the controller into a full invalidate().
 */
#include "resultsource.h"

#include "matting/matteprocessor.h"

ResultSource::ResultSource(MatteProcessor *processor, QObject *parent) : RasterSource(parent), m_processor(processor)
{
    connect(m_processor, &MatteProcessor::changed, this, &ResultSource::update);
}

kv::RasterRef ResultSource::raster() const { return m_processor->resultRaster(); }

QSize ResultSource::size() const { return m_processor->imageSize(); }

void ResultSource::update(const QRect & /*rect*/) { invalidate(); }
