#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A filter predicate, parsed from its format text and arguments, for the grammar that the
// windows use:
//
//   expression := term { ("||" | "OR") term }
//   term       := factor { ("&&" | "AND") factor }
//   factor     := "(" expression ")" | key operator operand
//   operator   := "==" | "=" | "!=" | "<>" | "contains" [ "[c]" ]
//   operand    := "%@" | integer | "quoted text" | TRUE | FALSE | YES | NO
//
// Keys are names of the objects' fields, resolved through a key accessor when a list binds the
// predicate. A "%@" takes the next argument as a value: its text is matched as it stands and is
// never read as predicate syntax. "contains[c]" ignores case (platform::text::foldCase).
// A predicate holds no state besides its parse; it is copied freely and read from any thread.
namespace platform::ui {

using PredicateArgument = std::variant<std::string, std::int64_t>;

// The value of one key of one object, as the predicate compares it: a number (booleans are 0
// and 1), a text that the object owns, or none.
struct KeyValue {
    enum class Kind { None, Number, Text };
    Kind kind = Kind::None;
    std::int64_t number = 0;
    std::string_view text;

    static KeyValue none() { return {}; }
    static KeyValue of(std::int64_t n) { return {Kind::Number, n, {}}; }
    static KeyValue of(bool b) { return {Kind::Number, b ? 1 : 0, {}}; }
    static KeyValue of(std::string_view t) { return {Kind::Text, 0, t}; }
    static KeyValue of(const char* t) { return of(std::string_view(t)); }  // not a boolean
    // The value as a table cell shows it.
    std::string display() const;
};

struct PredicateParse;

class Predicate {
  public:
    // Parses `format`, taking one argument for each "%@" in order. Too few or too many
    // arguments, an unknown operator, or an unbalanced parenthesis give an error text.
    static PredicateParse parse(std::string_view format, std::vector<PredicateArgument> arguments);

    // The same for a format text that the caller builds: one that does not parse is misuse, an
    // assertion failure (platform/dispatch/Assert.h) with the parse error's text.
    static Predicate withFormat(std::string_view format, std::vector<PredicateArgument> arguments);

    // The format text and the arguments exactly as given.
    const std::string& format() const { return format_; }
    const std::vector<PredicateArgument>& arguments() const { return arguments_; }
    // The distinct keys that the predicate reads, in the order they first occur; evaluate()
    // asks for their values by position in this list.
    const std::vector<std::string>& keys() const { return keys_; }

    // Whether the object passes, with `valueOf(slot)` giving its value for keys()[slot].
    // `scratch` holds folded texts between calls: one per thread, reused over a whole list.
    template <class ValueOf>
    bool evaluate(const ValueOf& valueOf, std::string& scratch) const {
        return evaluateNode(0, valueOf, scratch);
    }
    template <class ValueOf>
    bool evaluate(const ValueOf& valueOf) const {
        std::string scratch;
        return evaluateNode(0, valueOf, scratch);
    }

  private:
    friend class PredicateParser;
    enum class Op { Or, And, Equal, NotEqual, Contains, ContainsCaseless };
    struct Node {
        Op op;
        std::size_t left = 0;  // Or/And: child nodes; comparisons: the key slot
        std::size_t right = 0;
        KeyValue::Kind operandKind = KeyValue::Kind::None;
        std::int64_t number = 0;
        std::size_t text = 0;  // index into texts_
    };

    template <class ValueOf>
    bool evaluateNode(std::size_t index, const ValueOf& valueOf, std::string& scratch) const {
        const Node& node = nodes_[index];
        switch (node.op) {
            case Op::Or:
                return evaluateNode(node.left, valueOf, scratch) ||
                       evaluateNode(node.right, valueOf, scratch);
            case Op::And:
                return evaluateNode(node.left, valueOf, scratch) &&
                       evaluateNode(node.right, valueOf, scratch);
            default:
                return compare(node, valueOf(node.left), scratch);
        }
    }
    bool compare(const Node& node, const KeyValue& value, std::string& scratch) const;

    std::string format_;
    std::vector<PredicateArgument> arguments_;
    std::vector<std::string> keys_;
    std::vector<Node> nodes_;         // nodes_[0] is the root
    std::vector<std::string> texts_;  // operand texts, folded for "contains[c]"

    Predicate() = default;
};

struct PredicateParse {
    std::optional<Predicate> predicate;  // set when the text parsed
    std::string error;                   // otherwise what is wrong, and where
};

}  // namespace platform::ui
