/*
 * Turns a predicate format text and its arguments into a flat Predicate, then compares key values
 * against it. Predicate::parse copies the format into the predicate and runs PredicateParser over
 * that copy. Through friendship, the parser appends to the predicate's keys_, nodes_ and texts_,
 * and it keeps the first error text if parsing fails. Nodes refer to each other, to key slots and
 * to texts by index, and the root is copied into nodes_[0]. The header's evaluateNode walks Or and
 * And nodes and passes each comparison node to compare, together with the caller's value for its
 * key slot.
 */
#include "platform/ui/Predicate.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/dispatch/Assert.h"
#include "platform/text/Text.h"

namespace platform::ui {

namespace {

// Deeper nesting than this is no filter a window builds; it bounds the parser's recursion.
constexpr int kMostNesting = 64;

// The cast to unsigned char keeps bytes above 127 from reaching <cctype> as negative values. A key
// starts with a letter or underscore, and its later characters may also be digits.
bool isKeyStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isKeyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The sizes are compared first so std::equal never reads past b. Near the end of the format,
// takeWord passes a substring shorter than the keyword.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string argumentText(const PredicateArgument& argument) {
    if (const auto* text = std::get_if<std::string>(&argument))
        return *text;
    return std::to_string(std::get<std::int64_t>(argument));
}

}  // namespace

// A number prints in decimal, a text is copied out of its view, and None gives an empty string.
std::string KeyValue::display() const {
    switch (kind) {
        case Kind::Number:
            return std::to_string(number);
        case Kind::Text:
            return std::string(text);
        case Kind::None:
            break;
    }
    return {};
}

// Recursive descent over the format text; the first fault ends the parse with its text.
class PredicateParser {
  public:
    PredicateParser(std::string_view format, const std::vector<PredicateArgument>& arguments,
                    Predicate& out)
        : format_(format), arguments_(arguments), out_(out) {}

    // The root node's index, or none with error() set.
    bool run() {
        out_.nodes_.push_back({});  // the root's place, so that nodes_[0] is the root
        std::size_t root = 0;
        if (!expression(0, root))
            return false;
        skipBlanks();
        // After the top expression, only blanks may remain, so "a == 1)" fails at the ")".
        if (pos_ < format_.size())
            return fail("unexpected text");
        // Every argument must be used by a %@. For example, "a == %@" with two arguments fails
        // here, reporting 2 and 1.
        if (nextArgument_ < arguments_.size())
            return fail("more arguments (" + std::to_string(arguments_.size()) +
                        ") than %@ placeholders (" + std::to_string(nextArgument_) + ")");
        // Root is at least 1 here, because expression always adds a node. The root's children keep
        // their indices, so copying the root into slot 0 keeps the tree intact.
        out_.nodes_[0] = out_.nodes_[root];
        return true;
    }

    const std::string& error() const { return error_; }

  private:
    using Node = Predicate::Node;
    using Op = Predicate::Op;

    // Only the first message is kept, with the offset at the time of failure. It always returns
    // false, so callers can write "return fail(...)".
    bool fail(const std::string& what) {
        if (error_.empty())
            error_ = "Unable to parse the format string \"" + std::string(format_) +
                     "\" at offset " + std::to_string(pos_) + ": " + what;
        return false;
    }

    void skipBlanks() {
        while (pos_ < format_.size() && std::isspace(static_cast<unsigned char>(format_[pos_])))
            ++pos_;
    }

    // Takes `symbol` when it comes next (after blanks).
    bool take(std::string_view symbol) {
        skipBlanks();
        if (format_.substr(pos_, symbol.size()) != symbol)
            return false;
        pos_ += symbol.size();
        return true;
    }

    // Takes the keyword `word` (any case) when it comes next as a whole word.
    bool takeWord(std::string_view word) {
        skipBlanks();
        if (!equalsIgnoringCase(format_.substr(pos_, word.size()), word))
            return false;
        // The word must not run on into key characters, so "ORDER" does not yield "OR" and "NOx"
        // is not read as NO.
        const std::size_t end = pos_ + word.size();
        if (end < format_.size() && isKeyChar(format_[end]))
            return false;
        pos_ = end;
        return true;
    }

    // A node is appended after its children, so each child index is below its parent's index.
    std::size_t add(Node node) {
        out_.nodes_.push_back(node);
        return out_.nodes_.size() - 1;
    }

    bool expression(int depth, std::size_t& result) {
        // Depth grows only at "(", so at most 64 nested parentheses parse.
        if (depth > kMostNesting)
            return fail("nested deeper than " + std::to_string(kMostNesting) + " levels");
        return chain(depth, result, &PredicateParser::term, "||", "OR", Op::Or);
    }

