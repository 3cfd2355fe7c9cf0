#pragma once
// The session descriptions of a guest video call: writes the local one (an
// offer while no description of the peer is held, else the answer to it) and
// reads the peer's into MediaSession records and a RemoteSDP.
//
// Threads: one SDPHandler belongs to its owner (the media facade) and is used
// on one thread at a time; nothing here blocks, opens sockets or starts
// threads.
//
// The peer's text is hostile input: it is read line by line, matched leniently
// and bounded (media descriptions, formats, fmtp parameters and candidates
// beyond the limits below are ignored); numbers are range-checked and a line
// with a number out of range is ignored like any malformed line. Parsing
// never fails a whole description.
//
// Both texts carry SRTP master keys in their crypto lines: log a description
// only through MaskSecretsForLog().

#include <cstdint>
#include <string>
#include <vector>

#include "commonmedia/SDPRecords.h"

class SDPHandler {
public:
    // Limits on what is kept of a peer's description.
    static constexpr std::size_t kMaxMediaSessions = 64;
    static constexpr std::size_t kMaxFormatsPerMedia = 128;
    static constexpr std::size_t kMaxFmtpParamsPerFormat = 64;
    static constexpr std::size_t kMaxCandidatesPerMedia = 256;

    // Session id from the wall-clock millisecond count (modulo 2^32); version 1.
    SDPHandler();
    // The same with a given session id.
    explicit SDPHandler(std::uint32_t sessionId);
    ~SDPHandler();
    SDPHandler(const SDPHandler&) = delete;
    SDPHandler& operator=(const SDPHandler&) = delete;

    // Set by the owner before it asks for a local description.
    bool fUseSRTP = false;                 // offer and answer SRTP
    bool fPresentation = false;            // write presentation video and floor control
    std::int32_t iAnsweredMediaCount = 2;  // remote media from this position on are rejected

    // Copies every field of `local` into the handler's own local record.
    void InitializeLocalSDP(const LocalSDP& local);
    // Sets the default address of the local record only.
    void SetDefaultLocalIPAddr(const std::string& address);

    // The offer while no remote media description is held, else the answer;
    // each description written takes the next session version (the first is
    // 2). Empty, without using a version, when the local record has no
    // default address (offer) or nothing is held of the peer (answer).
    std::string GetLocalSDP();

    // Clears the remote records, then reads `text`: 1 (and a reset `remote`)
    // when the text is empty, else 0 with `remote` filled. Lines end with
    // "\r\n"; text after the last one is ignored.
    int ParseTheSDP(const std::string& text, RemoteSDP& remote);
    // Forgets the peer's media descriptions and session bandwidth, so that
    // the next local description is an offer.
    void ClearRemoteMediaSession();
    // Copies one BFCP application description into `remote`.
    void GetBfcpData(RemoteSDP& remote, const MediaSession* media) const;
    // Decodes exactly the first 40 characters of `text` (standard Base64, no
    // padding) into 16 key and 14 salt bytes; false, with both left alone,
    // for anything else.
    [[nodiscard]] static bool ExtractSRTPKey(const std::string& text, SRTPKeyBytes& key, SRTPSaltBytes& salt);

    // Whether SRTP is written for SRTP line 0..2: SRTP on and either no
    // description of the peer or the peer secure on that line.
    bool UseSecureParms(int line) const;
    // Whether some remote description with a crypto suite is audio (line 0),
    // any video (line 1) or presentation video (line 2).
    bool IsRemoteSecure(int line) const;
    // Offer: every enabled audio codec; answer: the one codec matched in the
    // peer's audio descriptions, PAYLOAD_NONE when none matches.
    std::int32_t GetAudioPayload() const;
    // G.722.1 enabled, encoding exactly "G7221/16000" and an fmtp parameter
    // beginning with "bitrate=32000".
    bool IsG7221Negotiated(const RtpMap* map) const;

    const std::vector<MediaSession>& GetRemoteSessions() const { return remoteSessions; }
    bool HasRemoteSessions() const { return !remoteSessions.empty(); }
    const LocalSDP& GetLocalRecord() const { return localSdp; }
    std::uint32_t GetSessionId() const { return uSessionId; }
    std::int32_t GetSessionVersion() const { return iSessionVersion; }

    // `sdp` with the key text of every "inline:" (up to the next "|" or
    // white space) replaced by "<masked, N characters>"; everything else is
    // left as it is.
    static std::string MaskSecretsForLog(const std::string& sdp);

private:
    std::string GetOffer();
    std::string GetAnswer();
    void WritePreamble(std::string& out);
    void WriteAudio(std::string& out, bool answer) const;
    void WriteVideo(std::string& out, const VideoParms& video, bool answer) const;
    void WriteApplication(std::string& out, bool answer) const;
    void WriteRejectedMedia(std::string& out) const;
    void AddRTPMap(std::string& out, PayloadType codec) const;
    void WriteH264Fmtp(std::string& out, const VideoParms& video, bool mode1) const;
    void WriteCrypto(std::string& out, int line, bool answer) const;
    void WriteDirection(std::string& out, std::int32_t mediaType, std::int32_t videoType, bool answer) const;
    void WriteRtcp(std::string& out, std::int32_t port) const;
    std::string PayloadNumber(PayloadType codec) const;
    bool AudioEnabled(std::int32_t codec) const;

    void ProcessLine(const std::string& line);
    void ProcessConnect(const std::string& line);
    void ProcessMedia(const std::string& line);
    void ProcessRTPMap(const std::string& line);
    void ProcessFMTP(const std::string& line);
    static void SaveFmtpParmsToRtpMap(RtpMap& map, const std::string& params);
    void ProcessCrypto(const std::string& line);
    void ProcessICEFragPwd(const std::string& line);
    void ProcessICECandidate(const std::string& line);
    void ProcessContent(const std::string& line);
    void ProcessBandwidth(const std::string& line);
    void ProcessBfcpFloorCtrl(const std::string& line);
    void ProcessBfcpConfid(const std::string& line);
    void ProcessBfcpUserid(const std::string& line);
    void ProcessBfcpFloorid(const std::string& line);
    void ProcessRtcpFbAttribute(const std::string& line);
    void ProcessDirectionalAttribute(const std::string& line);
    MediaSession* CurrentMedia();
    RtpMap* FindRtpMap(const std::string& payload);

    void GetRTPData(RemoteSDP& remote) const;
    void GetVideoRTPData(RemoteSDP& remote, VideoParms& video, const MediaSession& media, int line) const;
    void GetAudioRTPData(RemoteSDP& remote, const MediaSession& media, bool sessionBandwidth) const;
    static void LoadH264Parms(VideoParms& video, const RtpMap& map);
    const std::string& AddressOf(const MediaSession& media) const;

    LocalSDP localSdp;
    std::vector<MediaSession> remoteSessions;
    std::string strSessionConnectAddr;
    std::string strSessionBandwidthAS;
    std::uint32_t uSessionId = 0;
    std::int32_t iSessionVersion = 1;
    // While parsing: the current media description (one beyond
    // kMaxMediaSessions, or one whose m-line is not read) is being skipped
    // together with its attributes.
    bool fSkippingMedia = false;
};

// Writes into `text` the standard Base64 (no line breaks, 40 characters) of
// the 16 key bytes followed by the 14 salt bytes.
void GetSRTPKey(std::string& text, const unsigned char* key, const unsigned char* salt);
