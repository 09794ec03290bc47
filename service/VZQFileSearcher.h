#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/store/RegularFile.h"

// Where a received message lies in the mail client's data folder. A member is set only when its
// thing was found: `emailPath` holds the one path of the full or partial message file,
// `attachmentsPaths` the file addresses ("file://" + path, no escapes) of a partial message's
// attachment files, in listing order. The caller owns it.
struct MessageLocation {
    std::optional<std::vector<std::string>> emailPath;
    std::optional<std::vector<std::string>> attachmentsPaths;

    bool operator==(const MessageLocation&) const = default;
};

// Finds a received message's stored file, and the attachment files kept apart from a partial
// one, from the message's library identifier and mailbox address, the data folder's fixed
// layout and the coded folder name in its persistence file. Reads the disk only; holds no
// state; every operation runs synchronously on the calling thread and never throws.
class VZQFileSearcher {
  public:
    // While one lives on a thread, the searches of that thread find each mailbox's folder (the
    // version folder, then one folder per component of the mailbox address, and the coded
    // folder of the persistence file) once, and resolve the data folder's links once: a batch
    // of messages from one mailbox walks down to it once.
    // Each message's own files are still looked for and resolved on every search. Scopes nest;
    // searches outside one look at the disk each time.
    class Batch {
      public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };

    // The message object's `libraryID` and `dataSource`.`url` are read through key-value
    // access. None when the persistence file gives no coded folder name; a location without
    // `emailPath` when neither message file exists.
    std::optional<MessageLocation> findPathForMessage(
        const platform::Value::ObjectRef& message) const;

    // The file at `path` opened for reading (a regular file, no link at its last component),
    // only when the file opened lies inside the data folder as it resolves now: what a search
    // found is read through this, since a folder on the way may have been swapped for a link
    // in between. A file that lies outside counts as missing, with the search's log line.
    static std::optional<platform::store::RegularFile> openInMailFolder(const std::string& path);

    // The entry of "VersionDirectoryIdentifiers" under "LastUsedVersionDirectoryName" in the
    // data folder's "PersistenceInfo.plist"; none when the file, a key or the entry is missing,
    // unreadable or of the wrong kind.
    std::optional<std::string> findCodedFolderInMailbox() const;

    // "/" and then the id text's characters but the last three, right to left, each followed
    // by "/": "123456" gives "/3/2/1/", "123" gives "/".
    std::string getEmailFolderById(const std::string& idText) const;

    // Every file at any depth below `folder` (folders and ".DS_Store" left out) as a file
    // address without escapes. Listing errors go to the log and the listing goes on.
    std::vector<std::string> findRecursivelyAttachmentsInFolder(const std::string& folder) const;

    // The address of the first file below `folder` whose address contains "/" + name + ".";
    // none when there is none or when `folder` is not a valid address text (a blank in it).
    std::optional<std::string> findRecursivelyFile(const std::string& name,
                                                   const std::string& folder) const;
};
