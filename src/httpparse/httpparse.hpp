// The whole request-text parser: one include for its users.
#pragma once

#include "framing.hpp"
#include "httpmessage.hpp"
#include "multipart.hpp"
#include "urldecode.hpp"
