/*
 * Implements the simple controls' setters, input entry points and descriptions. Setters pass their
 * value and the property's notice name to the inherited assign. Each user... member first checks
 * the enabled and editable state and then changes the model through those same setters. Only after
 * that does it hand the value to the binding and send the action. Each describe fills its base
 * class's properties first, then adds its own.
 */
#include "platform/ui/Controls.h"

namespace platform::ui {

namespace {

// The enum's numbers become the integer directly, so bindings and describe see Off as 0, On as 1
// and Mixed as -1.
Value stateValue(State state) {
    return Value(static_cast<std::int64_t>(state));
}

}  // namespace

void Button::setTitle(std::string title) {
    assign(title_, std::move(title), "title");
}

void Button::userClick() {
    if (isEnabled())
        sendAction();
}

void Button::describe(Value::Table& shown) const {
    Control::describe(shown);
    shown["title"] = title_;
    shown["keyEquivalent"] = keyEquivalent_;
}

void CheckBox::setState(State state) {
    assign(state_, state, "state");
}

void CheckBox::userToggle() {
    if (!isEnabled())
        return;
    // Off goes on; on goes off (or mixed, when allowed); mixed goes off when allowed, else on.
    State next = State::On;
    if (state_ == State::On)
        next = allowsMixed_ ? State::Mixed : State::Off;
    else if (state_ == State::Mixed)
        next = allowsMixed_ ? State::Off : State::On;
    // The state is set before the binding reads state_, so the binding and then the action both
    // see the new state.
    setState(next);
    pushBoundValue(stateValue(state_));
    sendAction();
}

void CheckBox::describe(Value::Table& shown) const {
    Button::describe(shown);
    shown["state"] = stateValue(state_);
}

void TextField::setStringValue(std::string text) {
    assign(text_, std::move(text), "stringValue");
}

void TextField::setEditable(bool editable) {
    assign(editable_, editable, "editable");
}

void TextField::setPlaceholder(std::string placeholder) {
    assign(placeholder_, std::move(placeholder), "placeholder");
}

void TextField::userType(std::string text) {
    // A disabled field or a plain label ignores the edit entirely; no binding is updated.
    if (!isEnabled() || !editable_)
        return;
    setStringValue(std::move(text));
    pushBoundValue(text_);
}

void TextField::describe(Value::Table& shown) const {
    Control::describe(shown);
    shown["stringValue"] = text_;
    shown["editable"] = editable_;
    shown["placeholder"] = placeholder_;
}

void SearchField::userType(std::string text) {
    // These checks are repeated because TextField::userType reports nothing; without them a
    // rejected edit would still send the action.
    if (!isEnabled() || !isEditable())
        return;
    TextField::userType(std::move(text));
    sendAction();
}

void TextView::setString(std::string text) {
    assign(text_, std::move(text), "string");
}

void TextView::append(const std::string& text) {
    // Returning early means an empty append raises no "string" notice.
    if (text.empty())
        return;
    text_ += text;
    changed("string");
}

void TextView::scrollToEndOfDocument() {
    // Every call counts, so a test can tell two scrolls from one; the notice itself carries no
    // data.
    ++scrolledToEnd_;
    changed("scrollToEnd");
}

void TextView::userType(std::string text) {
    // A text view is not a Control, so only editability gates the edit; it has no binding and
    // sends no action.
    if (editable_)
        setString(std::move(text));
}

void TextView::describe(Value::Table& shown) const {
    View::describe(shown);
    shown["string"] = text_;
    shown["editable"] = editable_;
    shown["scrolledToEnd"] = static_cast<std::int64_t>(scrolledToEnd_);
}

void ButtonCell::setTitle(std::string title) {
    assign(title_, std::move(title), "title");
}

void ButtonCell::setState(State state) {
    assign(state_, state, "state");
}

void ButtonCell::setEnabled(bool enabled) {
    assign(enabled_, enabled, "enabled");
}

void ButtonCell::describe(Value::Table& shown) const {
    View::describe(shown);
    shown["title"] = title_;
    shown["state"] = stateValue(state_);
    shown["enabled"] = enabled_;
}

void RadioGroup::addCell(std::shared_ptr<ButtonCell> cell) {
    adopt(*cell);
    cells_.push_back(std::move(cell));
    changed("cells");
}

void RadioGroup::userPick(std::size_t index) {
    if (!isEnabled() || index >= cells_.size() || !cells_[index]->isEnabled())
        return;
    // Every cell gets a state, disabled ones included; picking index 1 of three cells leaves them
    // Off, On, Off.
    for (std::size_t i = 0; i < cells_.size(); ++i)
        cells_[i]->setState(i == index ? State::On : State::Off);
    sendAction();
}

void RadioGroup::describe(Value::Table& shown) const {
    Control::describe(shown);
    Value::List cells;
    for (const auto& cell : cells_)
        cells.push_back(cell->identifier());
    shown["cells"] = std::move(cells);
}

void CustomView::setContent(std::shared_ptr<View> content) {
    content_ = std::move(content);
    // A null content clears the placeholder, and the "content" notice is still sent.
    if (content_)
        adopt(*content_);
    changed("content");
}

void CustomView::describe(Value::Table& shown) const {
    View::describe(shown);
    // Only the content's kind is shown, or an empty Value when there is no content.
    shown["content"] = content_ ? Value(content_->kind()) : Value();
}

}  // namespace platform::ui
