// The graceful end of a connection whose response has been written.
//
// Closing a socket with a zero linger, or with request bytes still unread, makes the
// kernel drop what is still queued for sending and reset the connection, so a slow
// reader would lose the tail of its response. The closer instead shuts down the
// sending side, reads and discards until the client closes or two seconds pass, and
// only then closes, with linger off so that nothing queued is dropped.
#pragma once

#include <boost/asio/ip/tcp.hpp>

void lingeringclose(boost::asio::ip::tcp::socket socket);
