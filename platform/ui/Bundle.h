#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A bundle folder on disk, as the mail client lays one out: "Contents/Info.plist",
// "Contents/MacOS/<executable>", "Contents/Resources/". Any thread.
namespace platform::ui {

class Bundle {
  public:
    Bundle() = default;
    explicit Bundle(std::filesystem::path path) : path_(std::move(path)) {}

    // The bundle whose executable holds `address` (a function or object of the caller's
    // library): two folders above the library's own. None when it is not inside a bundle.
    static std::optional<Bundle> containing(const void* address);
    // The first bundle folder named "*<extension>" (".mailbundle") whose executable is loaded
    // into the process, for code that lives outside the bundle's own library; none when no
    // such bundle is loaded.
    static std::optional<Bundle> loaded(const std::string& extension);

    const std::filesystem::path& bundlePath() const { return path_; }
    std::filesystem::path resourcePath() const { return path_ / "Contents" / "Resources"; }
    // "<Resources>/<name>.<type>" when that file exists, else none.
    std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                         const std::string& type) const;

  private:
    std::filesystem::path path_;
};

}  // namespace platform::ui