    bool term(int depth, std::size_t& result) {
        return chain(depth, result, &PredicateParser::factor, "&&", "AND", Op::And);
    }

    // `part` { (symbol | word) `part` }, joined from the left by `op`.
    bool chain(int depth, std::size_t& result, bool (PredicateParser::*part)(int, std::size_t&),
               std::string_view symbol, std::string_view word, Op op) {
        if (!(this->*part)(depth, result))
            return false;
        while (take(symbol) || takeWord(word)) {
            std::size_t right = 0;
            if (!(this->*part)(depth, right))
                return false;
            // Joining from the left makes "a=1 OR b=2 OR c=3" into Or(Or(a=1, b=2), c=3).
            result = add({op, result, right});
        }
        return true;
    }

    bool factor(int depth, std::size_t& result) {
        if (take("(")) {
            if (!expression(depth + 1, result))
                return false;
            if (!take(")"))
                return fail("expected \")\"");
            return true;
        }
        return comparison(result);
    }

    bool comparison(std::size_t& result) {
        skipBlanks();
        if (pos_ >= format_.size() || !isKeyStart(format_[pos_]))
            return fail("expected a key");
        const std::size_t start = pos_;
        while (pos_ < format_.size() && isKeyChar(format_[pos_]))
            ++pos_;
        Node node{};
        // A repeated key reuses its slot, so "a=1 OR a=2" lists a in keys_ only once.
        node.left = slotOf(format_.substr(start, pos_ - start));

        // "==" is tried before "=". Otherwise "=" would take the first half of "==" and leave "="
        // to fail as an operand.
        if (take("==") || take("=")) {
            node.op = Op::Equal;
        } else if (take("!=") || take("<>")) {
            node.op = Op::NotEqual;
        } else if (takeWord("contains")) {
            node.op = Op::Contains;
            if (take("[")) {
                skipBlanks();
                const std::size_t optionsStart = pos_;
                while (pos_ < format_.size() &&
                       std::isalpha(static_cast<unsigned char>(format_[pos_])))
                    ++pos_;
                const std::string_view options = format_.substr(optionsStart, pos_ - optionsStart);
                // Only "[c]" is accepted: "[cd]" and "[]" both fail here.
                if (options != "c")
                    return fail("unknown options \"[" + std::string(options) + "]\"");
                if (!take("]"))
                    return fail("expected \"]\"");
                node.op = Op::ContainsCaseless;
            }
        } else {
            return fail("expected an operator");
        }
        if (!operand(node))
            return false;
        // A number or boolean after contains is rejected, as in "name contains 5".
        if ((node.op == Op::Contains || node.op == Op::ContainsCaseless) &&
            node.operandKind != KeyValue::Kind::Text)
            return fail("\"contains\" needs a text");
        // The operand is folded once at parse time, so compare folds only the object's text.
        // setText gives every operand its own slot, so folding it in place changes no other node.
        if (node.op == Op::ContainsCaseless)
            out_.texts_[node.text] = platform::text::foldCase(out_.texts_[node.text]);
        result = add(node);
        return true;
    }

    bool operand(Node& node) {
        skipBlanks();
        if (take("%@")) {
            if (nextArgument_ >= arguments_.size())
                return fail("more %@ placeholders than arguments (" +
                            std::to_string(arguments_.size()) + ")");
            const PredicateArgument& argument = arguments_[nextArgument_++];
            // An int64 argument becomes a number operand, so "count == %@" with 3 compares
            // numerically; a string argument becomes text.
            if (const auto* number = std::get_if<std::int64_t>(&argument)) {
                node.operandKind = KeyValue::Kind::Number;
                node.number = *number;
            } else {
                setText(node, argumentText(argument));
            }
            return true;
        }
        // TRUE and YES mean 1, and FALSE and NO mean 0, in any case, as KeyValue::of(bool) stores
        // booleans.
        if (takeWord("TRUE") || takeWord("YES")) {
            node.operandKind = KeyValue::Kind::Number;
            node.number = 1;
            return true;
        }
        if (takeWord("FALSE") || takeWord("NO")) {
            node.operandKind = KeyValue::Kind::Number;
            node.number = 0;
            return true;
        }
        // A quote character may start the text: single and double quotes both work, and the same
        // character must close it.
        if (pos_ < format_.size() && (format_[pos_] == '"' || format_[pos_] == '\''))
            return quoted(node);
        return integer(node);
    }

