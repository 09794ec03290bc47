/*
 * Defines the plain trace overload, which drops every array it gets.
 */
#include "service/VZQLogger.h"

void VZQLogger::logArrayOfStrings(const std::vector<std::string>&) {}
