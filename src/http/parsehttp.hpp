// Turns a complete request into the parameter map a handler receives.
#pragma once

#include <map>
#include <string>

#include "httpparse/httpmessage.hpp"
#include "http/trustedproxies.hpp"

using ParamMap = std::map<std::string, std::string>;

// A whole request text: its head is read, a complete chunked body decoded, then parsed
// as below. `chunked` is not used: the head says how the body is framed.
void parsehttpmsg(std::string request, bool chunked, ParamMap* params, const TrustedProxies& trusted);

// A head already read (its chunked body, if any, already decoded): "path_key", the
// forwarded-address rules, then the fields the body's media type or the query give.
// `params` holds "ipaddress" from the connection, if the peer could be read; only the
// peers in `trusted` have their "cf-connecting-ip" believed. A JSON or text body of
// unstated length throws std::length_error.
void parsehttpmsg(const httpparse::HttpMessage& tmsgdata, ParamMap* params, const TrustedProxies& trusted);

// The field parsers: each stores what its text holds, and never "ipaddress".
void parsemultipart(const httpparse::HttpMessage* message, ParamMap* params);
void parseformbody(const httpparse::HttpMessage* message, ParamMap* params);
void parsequery(const httpparse::HttpMessage* message, ParamMap* params);

// The "cf-connecting-ip" field when it holds an address literal; empty otherwise.
void getcfconnectingip(const httpparse::HttpMessage& message, std::string& out);