    bool quoted(Node& node) {
        const char quote = format_[pos_++];
        std::string text;
        while (pos_ < format_.size() && format_[pos_] != quote) {
            // A backslash takes the next character literally, so 'it\'s' gives it's. A backslash
            // as the last character is kept, and the text then ends as unterminated.
            if (format_[pos_] == '\\' && pos_ + 1 < format_.size())
                ++pos_;
            text.push_back(format_[pos_++]);
        }
        if (pos_ >= format_.size())
            return fail("unterminated quoted text");
        ++pos_;
        setText(node, std::move(text));
        return true;
    }

    bool integer(Node& node) {
        const std::size_t start = pos_;
        bool negative = false;
        if (pos_ < format_.size() && (format_[pos_] == '-' || format_[pos_] == '+'))
            negative = format_[pos_++] == '-';
        std::uint64_t magnitude = 0;
        const std::size_t digitsStart = pos_;
        while (pos_ < format_.size() && std::isdigit(static_cast<unsigned char>(format_[pos_]))) {
            const std::uint64_t digit = static_cast<std::uint64_t>(format_[pos_] - '0');
            // The check comes before the multiply so magnitude never wraps; any value above the
            // uint64 range fails here.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return fail("number out of range");
            magnitude = magnitude * 10 + digit;
            ++pos_;
        }
        if (pos_ == digitsStart) {
            // Resetting pos_ puts the error offset at a lone sign, so "a == -x" reports the
            // position of the '-'.
            pos_ = start;
            return fail("expected a value");
        }
        // A negative number may be one larger: "-9223372036854775808" parses to the int64 minimum,
        // while "9223372036854775808" fails.
        const std::uint64_t limit =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
            (negative ? 1 : 0);
        if (magnitude > limit)
            return fail("number out of range");
        node.operandKind = KeyValue::Kind::Number;
        node.number = negative ? static_cast<std::int64_t>(0 - magnitude)
                               : static_cast<std::int64_t>(magnitude);
        return true;
    }

    void setText(Node& node, std::string text) {
        node.operandKind = KeyValue::Kind::Text;
        // Each operand gets a new slot, even when its text matches an earlier one.
        node.text = out_.texts_.size();
        out_.texts_.push_back(std::move(text));
    }

    std::size_t slotOf(std::string_view key) {
        auto& keys = out_.keys_;
        // The lookup is a linear search, which preserves the first-occurrence order that keys()
        // promises.
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it != keys.end())
            return static_cast<std::size_t>(it - keys.begin());
        keys.emplace_back(key);
        return keys.size() - 1;
    }

    // This views the predicate's own format_ copy, which parse sets before constructing the
    // parser.
    std::string_view format_;
    const std::vector<PredicateArgument>& arguments_;
    Predicate& out_;
    std::size_t pos_ = 0;
    std::size_t nextArgument_ = 0;
    std::string error_;
};

PredicateParse Predicate::parse(std::string_view format, std::vector<PredicateArgument> arguments) {
    Predicate predicate;
    // The copy is made first so the parser's string_view points into a string owned by the
    // predicate.
    predicate.format_ = std::string(format);
    PredicateParser parser(predicate.format_, arguments, predicate);
    PredicateParse result;
    if (!parser.run()) {
        result.error = parser.error();
        return result;
    }
    // Arguments are stored only on success. A failed parse returns the error text with predicate
    // left unset.
    predicate.arguments_ = std::move(arguments);
    result.predicate = std::move(predicate);
    return result;
}

Predicate Predicate::withFormat(std::string_view format, std::vector<PredicateArgument> arguments) {
    PredicateParse parsed = parse(format, std::move(arguments));
    if (!parsed.predicate)
        platform::assertionFailed(parsed.error);
    return std::move(*parsed.predicate);
}

bool Predicate::compare(const Node& node, const KeyValue& value, std::string& scratch) const {
    switch (node.op) {
        case Op::Equal:
        case Op::NotEqual: {
            bool equal = false;
            // The kinds must match, so a text "5" never equals the number 5. A None value equals
            // no operand, which makes != true for it.
            if (value.kind == node.operandKind) {
                equal = value.kind == KeyValue::Kind::Number ? value.number == node.number
                                                             : value.text == texts_[node.text];
            }
            return node.op == Op::Equal ? equal : !equal;
        }
        case Op::Contains:
            // This is a case-sensitive substring test. An empty operand text is found in any text
            // value.
            return value.kind == KeyValue::Kind::Text &&
                   value.text.find(texts_[node.text]) != std::string_view::npos;
        case Op::ContainsCaseless: {
            if (value.kind != KeyValue::Kind::Text)
                return false;
            return platform::text::containsFolded(value.text, texts_[node.text], scratch);
        }
        // evaluateNode handles Or and And itself, so these cases only fall through to false.
        case Op::Or:
        case Op::And:
            break;
    }
    return false;
}

}  // namespace platform::ui
