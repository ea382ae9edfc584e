// Every text the server writes to its log or onto the wire, in one place, so they can
// be checked against each other byte for byte. Two texts carry Chinese characters and
// are kept as their GBK bytes, which is how they must reach the log.
#pragma once

namespace logtext {

// Logger ids.
inline constexpr char kIdHttp[] = "httpmsg";  // request and response traffic
inline constexpr char kIdMsg[] = "msglog";    // accepting, closing, parsing

// Closing: "ip=<address>没有找到" ("not found").
inline constexpr char kCloseIp[] = "ip=";
inline constexpr char kCloseNotFound[] = "\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD";

// Accept error: "httpaccept消息监听出现问题:error.value=<n>" ("listening ran into a problem").
inline constexpr char kAcceptError[] =
    "httpaccept\xCF\xFB\xCF\xA2\xBC\xE0\xCC\xFD\xB3\xF6\xCF\xD6\xCE\xCA\xCC\xE2:error.value=";

// TLS handshake failed: "handshake erro:error.value=<n> reason=<what OpenSSL says>".
inline constexpr char kHandshakeErro[] = "handshake erro:error.value=";
inline constexpr char kHandshakeReason[] = " reason=";

// Read completion.
inline constexpr char kEndTransferred[] = "end transferredbytes=";
inline constexpr char kErrorCode[] = " errorcode=";
inline constexpr char kTooLong[] = "end http data too long:transferredbytes=";
inline constexpr char kRecvSizeOld[] = " recvsizeold=";
inline constexpr char kRecvErro[] = "end http recv data erro:recvsizenew=";
inline constexpr char kTransferred[] = " transferredbytes=";
inline constexpr char kStrdataNull[] = "end strdata=null";
inline constexpr char kContinueOk[] = "end contine ok";
inline constexpr char kEndErro[] = "end erro";
inline constexpr char kMsgErro[] = "msg erro";

// Completeness: a media type other than the four accepted ones.
inline constexpr char kContentTypeErro[] = "content_type_erro:content_boundary=";

// Response writer: a body too long to be sent.
inline constexpr char kTooLongBody[] = "HttpSocket::post(message is too long, length= ";
inline constexpr char kTooLongBodyEnd[] = ")->";

// Our own: an exception that a handler or a completion let escape.
inline constexpr char kHandlerThrew[] = "handler erro:";
inline constexpr char kIoThreadCaught[] = "io thread erro:";
inline constexpr char kUnknownException[] = "unknown exception";

// Our own: start-up raised the soft descriptor limit,
// "descriptor limit raised:old=<soft before> new=<soft now, the hard limit>".
inline constexpr char kDescriptorLimit[] = "descriptor limit raised:old=";
inline constexpr char kDescriptorLimitNew[] = " new=";

// Our own: a value of "webcnf.ini" that cannot be used, which keeps its default,
// "config erro:<key> <what is wrong>"; a file that exists but does not read as INI,
// "config erro:webcnf.ini <what the reader says>".
inline constexpr char kConfigErro[] = "config erro:";

}  // namespace logtext
