/*
 * Reads a bundle's Info.plist, checks the two entries it needs, opens the library they name and
 * looks up its principal class, stopping at the first failing step with its reason in `error`.
 * textEntry reads plist entries, isPlainFileName guards the executable's path, and fail turns a
 * reason into the empty result.
 */
#include "host/BundleLoader.h"

#include <dlfcn.h>

#include "platform/runtime/Runtime.h"
#include "platform/store/Plist.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

namespace {

// A missing key, a value that is not text and an empty string are all treated alike, so callers
// see either a usable name or none.
std::optional<std::string> textEntry(const Value::Table& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end() || !it->second.text() || it->second.text()->empty())
        return std::nullopt;
    return *it->second.text();
}

// A bundle names its files, it does not point outside itself.
bool isPlainFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

// The reason is written only when the caller asked for one; the result is always empty, so `return
// fail(...)` ends load at once.
std::optional<BundleLoader::Bundle> fail(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<BundleLoader::Bundle> BundleLoader::load(const std::filesystem::path& bundlePath,
                                                       std::string* error) {
    const auto contents = bundlePath / "Contents";
    auto info = platform::plist::readDictionary(contents / "Info.plist");
    if (!info)
        return fail(error, "no information property list in " + bundlePath.string());
    auto executable = textEntry(*info, "CFBundleExecutable");
    auto principal = textEntry(*info, "NSPrincipalClass");
    // Checked before anything is opened: a name such as "../x" or "a/b" would make the executable
    // path below leave Contents/MacOS.
    if (!executable || !isPlainFileName(*executable))
        return fail(error, "CFBundleExecutable missing or not a file name");
    if (!principal)
        return fail(error, "NSPrincipalClass missing");

    Bundle bundle;
    bundle.path = bundlePath;
    // An absent identifier is not an error; it becomes the empty string.
    bundle.identifier = textEntry(*info, "CFBundleIdentifier").value_or("");
    bundle.executable = contents / "MacOS" / *executable;

    // Never closed: the runtime keeps the library's classes and implementations.
    void* handle = dlopen(bundle.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return fail(error, "cannot load " + bundle.executable.string() + ": " +
                               (reason ? reason : "unknown reason"));
    }
    bundle.principalClass = rt::NSClassFromString(*principal);
    if (!bundle.principalClass)
        return fail(error, "principal class " + *principal + " is not in the runtime");
    rt::msgSend(bundle.principalClass, "class");
    return bundle;
}

}  // namespace host
