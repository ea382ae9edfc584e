// The graceful end of a connection whose response has been written.
//
// Closing a socket with a zero linger, or with request bytes still unread, makes the
// kernel drop what is still queued for sending and reset the connection, so a slow
// reader would lose the tail of its response. The closer instead shuts down the
// sending side, reads and discards until the client closes or two seconds pass, and
// only then closes; linger is off on a served socket, so nothing queued is dropped. A
// connection whose response the client has already acknowledged in full, with nothing
// sent to us still unread, has nothing left to lose and is closed at once.
//
// A TLS connection first sends its closure alert, so that the client sees a clean
// end of the session rather than a truncated one; the alert and the peer's answer are
// given a short time of their own, after which the socket is closed as above anyway.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/shared_ptr.hpp>

void lingeringclose(boost::asio::ip::tcp::socket socket);
void tlsclose(boost::shared_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> stream);
