// What the emulator was sent, for a process that runs it on its own (the demo): one route that
// is no part of the service, GET /emulator/received, answering
//   {"communications": [...], "documents": [...], "folders": [...]}
// with the records as kept (documents with their byte count and whether they are marked fully
// uploaded). Only on the emulator's loopback port; needs no token.

#include "tests/support/Emulator.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/DocumentsModule.h"
#include "tests/support/emulator/FoldersModule.h"

namespace qv::test {

namespace {

Reply received(const RecordedRequest&, Emulator& emulator) {
    nlohmann::json documents = nlohmann::json::array();
    for (const auto& d : documents::all(emulator))
        documents.push_back({{"id", d.id},
                             {"name", d.name},
                             {"folder_id", d.folderId},
                             {"fully_uploaded", d.fullyUploaded},
                             {"bytes", d.bytes ? nlohmann::json(d.bytes->size()) : nullptr}});
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& f : folders::all(emulator))
        folders.push_back({{"id", f.id}, {"name", f.name}, {"matter_id", f.matterID}});
    return Reply::json({{"communications", communications::all(emulator)},
                        {"documents", std::move(documents)},
                        {"folders", std::move(folders)}});
}

[[maybe_unused]] const bool registered = Emulator::registerModule(
    "Inspection",
    [](Emulator& emulator) { emulator.route("GET", "/emulator/received", received); });

}  // namespace

}  // namespace qv::test
