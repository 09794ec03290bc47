#pragma once

#include <optional>

#include "platform/base/Value.h"

// The platform's keyed-archive form (an "NSKeyedArchiver" binary property list) for the one
// kind of root object this system archives: a date, or no object at all.
namespace platform::keyedarchive {

Bytes archiveDate(std::optional<Date> date);

// Outer none: the bytes are not such an archive. Inner none: an archive that holds no object.
std::optional<std::optional<Date>> unarchiveDate(const Bytes& archive);

}  // namespace platform::keyedarchive
