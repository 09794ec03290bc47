#pragma once

#include <string>

#include "platform/base/Error.h"

// The one translation of libcurl's result codes into transport errors (kTransportErrorDomain,
// a TransportCode and a text for people). Internal to platform/net.
namespace platform::net {

// `curlCode` is a CURLcode other than CURLE_OK; `detail` is curl's own message for the
// transfer (may be empty), used only where no code of ours fits.
Error transportError(int curlCode, const std::string& detail);

}  // namespace platform::net
