#pragma once

#include <memory>

#include "host/Journal.h"
#include "platform/runtime/Types.h"

namespace host {

// The mail client's bundle base class "MVMailBundle": a plug-in's principal class derives from
// it and sends itself the class method `registerBundle`, which the journal records.
class MVMailBundle {
  public:
    static platform::runtime::ClassRef define(const std::shared_ptr<Journal>& journal);
};

}  // namespace host
