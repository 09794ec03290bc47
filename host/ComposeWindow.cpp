/*
 * Models the mail client's compose objects in the runtime: define creates the back end, addressee,
 * content and attachment classes plus either or both editor classes, whose send, appendMessages
 * and createEditor calls go to the journal. fill and write turn plain fields into addressee,
 * content and attachment objects stored on a back end; read and attachmentNames get them back by
 * sending the getters defined here. define must run before any make, since make finds classes by
 * name, and a second define in one process throws because the names are then taken.
 */
#include "host/ComposeWindow.h"

#include <initializer_list>

#include "host/ClassBuilder.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

namespace {

// Instances come only from classes already defined in the runtime, found by name.
rt::ObjectRef make(const char* className) {
    return rt::createInstance(rt::NSClassFromString(className));
}

// Walks attachment, data source, file wrapper, contents; when dataBytes finds no bytes there (as
// for the NotData and Missing cases of makeAttachment) the answer is nil.
Value dataAtEndOfChain(const rt::ObjectRef& attachment) {
    auto bytes = rt::dataBytes(attachment->valueForKeyPath("_dataSource._fileWrapper._contents"));
    return bytes ? Value(std::move(*bytes)) : Value();
}

void defineComposeClass(const std::string& name, const std::shared_ptr<Journal>& journal) {
    ClassBuilder(name, "NSObject", journal)
        .recorded("send:", "v24@0:8@16", [](auto&, auto&, auto&) { return Value(); })
        .recorded("appendMessages:", "c24@0:8@16",
                  [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                      // Appends to the list held so far: a list argument adds each element, a
                      // single non-nil value adds itself, nil adds nothing. The answer is the new
                      // count, e.g. two held plus a list of three gives 5.
                      Value held = self->storedValue("_messages");
                      Value::List messages = held.list() ? *held.list() : Value::List{};
                      if (const Value::List* added = argument(args, 0).list())
                          messages.insert(messages.end(), added->begin(), added->end());
                      else if (!argument(args, 0).isNil())
                          messages.push_back(argument(args, 0));
                      std::size_t count = messages.size();
                      self->store("_messages", std::move(messages));
                      return Value(count);
                  })
        .recordedClassMethod("createEditorWithType:settings:", "@32@0:8Q16@24",
                             [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                                 // Makes an instance of whichever class received the message,
                                 // stores type and settings on it, and gives it a back end filled
                                 // from default, empty fields.
                                 rt::ObjectRef editor = rt::createInstance(rt::asClass(self));
                                 editor->store("_type", argument(args, 0));
                                 editor->store("_settings", argument(args, 1));
                                 rt::ObjectRef backEnd = make("ComposeBackEnd");
                                 ComposeWindow::fill(backEnd, {});
                                 editor->store("_backEnd", backEnd);
                                 return Value(editor);
                             })
        .getter("backEnd", "_backEnd");
}

}  // namespace

void ComposeWindow::define(const std::shared_ptr<Journal>& journal, bool documentEditor,
                           bool composeViewController) {
    // Builders are temporaries; each class stays in the runtime after its builder is gone.
    // MFAttachment is defined before MFComposeAttachment, which names it as superclass.
    ClassBuilder("MFMessageAddressee", "NSObject").getter("address", "_address");
    ClassBuilder("ComposeContent", "NSObject");
    ClassBuilder("ComposeBackEnd", "NSObject")
        .getter("toRecipients", "_toRecipients")
        .getter("recipients", "_recipients")
        .getter("attachments", "_attachments")
        .getter("subject", "_subject")
        .getter("sender", "_sender")
        .getter("content", "_content");
    ClassBuilder("ComposeBackEndAttachment", "NSObject");
    ClassBuilder("NSFileWrapper", "NSObject");
    ClassBuilder("MFAttachmentDataSource", "NSObject");
    // Both attachment classes read their data the same way; only MFComposeAttachment also answers
    // currentData, and makeAttachment picks between them with answersCurrentData.
    ClassBuilder("MFAttachment", "NSObject")
        .method("dataForAccessLevel:", "@24@0:8q16",
                [](const rt::ObjectRef& self, auto&, auto&) { return dataAtEndOfChain(self); });
    ClassBuilder("MFComposeAttachment", "MFAttachment")
        .method("currentData", "@16@0:8",
                [](const rt::ObjectRef& self, auto&, auto&) { return dataAtEndOfChain(self); });

    if (documentEditor)
        defineComposeClass("DocumentEditor", journal);
    if (composeViewController)
        defineComposeClass("ComposeViewController", journal);
}

