#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

// The simple controls of the desktop interface. Each `user...` member is an input entry point:
// what a click or a key does, called by the driver's events and by a back end's widgets alike
// (Backend.h). Main thread only.
namespace platform::ui {

// A control state, as the platform numbers it.
enum class State : std::int64_t { Off = 0, On = 1, Mixed = -1 };

// A push button: a title and its action.
class Button : public Control {
  public:
    Button() : Control("button") {}
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // "\r" makes it the window's default button.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

    // Input: a click. Sends the action when the button is enabled.
    void userClick();

    void describe(Value::Table& shown) const override;

  protected:
    Button(std::string kind) : Control(std::move(kind)) {}
    const char* faceClassName() const override { return "NSButton"; }

  private:
    std::string title_;
    std::string keyEquivalent_;
};

// A check box: a button with a state. Its value binding receives the state as an integer.
class CheckBox : public Button {
  public:
    CheckBox() : Button("checkBox") {}
    State state() const { return state_; }
    void setState(State state);
    bool allowsMixedState() const { return allowsMixed_; }
    void setAllowsMixedState(bool allows) { allowsMixed_ = allows; }

    // Input: a click. Off -> on, on -> off, mixed -> on (through mixed when it allows it);
    // the binding gets the new state, then the action is sent.
    void userToggle();

    void describe(Value::Table& shown) const override;

  private:
    State state_ = State::Off;
    bool allowsMixed_ = false;
};

// A text field: one line of text, editable or a plain label.
class TextField : public Control {
  public:
    TextField() : Control("textField") {}
    const std::string& stringValue() const { return text_; }
    void setStringValue(std::string text);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);

    // Input: the user's edit leaves `text` in the field (one change, however many keys). A
    // bound field hands it to its binding; a search field also sends its action.
    virtual void userType(std::string text);

    void describe(Value::Table& shown) const override;

  protected:
    TextField(std::string kind) : Control(std::move(kind)) {}
    const char* faceClassName() const override { return "NSTextField"; }

  private:
    std::string text_;
    std::string placeholder_;
    bool editable_ = true;
};

// A search field: every edit goes to the binding at once and sends the action.
class SearchField : public TextField {
  public:
    SearchField() : TextField("searchField") {}
    void userType(std::string text) override;

  protected:
    const char* faceClassName() const override { return "NSSearchField"; }
};

// A multi-line text view. Appending keeps what is there; scrolling to the end is a notice
// ("scrollToEnd") that a widget follows.
class TextView : public View {
  public:
    TextView() : View("textView") {}
    const std::string& string() const { return text_; }
    void setString(std::string text);
    void append(const std::string& text);
    void scrollToEndOfDocument();
    // How often the view was scrolled to its end (what a test can check).
    std::size_t scrolledToEndCount() const { return scrolledToEnd_; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }

    // Input: the user's edit leaves `text` in the view.
    void userType(std::string text);

    void describe(Value::Table& shown) const override;

  protected:
    const char* faceClassName() const override { return "NSTextView"; }

  private:
    std::string text_;
    std::size_t scrolledToEnd_ = 0;
    bool editable_ = false;
};

// One radio button of a radio group: a title and a state (on, off or mixed); code may set
// any state, the user only picks a cell.
class ButtonCell : public View {
  public:
    ButtonCell() : View("radioCell") {}
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    State state() const { return state_; }
    void setState(State state);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    void describe(Value::Table& shown) const override;

  protected:
    const char* faceClassName() const override { return "NSButtonCell"; }

  private:
    std::string title_;
    State state_ = State::Off;
    bool enabled_ = true;
};

// A group of radio cells of which the user keeps one on.
class RadioGroup : public Control {
  public:
    RadioGroup() : Control("radioGroup") {}
    void addCell(std::shared_ptr<ButtonCell> cell);
    const std::vector<std::shared_ptr<ButtonCell>>& cells() const { return cells_; }

    // Input: picks the cell at `index`: it goes on, every other cell off, then the action is
    // sent. Nothing for a disabled group or cell, or an index out of range.
    void userPick(std::size_t index);

    void describe(Value::Table& shown) const override;

  protected:
    const char* faceClassName() const override { return "NSMatrix"; }

  private:
    std::vector<std::shared_ptr<ButtonCell>> cells_;
};

// A placeholder that another layer fills: the sign-in window's web view goes here. It shows
// its content view over its own frame.
class CustomView : public View {
  public:
    CustomView() : View("customView") {}
    const std::shared_ptr<View>& content() const { return content_; }
    // The content joins the placeholder's window; a property "content" notice follows.
    void setContent(std::shared_ptr<View> content);

    void describe(Value::Table& shown) const override;

  private:
    std::shared_ptr<View> content_;
};

}  // namespace platform::ui
