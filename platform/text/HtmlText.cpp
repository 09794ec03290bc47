/*
 * Gumbo parses the HTML, and htmlToPlainText walks the tree depth-first with an explicit stack,
 * feeding a Writer that builds the text. Each element is visited twice. On entry it may open a
 * block or write a list bullet. On leaving it appends a link's target and closes its block. Writer
 * collapses white space and keeps line breaks pending until more text arrives, so nested blocks
 * give one break.
 */
#include "platform/text/HtmlText.h"

#include <gumbo.h>

#include <memory>
#include <vector>

namespace platform::text {

namespace {

struct OutputDeleter {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

bool isBlock(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_CENTER:
            return true;
        default:
            return false;
    }
}

bool isSkipped(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD ||
           tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_TEMPLATE;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Breaks and a space are kept pending and written only before the next character. A break is
// therefore never written at the very start, and a pending one at the end is simply dropped.
class Writer {
  public:
    // Collapses runs of white space to one blank, none at a line's start.
    void text(std::string_view t, bool preformatted) {
        // Preformatted text is written as it is, with pending breaks first. It cancels a pending
        // space, so only its own white space separates it.
        if (preformatted) {
            flushBreaks();
            out_.append(t);
            pendingSpace_ = false;
            return;
        }
        for (char c : t) {
            if (isSpace(c)) {
                pendingSpace_ = true;
                continue;
            }
            flushBreaks();
            // "  a \n b" written into empty output gives "a b": the leading run is dropped because
            // out_ is empty, and the inner run becomes one blank.
            if (pendingSpace_ && !out_.empty() && out_.back() != '\n')
                out_.push_back(' ');
            pendingSpace_ = false;
            out_.push_back(c);
        }
    }
    void raw(std::string_view t) {
        flushBreaks();
        out_.append(t);
        pendingSpace_ = false;
    }
    void lineBreak() {
        ++breaks_;
        pendingSpace_ = false;
    }
    // A block boundary: the next text starts on a fresh line.
    void block() {
        // Set only when no break is pending and the text does not already end a line.
        // "<div><p>x</p></div>y" gives "x\ny", one newline.
        if (!out_.empty() && out_.back() != '\n' && breaks_ == 0)
            breaks_ = 1;
        pendingSpace_ = false;
    }
    std::string finish() {
        // Trailing blanks and newlines here come from raw or preformatted text; pending breaks
        // were never written.
        while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' '))
            out_.pop_back();
        return std::move(out_);
    }

  private:
    void flushBreaks() {
        if (!out_.empty())
            out_.append(breaks_, '\n');
        breaks_ = 0;
    }
    std::string out_;
    std::size_t breaks_ = 0;
    bool pendingSpace_ = false;
};

// The view points into the parse output and is valid only while that output lives; a missing
// attribute gives an empty view.
std::string_view attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&element.attributes, name);
    return a && a->value ? std::string_view(a->value) : std::string_view();
}

}  // namespace

std::string htmlToPlainText(std::string_view html) {
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!output)
        return {};

    // An explicit stack: each entry is a node and whether its children were visited.
    struct Frame {
        const GumboNode* node;
        bool leaving;
        // How many pre elements enclose the node; children inherit it, so text anywhere under a
        // pre keeps its white space.
        int preDepth;
    };
    Writer writer;
    std::vector<Frame> stack{{output->root, false, 0}};
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        const GumboNode* node = frame.node;
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                writer.text(node->v.text.text, frame.preDepth > 0);
                continue;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                break;
            default:
                continue;  // comments, the document node's own data
        }
        const GumboElement& element = node->v.element;
        // A link's target follows its text: <a href="u">site</a> gives "site (u)".
        if (frame.leaving) {
            if (element.tag == GUMBO_TAG_A) {
                std::string_view href = attribute(element, "href");
                if (!href.empty()) {
                    writer.raw(" (");
                    writer.raw(href);
                    writer.raw(")");
                }
            }
            if (isBlock(element.tag))
                writer.block();
            continue;
        }
        // A skipped element pushes neither its children nor a leaving frame, so it ends no block
        // either.
        if (isSkipped(element.tag))
            continue;
        if (element.tag == GUMBO_TAG_BR) {
            writer.lineBreak();
            continue;
        }
        if (element.tag == GUMBO_TAG_IMG) {
            std::string_view alt = attribute(element, "alt");
            if (!alt.empty())
                writer.text(alt, false);
            continue;
        }
        if (isBlock(element.tag))
            writer.block();
        if (element.tag == GUMBO_TAG_LI)
            writer.raw("* ");
        const int pre = frame.preDepth + (element.tag == GUMBO_TAG_PRE ? 1 : 0);
        // The leaving frame goes beneath the children, which are pushed last to first, so they pop
        // in document order before it.
        stack.push_back({node, true, pre});
        for (unsigned i = element.children.length; i > 0; --i)
            stack.push_back(
                {static_cast<const GumboNode*>(element.children.data[i - 1]), false, pre});
    }
    return writer.finish();
}

}  // namespace platform::text
