#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/Types.h"

namespace host {

// Loads a plug-in bundle as the mail client does: reads "Contents/Info.plist", loads the
// library named by CFBundleExecutable from "Contents/MacOS/" (which registers its classes with
// the runtime as it loads), finds the class named by NSPrincipalClass and sends it its first
// message, so the runtime runs its initialiser. Libraries stay loaded for the life of the
// process; loading a bundle again finds the library already there. Main thread.
class BundleLoader {
  public:
    struct Bundle {
        std::filesystem::path path;
        std::string identifier;  // CFBundleIdentifier, may be empty
        std::filesystem::path executable;
        platform::runtime::ClassRef principalClass;
    };

    // None when a step fails; `error` then says which.
    static std::optional<Bundle> load(const std::filesystem::path& bundlePath,
                                      std::string* error = nullptr);
};

}  // namespace host