namespace {

// To, Cc and Bcc become addressees: the To ones under "_toRecipients", all under "_recipients".
void storeRecipients(const rt::ObjectRef& backEnd,
                     std::initializer_list<const std::vector<std::string>*> groups) {
    // Groups are taken in order and only the first counts as To; e.g. to {a}, cc {b, c} gives
    // _toRecipients [a] and _recipients [a, b, c], the same addressee object sitting in both
    // lists.
    Value::List to, all;
    bool isTo = true;
    for (const auto* addresses : groups) {
        for (const auto& address : *addresses) {
            const Value addressee(ComposeWindow::makeAddressee(address));
            if (isTo)
                to.push_back(addressee);
            all.push_back(addressee);
        }
        isTo = false;
    }
    backEnd->store("_toRecipients", std::move(to));
    backEnd->store("_recipients", std::move(all));
}

void storeContent(const rt::ObjectRef& backEnd, const std::string& body) {
    rt::ObjectRef content = make("ComposeContent");
    content->store("mutableString", body);
    backEnd->store("_content", content);
}

// Entries that are not objects, or whose address is not text, are skipped, so the result can be
// shorter than the list.
std::vector<std::string> addresses(const Value& recipients) {
    std::vector<std::string> out;
    if (const Value::List* list = recipients.list())
        for (const Value& r : *list)
            if (r.object())
                if (Value a = rt::msgSend(r.object(), "address"); a.text())
                    out.push_back(*a.text());
    return out;
}

}  // namespace

// Replaces every field on the back end, content included; a missing subject or sender is stored as
// nil.
void ComposeWindow::fill(const rt::ObjectRef& backEnd, const ComposeFields& fields) {
    storeRecipients(backEnd, {&fields.to, &fields.cc, &fields.bcc});
    Value::List attachments;
    for (const auto& a : fields.attachments)
        attachments.push_back(makeAttachment(a));
    backEnd->store("_attachments", std::move(attachments));
    backEnd->store("_subject", fields.subject ? Value(*fields.subject) : Value());
    backEnd->store("_sender", fields.sender ? Value(*fields.sender) : Value());
    storeContent(backEnd, fields.body);
}

ComposeEdit ComposeWindow::read(const rt::ObjectRef& backEnd) {
    ComposeEdit edit;
    edit.to = addresses(rt::msgSend(backEnd, "toRecipients"));
    std::vector<std::string> all = addresses(rt::msgSend(backEnd, "recipients"));
    // The first of the recipients are the To ones (the order the back end keeps).
    if (all.size() > edit.to.size())
        edit.cc.assign(all.begin() + static_cast<std::ptrdiff_t>(edit.to.size()), all.end());
    if (Value subject = rt::msgSend(backEnd, "subject"); subject.text())
        edit.subject = *subject.text();
    if (rt::ObjectRef content = rt::msgSend(backEnd, "content").object())
        if (Value body = content->valueForKey("mutableString"); body.text())
            edit.body = *body.text();
    return edit;
}

// Bcc is passed as an empty group, so after write the recipients are only To and Cc; attachments
// and sender stay as they were.
void ComposeWindow::write(const rt::ObjectRef& backEnd, const ComposeEdit& edit) {
    static const std::vector<std::string> none;
    storeRecipients(backEnd, {&edit.to, &edit.cc, &none});
    backEnd->store("_subject", edit.subject);
    storeContent(backEnd, edit.body);
}

// One name per attachment, in order; an entry without a text filename gives an empty string so
// positions still line up.
std::vector<std::string> ComposeWindow::attachmentNames(const rt::ObjectRef& backEnd) {
    std::vector<std::string> names;
    Value attachments = rt::msgSend(backEnd, "attachments");
    if (const Value::List* list = attachments.list())
        for (const Value& a : *list) {
            Value name =
                a.object() ? a.object()->valueForKeyPath("_attachment._filename") : Value();
            names.push_back(name.text() ? *name.text() : std::string());
        }
    return names;
}

rt::ObjectRef ComposeWindow::makeAddressee(const std::string& address) {
    rt::ObjectRef addressee = make("MFMessageAddressee");
    addressee->store("_address", address);
    return addressee;
}

// Builds holder, attachment, data source and file wrapper, the chain dataAtEndOfChain walks back
// down. The contents choice sets what the wrapper holds: bytes as plain or dispatch data, an
// object that is not data, or nothing at all.
rt::ObjectRef ComposeWindow::makeAttachment(const ComposeAttachmentFields& fields) {
    using Contents = ComposeAttachmentFields::Contents;
    rt::ObjectRef wrapper = make("NSFileWrapper");
    switch (fields.contents) {
        case Contents::Data:
        case Contents::DispatchData:
            wrapper->store("_contents",
                           rt::makeData(fields.bytes, fields.contents == Contents::DispatchData));
            break;
        case Contents::NotData:
            wrapper->store("_contents", make("NSObject"));
            break;
        case Contents::Missing:
            break;
    }
    rt::ObjectRef source = make("MFAttachmentDataSource");
    source->store("_fileWrapper", wrapper);
    rt::ObjectRef attachment =
        make(fields.answersCurrentData ? "MFComposeAttachment" : "MFAttachment");
    attachment->store("_filename", fields.filename);
    attachment->store("_dataSource", source);
    rt::ObjectRef holder = make("ComposeBackEndAttachment");
    holder->store("_attachment", attachment);
    return holder;
}

}  // namespace host
