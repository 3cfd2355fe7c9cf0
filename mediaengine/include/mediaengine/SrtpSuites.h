#pragma once
// The SRTP crypto suites, numbered as the session descriptions write and read
// them: one table for the SDP layer (crypto lines) and the engine (the keys
// a session is given). Included by commonmedia/SDPRecords.h, which names them.

#include <cstdint>

// SRTP crypto suites of a crypto line; SRTP_SUITE_NONE means no SRTP.
enum SRTPSuite : std::int32_t {
    SRTP_SUITE_NONE = 0,
    SRTP_AES_CM_128_HMAC_SHA1_32 = 1,
    SRTP_AES_CM_128_HMAC_SHA1_80 = 2,
    SRTP_AES_CM_256_HMAC_SHA1_80 = 3,
    SRTP_AEAD_AES_128_GCM = 4,
    SRTP_AEAD_AES_256_GCM = 5,
};
