/*
 * Turns one media engine record into the snapshot objects the application reads. The numbers are
 * copied straight into the statistics object, while each codec of the record becomes an object of
 * its own, made from the same factory. Later changes to the record therefore do not show in the
 * numbers.
 */
#include "queltocservice/VynStatisticsImpl.h"

namespace DraxelUnified {

namespace {

std::shared_ptr<VynCodecStatistics> codecStatistics(
    const std::shared_ptr<UnifiedFactory>& factory,
    const Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Codec>& codec) {
    // A direction without a codec gives null, not an object with default values.
    if (!codec) {
        return nullptr;
    }
    auto statistics = std::make_shared<VynCodecStatisticsImpl>(factory);
    statistics->setClockRate(codec->getClockRate());
    statistics->setName(codec->getName());
    statistics->setPayloadType(codec->getPayloadType());
    // The type is the codec's own number, kept apart from the payload type set above.
    statistics->setType(codec->getNumber());
    return statistics;
}

}  // namespace

void fillMediaStatistics(std::shared_ptr<UnifiedFactory> factory, VynMediaStatisticsImpl* statistics,
                         const Draxel::media::rtp::SharedPtr<Draxel::media::rtp::MediaStatistics>& record) {
    // Checked before the first setter, so a missing record never leaves a half-filled object.
    if (statistics == nullptr || !record) {
        return;
    }
    // The engine counts percentages in double precision; the objects carry floats.
    statistics->setReceiveBitrate(record->receiveBitrate);
    statistics->setReceiveCumPercentLost(static_cast<float>(record->receiveCumPercentLost));
    statistics->setReceiveJitter(record->receiveJitter);
    statistics->setReceivePacketsLost(record->receivePacketsLost);
    statistics->setReceivePercentLost(static_cast<float>(record->receivePercentLost));
    statistics->setReceivedPackets(record->receivedPackets);
    statistics->setSentPackets(record->sentPackets);
    statistics->setTransmitBitrate(record->transmitBitrate);
    statistics->setTransmitCumPercentLost(static_cast<float>(record->transmitCumPercentLost));
    statistics->setTransmitJitter(record->transmitJitter);
    statistics->setTransmitPacketsLost(record->transmitPacketsLost);
    statistics->setTransmitPacketsReceived(record->transmitPacketsReceived);
    statistics->setTransmitPercentLost(static_cast<float>(record->transmitPercentLost));
    statistics->setTransmitRoundTrip(record->transmitRoundTrip);
    // Set even when the result is null, so filling an object again drops a codec from the earlier
    // fill.
    statistics->setReceiveCodec(codecStatistics(factory, record->receiveCodec));
    statistics->setTransmitCodec(codecStatistics(factory, record->transmitCodec));
}

}  // namespace DraxelUnified
