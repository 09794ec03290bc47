// Until the filing lands: the filing operations answer that nothing was filed.
#include "service/VZQApiManager.h"

// No argument is read and false comes back at once, so a caller sees the filing as not done.
bool VZQApiManager::sendMessages(const std::vector<platform::Value::ObjectRef>&,
                                 const std::vector<std::int64_t>&, std::int64_t) {
    return false;
}

// Like sendMessages, nothing is posted or uploaded and every argument is ignored; the answer is
// always false.
bool VZQApiManager::sendOutgoingMessageParsed(std::int64_t, std::int64_t,
                                              const std::vector<platform::Value::ObjectRef>&,
                                              const std::string&, const std::optional<std::string>&,
                                              const std::string&, const std::vector<std::string>&) {
    return false;
}
