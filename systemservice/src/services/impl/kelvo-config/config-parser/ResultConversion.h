#pragma once
// The XML parser's result as the result of one of the three small parsers:
// SUCCESS and XML_DATA_NOT_SET keep their value, everything else becomes
// PARSING_FAILURE.

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

template <typename ResultType>
typename ResultType::Result convertXmlParserResult(XmlParserResult::Result result) {
    typename ResultType::Result converted = ResultType::PARSING_FAILURE;
    if (result == XmlParserResult::SUCCESS) {
        converted = ResultType::SUCCESS;
    } else if (result == XmlParserResult::XML_DATA_NOT_SET) {
        converted = ResultType::XML_DATA_NOT_SET;
    }
    DLOG_DEBUG(draxellogger::getLogger("draxel.config"),
               "result = [" << converted << "] XmlParser return code = [" << result << "]");
    return converted;
}

// Overwrites the values of a name-value list with zeros.
inline void zeroValues(NameValueList& pairs) {
    for (auto& pair : pairs) draxel::SecureStringUtils::DraxelZeroString(pair.second);
}

}  // namespace kelvo90
}  // namespace draxel
