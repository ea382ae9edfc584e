// The socket options and queries that Asio does not wrap, made on the native handle;
// sources per platform (posix/, win32/), the POSIX queries in posix/closeprobe.cpp.
#pragma once

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

using nativesocket = boost::asio::ip::tcp::socket::native_handle_type;

// TCP keep-alive: probes after 3 s idle, one a second, three of them.
inline constexpr int kKeepAlive = 1;
inline constexpr int kKeepIdle = 3;
inline constexpr int kKeepInterval = 1;
inline constexpr int kKeepCount = 3;

// Keep-alive with its timing. False when keep-alive itself fails; the results of the
// timing options are not examined: a socket without keep-alive timing still serves.
// Linger is not set here: an abortive close switches it on just before it closes
// (tag_scoketbuf::reset), so the far more common graceful close needs no call to
// switch it off again.
bool applysocketoptions(nativesocket handle);

// True when the peer has acknowledged every byte written to the socket; false when
// bytes are still unacknowledged or the platform cannot tell.
bool sendqueueempty(nativesocket handle);

#ifndef _WIN32
// True when a close loses nothing: the peer has acknowledged every byte written to the
// socket, and `received`, every byte read from it, is all it has sent. One query on
// Linux (TCP_INFO), where a peer's FIN counts as one byte more, so a half-closed peer
// is taken for one with bytes unread; the send and receive queues' sizes elsewhere.
bool quickcloseok(nativesocket handle, std::uint64_t received);
// The abortive close, as the record's reset closes an Asio socket: a zero linger, a
// shutdown of both directions and the close, so the peer gets a reset and whatever is
// still queued is dropped.
void closeabortively(nativesocket handle);
#endif
