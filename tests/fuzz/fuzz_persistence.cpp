// The locator's reading of the data folder's persistence file, from any bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/store/Settings.h"
#include "service/VZQFileSearcher.h"

namespace {

// A home of its own with an empty data folder, made once per process.
std::filesystem::path persistenceFile() {
    static const std::filesystem::path file = [] {
        std::string home = (std::filesystem::temp_directory_path() / "qv-fuzz-XXXXXX").string();
        if (!mkdtemp(home.data()))
            __builtin_trap();
        const std::filesystem::path mail = std::filesystem::path(home) / "Library" / "Mail";
        std::filesystem::create_directories(mail);
        platform::settings::overrideForTesting("home", home);
        return mail / "PersistenceInfo.plist";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = persistenceFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)VZQFileSearcher().findCodedFolderInMailbox();
    return 0;
}
