#include "service/VZQFileSearcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/log/Log.h"
#include "platform/runtime/Object.h"
#include "platform/store/Plist.h"
#include "platform/store/RegularFile.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "service/ServiceSettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersionFolders[] = {"V6/", "V5/", "V4/", "V3/"};
constexpr const char* kFallbackVersionFolder = "V2/";

// "~/Library/Mail/", expanded.
std::string mailFolderText() {
    std::string text = quorvane::settings::mailFolder().string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

// A file or a folder (or a link to one) at `path`; the kind is not looked at. A trailing "/"
// would make a file fail the test, so it is not part of it. A NUL byte would cut the path short
// in the system call and test some other path, so such a path names nothing.
bool existsAnything(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::error_code ec;
    return fs::exists(fs::path(std::string(path)), ec);
}

// Every occurrence of `what` taken out in one pass from left to right, as a text replacement
// does (the pieces left around a match are not searched again).
std::string removeAll(std::string_view text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        std::size_t hit = text.find(what, start);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(start, hit - start));
        start = hit + what.size();
    }
    out.append(text.substr(start));
    return out;
}

std::vector<std::string> splitAtSlashes(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos)
            break;
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A component that steps out of the folder it is joined to ("." and ".."), or holds a NUL, can
// name no mailbox folder: the mail client names its folders after mailboxes. Joining it would
// let an odd mailbox address move the search (and the file sent on for parsing) elsewhere.
bool namesNoMailboxFolder(const std::string& component) {
    return component == "." || component == ".." || component.find('\0') != std::string::npos;
}

// The text address of the mailbox that holds `message`: `dataSource`, then its `url`, as a text
// or as an address object's "absoluteString". Empty when the chain breaks off.
std::string mailboxAddress(const platform::Value::ObjectRef& message) {
    if (!message)
        return {};
    platform::Value source = message->valueForKey("dataSource");
    platform::Value::ObjectRef sourceObject = source.object();
    if (!sourceObject)
        return {};
    platform::Value url = sourceObject->valueForKey("url");
    if (const std::string* text = url.text())
        return *text;
    if (platform::Value::ObjectRef address = url.object()) {
        platform::Value absolute = address->valueForKey("absoluteString");
        if (const std::string* text = absolute.text())
            return *text;
    }
    return {};
}

// The decimal text of the message's `libraryID`; a missing one reads as 0, as a message to
// nothing answers 0.
std::string idTextOf(const platform::Value::ObjectRef& message) {
    std::int64_t libraryID = 0;
    if (message)
        message->valueForKey("libraryID").integerValue(libraryID);
    return std::to_string(libraryID);
}

std::string listingErrorText(const fs::path& path, const std::error_code& ec) {
    return "The folder \"" + path.string() + "\" could not be listed: " + ec.message();
}

std::string flagErrorText(const fs::path& path, const std::error_code& ec) {
    return "The kind of \"" + path.string() + "\" could not be read: " + ec.message();
}

enum class Kind { Folder, Link, File };

// One entry of a listing, with its kind as the listing gave it (DT_UNKNOWN where the file
// system gives none).
struct Listed {
    fs::path path;
    unsigned char type = DT_UNKNOWN;
    bool operator<(const Listed& other) const { return path < other.path; }
};

// A folder's entries in name order; a folder that cannot be listed (or read to its end) goes to
// the log with what was read of it. The system's listing itself: the C library's looks at the
// folder once more to size its buffer, and std::filesystem's iterator asks for more still.
std::vector<Listed> listFolder(const fs::path& folder) {
    std::vector<Listed> entries;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        platform::log::write(
            listingErrorText(folder, std::error_code(errno, std::generic_category())));
        return entries;
    }
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            platform::log::write(
                listingErrorText(folder, std::error_code(errno, std::generic_category())));
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            entries.push_back(Listed{folder / name, entry->d_type});
        }
    }
    ::close(fd);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Lists everything below `root` at every depth, parents before their contents and each folder's
// entries in name order (the order the mail client's own file system lists them in). Hidden
// entries are included; links are reported as what they are and not followed, so a link cannot
// make the walk loop. The walk keeps its own stack: a deep tree cannot exhaust the thread's.
// `visit(path, kind)` gets every entry whose kind could be read; errors go to the log and the
// walk goes on with the next entry.
template <class Visit>
void walk(const fs::path& root, Visit&& visit) {
    struct Level {
        std::vector<Listed> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack(1);
    stack.back().entries = listFolder(root);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Listed entry = std::move(level.entries[level.next++]);
        // The kind comes with the listing where the file system gives it; a link is a link.
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::lstat(entry.path.c_str(), &info) != 0) {
                platform::log::write(
                    flagErrorText(entry.path, std::error_code(errno, std::generic_category())));
                continue;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        const Kind kind = type == DT_DIR ? Kind::Folder : type == DT_LNK ? Kind::Link : Kind::File;
        if (!visit(entry.path, kind))
            return;
        if (kind == Kind::Folder)
            stack.push_back(Level{listFolder(entry.path), 0});
    }
}

