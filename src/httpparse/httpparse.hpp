// The whole request-text parser: one include for its users.
#pragma once

#include "httpparse/framing.hpp"
#include "httpparse/httpmessage.hpp"
#include "httpparse/multipart.hpp"
#include "httpparse/urldecode.hpp"
