/*
 * Finds bundle folders from loaded code and resolves resource files inside them. Both lookups go
 * through bundleOfExecutable. It canonicalises a loaded object's path and accepts it only when the
 * parent folder is "MacOS" and the grandparent "Contents". containing asks the dynamic loader
 * which object holds an address. loaded walks the loaded objects and takes the first whose bundle
 * folder has the wanted extension.
 */
#include "platform/ui/Bundle.h"

#include <dlfcn.h>
#include <link.h>

namespace platform::ui {

namespace fs = std::filesystem;

namespace {

// The bundle of an executable at "<bundle>/Contents/MacOS/<executable>"; none elsewhere.
std::optional<Bundle> bundleOfExecutable(const char* file) {
    // dl_iterate_phdr reports the main program with an empty name, so that entry gives none here.
    if (!file || !*file)
        return std::nullopt;
    std::error_code ec;
    // Symlinks and ".." are resolved first, so a library is judged by where it really lives, e.g.
    // "/x/A.mailbundle/Contents/MacOS/lib.so" gives the bundle "/x/A.mailbundle".
    fs::path library = fs::weakly_canonical(file, ec);
    if (ec)
        return std::nullopt;
    fs::path macos = library.parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return Bundle(contents.parent_path());
}

// Holding the extension by reference is sound because this struct lives only for the
// dl_iterate_phdr call inside loaded.
struct LoadedSearch {
    const std::string& extension;
    std::optional<Bundle> found;
};

}  // namespace

std::optional<Bundle> Bundle::containing(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info))
        return std::nullopt;
    return bundleOfExecutable(info.dli_fname);
}

std::optional<Bundle> Bundle::loaded(const std::string& extension) {
    LoadedSearch search{extension, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<LoadedSearch*>(data);
            auto bundle = bundleOfExecutable(info->dlpi_name);
            // path::extension() keeps the leading dot, so the argument must have the ".mailbundle"
            // form.
            if (!bundle || bundle->bundlePath().extension() != s->extension)
                return 0;
            s->found = std::move(bundle);
            // A non-zero return stops dl_iterate_phdr, so the first match in load order wins.
            return 1;
        },
        &search);
    return search.found;
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name,
                                                const std::string& type) const {
    // A resource name is a file name in the resources folder, never a path out of it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    // With name "icon" and type "png" this gives "<Resources>/icon.png"; with an empty type it
    // gives "<Resources>/icon".
    fs::path path = resourcePath() / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    // A directory, a missing file or an error while checking all give none.
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    return path;
}

}  // namespace platform::ui
