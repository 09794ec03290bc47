#include "platform/ui/Bundle.h"

#include <dlfcn.h>

namespace platform::ui {

namespace fs = std::filesystem;

std::optional<Bundle> Bundle::containing(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return std::nullopt;
    std::error_code ec;
    fs::path library = fs::weakly_canonical(info.dli_fname, ec);
    if (ec)
        return std::nullopt;
    // <bundle>/Contents/MacOS/<executable>
    fs::path macos = library.parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return Bundle(contents.parent_path());
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name,
                                                const std::string& type) const {
    // A resource name is a file name in the resources folder, never a path out of it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    fs::path path = resourcePath() / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    return path;
}

}  // namespace platform::ui