// The folder to list; a relative one is taken from the current folder, as an address would be.
fs::path folderPath(const std::string& folder) {
    fs::path path(folder);
    std::error_code ec;
    if (path.is_relative()) {
        fs::path absolute = fs::absolute(path, ec);
        if (!ec)
            path = absolute;
    }
    return path;
}

// Every file (or link) at any depth below `folder` but ".DS_Store", with its kind.
template <class Visit>
void walkAttachments(const std::string& folder, Visit&& visit) {
    if (folder.find('\0') != std::string::npos)
        return;
    walk(folderPath(folder), [&](const fs::path& entry, Kind kind) {
        if (kind != Kind::Folder && entry.filename() != ".DS_Store")
            visit(entry, kind);
        return true;
    });
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAddressCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// The path part of `text` read as an address, with its escapes decoded; none when the text is
// no valid address (a blank, a letter outside ASCII, a "%" without two hexadecimal digits, a
// second "#").
std::optional<std::string> addressPath(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    bool fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return std::nullopt;
            i += 2;
            continue;
        }
        if (c == '#') {
            if (fragment)
                return std::nullopt;
            fragment = true;
        }
        if (!isAddressCharacter(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    std::string path = platform::text::percentDecode(text.substr(0, text.find_first_of("?#")));
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// "file://" and the path, escaped where an address cannot hold the byte as it is.
std::string fileAddressText(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size());
    for (unsigned char c : path) {
        if (isAddressCharacter(c) && c != '?' && c != '#' && c != '[' && c != ']') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// What this thread's batch has found: the mailbox folders by data folder and mailbox address,
// the data folders as they resolved, and the coded folder by data folder.
struct BatchFinds {
    std::map<std::string, std::string> mailboxes;
    std::map<std::string, std::optional<fs::path>> resolvedRoots;
    std::map<std::string, std::optional<std::string>> codedFolders;
};
thread_local std::unique_ptr<BatchFinds> t_batch;
thread_local int t_batchDepth = 0;

// `find()` once per batch for `key` in the batch's `member` table; every time outside a batch.
template <class Found, class Find>
Found foundInBatch(std::map<std::string, Found> BatchFinds::*member, const std::string& key,
                   Find find) {
    if (!t_batch)
        return find();
    auto& table = (*t_batch).*member;
    auto found = table.find(key);
    if (found == table.end())
        found = table.emplace(key, find()).first;
    return found->second;
}

// The data folder with its links resolved, once per batch.
std::optional<fs::path> resolvedMailFolder() {
    const fs::path root = quorvane::settings::mailFolder();
    return foundInBatch(&BatchFinds::resolvedRoots, root.string(),
                        [&] { return platform::store::resolvedPath(root); });
}

void reportLeadingOut(const std::string& path) {
    platform::log::write("The path \"" + path +
                         "\" leads out of the mail folder: it is taken as missing");
}

// What filing reads must lie in the mail folder as it resolves (users move the folder and leave
// a link in its place): a linked folder on the way that leads elsewhere would have outside
// files parsed and uploaded, so such a path counts as missing, with one log line.
bool insideMailFolder(const std::string& path) {
    const auto resolvedRoot = resolvedMailFolder();
    if (resolvedRoot && platform::store::liesWithinResolved(path, *resolvedRoot))
        return true;
    reportLeadingOut(path);
    return false;
}

// A coded folder name must be one folder name: anything else would lead out of the mailbox.
bool isSingleFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// The mailbox folder of `components` below the data folder `mail`: the first version folder
// that exists (V2 when none does), then per component the folder of its name, or of its name
// with ".mbox", where one exists.
std::string findMailboxFolder(const std::string& mail, const std::vector<std::string>& components) {
    std::string base = mail + kFallbackVersionFolder;
    for (const char* version : kVersionFolders) {
        std::string candidate = mail + version;
        if (existsAnything(candidate)) {
            base = std::move(candidate);
            break;
        }
    }
    std::string mailbox = base;
    for (const std::string& component : components) {
        if (namesNoMailboxFolder(component))
            continue;
        std::string plain = mailbox + "/" + component;
        if (existsAnything(plain)) {
            mailbox = std::move(plain);
            continue;
        }
        std::string packaged = plain + ".mbox";
        if (existsAnything(packaged))
            mailbox = packaged + "/";
    }
    return mailbox;
}

}  // namespace

std::optional<MessageLocation> VZQFileSearcher::findPathForMessage(
    const platform::Value::ObjectRef& message) const {
    const platform::settings::Snapshot settings;  // one look at the settings for the search
    const std::string idText = idTextOf(message);
    const std::string fullName = idText + ".emlx";
    const std::string partialName = idText + ".partial.emlx";

    std::string address = removeAll(mailboxAddress(message), "imap://");
    std::string decoded = platform::text::percentDecode(address);
    // Escapes that stand for no text (bytes that are not UTF-8) are left as written.
    if (platform::text::isValidUtf8(decoded))
        address = std::move(decoded);
    const std::string mail = mailFolderText();
    // A NUL cannot stand in a path, so it keeps the two parts of the key apart.
    const std::string mailbox = foundInBatch(&BatchFinds::mailboxes, mail + '\0' + address, [&] {
        return findMailboxFolder(mail, splitAtSlashes(address));
    });
    const std::optional<std::string> coded =
        foundInBatch(&BatchFinds::codedFolders, mail, [&] { return findCodedFolderInMailbox(); });
    if (!coded) {
        platform::log::write("cant parse plist");
        return std::nullopt;
    }

    const std::string dataFolder =
        mailbox + "/" + *coded + "/" + "Data" + getEmailFolderById(idText);
    const std::string fullPath = dataFolder + "Messages/" + fullName;
    if (existsAnything(fullPath) && insideMailFolder(fullPath))
        return MessageLocation{std::vector<std::string>{fullPath}, {}};

    const std::string partialPath = dataFolder + "Messages/" + partialName;
    if (existsAnything(partialPath) && insideMailFolder(partialPath)) {
        MessageLocation location{std::vector<std::string>{partialPath}, {}};
        const std::string attachmentsFolder = dataFolder + "Attachments/" + idText + "/";
        std::vector<std::string> attachments;
        if (!existsAnything(attachmentsFolder) || insideMailFolder(attachmentsFolder)) {
            // The walk does not follow links: below a folder that lies inside, only a link can
            // lead out.
            walkAttachments(attachmentsFolder, [&](const fs::path& file, Kind kind) {
                if (kind == Kind::File || insideMailFolder(file.string()))
                    attachments.push_back("file://" + file.string());
            });
        }
        if (!attachments.empty())
            location.attachmentsPaths = std::move(attachments);
        return location;
    }

    const std::string codedFolder = mailbox + "/" + *coded + "/";
    std::optional<std::string> found;
    if (!existsAnything(codedFolder) || insideMailFolder(codedFolder))
        found = findRecursivelyFile(idText, codedFolder);
    platform::log::write("\n" + found.value_or("(null)"));
    return MessageLocation{};
}

VZQFileSearcher::Batch::Batch() {
    if (t_batchDepth++ == 0)
        t_batch = std::make_unique<BatchFinds>();
}

VZQFileSearcher::Batch::~Batch() {
    if (--t_batchDepth == 0)
        t_batch.reset();
}

std::optional<platform::store::RegularFile> VZQFileSearcher::openInMailFolder(
    const std::string& path) {
    const auto resolvedRoot = resolvedMailFolder();
    // Without a data folder there is nothing in it; a NUL would cut the path short.
    if (!resolvedRoot || path.find('\0') != std::string::npos)
        return std::nullopt;
    platform::store::FileWithin within =
        platform::store::RegularFile::openWithin(path, *resolvedRoot);
    if (within.outside)
        reportLeadingOut(path);
    return std::move(within.file);
}

std::optional<std::string> VZQFileSearcher::findCodedFolderInMailbox() const {
    std::optional<platform::Value::Table> root = platform::plist::readDictionaryCached(
        fs::path(mailFolderText() + "/PersistenceInfo.plist"));
    if (!root)
        return std::nullopt;
    auto last = root->find("LastUsedVersionDirectoryName");
    auto identifiers = root->find("VersionDirectoryIdentifiers");
    if (last == root->end() || identifiers == root->end())
        return std::nullopt;
    const std::string* version = last->second.text();
    const platform::Value::Table* table = identifiers->second.table();
    if (!version || !table)
        return std::nullopt;
    auto entry = table->find(*version);
    if (entry == table->end())
        return std::nullopt;
    const std::string* coded = entry->second.text();
    if (!coded || !isSingleFolderName(*coded))
        return std::nullopt;
    return *coded;
}

std::string VZQFileSearcher::getEmailFolderById(const std::string& idText) const {
    // Characters, not bytes: a sequence of UTF-8 stays whole.
    std::vector<std::string_view> characters;
    for (std::size_t i = 0; i < idText.size();) {
        const auto lead = static_cast<unsigned char>(idText[i]);
        std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, idText.size() - i);
        characters.push_back(std::string_view(idText).substr(i, length));
        i += length;
    }
    std::string folder = "/";
    for (std::size_t n = characters.size(); n > 3; --n) {
        folder.append(characters[n - 4]);
        folder.push_back('/');
    }
    return folder;
}

std::vector<std::string> VZQFileSearcher::findRecursivelyAttachmentsInFolder(
    const std::string& folder) const {
    std::vector<std::string> files;
    walkAttachments(
        folder, [&](const fs::path& file, Kind) { files.push_back("file://" + file.string()); });
    return files;
}

std::optional<std::string> VZQFileSearcher::findRecursivelyFile(const std::string& name,
                                                                const std::string& folder) const {
    std::optional<std::string> path = addressPath(folder);
    if (!path)
        return std::nullopt;
    const std::string needle = "/" + name + ".";
    std::optional<std::string> found;
    walk(folderPath(*path), [&](const fs::path& entry, Kind kind) {
        if (kind == Kind::Folder)
            return true;
        std::string address = fileAddressText(entry.string());
        if (address.find(needle) == std::string::npos)
            return true;
        found = std::move(address);
        return false;
    });
    return found;
}
