/*
 * Builds a shared error labelled CommonMedia for a numeric code, and keeps an unlisted code
 * unchanged beside the fallback text.
 */
#include "commonmedia/ICommonMedia.h"

std::shared_ptr<draxel::Error> createCommonMediaError(int type) {
    switch (type) {
        case CommonMediaInvalidDeviceType:
            return std::make_shared<draxel::Error>("CommonMedia", type, "Invalid device type");
        case CommonMediaNotConnected:
            return std::make_shared<draxel::Error>("CommonMedia", type, "Not Connected");
        default:
            return std::make_shared<draxel::Error>("CommonMedia", type, "Unknown error");
    }
}
