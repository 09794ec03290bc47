#include "host/ComposeWindow.h"

#include "host/ClassBuilder.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

namespace {

rt::ObjectRef make(const char* className) {
    return rt::createInstance(rt::NSClassFromString(className));
}

Value dataAtEndOfChain(const rt::ObjectRef& attachment) {
    auto bytes = rt::dataBytes(attachment->valueForKeyPath("_dataSource._fileWrapper._contents"));
    return bytes ? Value(std::move(*bytes)) : Value();
}

void defineComposeClass(const std::string& name, const std::shared_ptr<Journal>& journal) {
    ClassBuilder(name, "NSObject", journal)
        .recorded("send:", "v24@0:8@16", [](auto&, auto&, auto&) { return Value(); })
        .recorded("appendMessages:", "c24@0:8@16",
                  [](const rt::ObjectRef& self, auto&, const Value::List& args) {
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

void ComposeWindow::fill(const rt::ObjectRef& backEnd, const ComposeFields& fields) {
    Value::List to, all, attachments;
    auto add = [&](const std::vector<std::string>& addresses, bool isTo) {
        for (const auto& address : addresses) {
            rt::ObjectRef addressee = makeAddressee(address);
            if (isTo)
                to.push_back(addressee);
            all.push_back(addressee);
        }
    };
    add(fields.to, true);
    add(fields.cc, false);
    add(fields.bcc, false);
    for (const auto& a : fields.attachments)
        attachments.push_back(makeAttachment(a));

    rt::ObjectRef content = make("ComposeContent");
    content->store("mutableString", fields.body);
    backEnd->store("_toRecipients", std::move(to));
    backEnd->store("_recipients", std::move(all));
    backEnd->store("_attachments", std::move(attachments));
    backEnd->store("_subject", fields.subject ? Value(*fields.subject) : Value());
    backEnd->store("_sender", fields.sender ? Value(*fields.sender) : Value());
    backEnd->store("_content", content);
}

rt::ObjectRef ComposeWindow::makeAddressee(const std::string& address) {
    rt::ObjectRef addressee = make("MFMessageAddressee");
    addressee->store("_address", address);
    return addressee;
}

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
