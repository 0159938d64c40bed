// The device settings pages as data: one table per hardware type drives building the page, writing
// its Config keys and reading them back, so the eleven pages share one piece of code per idea.
#pragma once

#include <span>

// The kind of widget a Config key is kept in.
enum class TControlKind {
    Spin,    // ui::TSpinEdit: the value in decimal
    Check,   // QCheckBox: "1" ticked, "0" not
    List,    // QComboBox without free text: the item index, "-1" for none
    Address, // ui::TIPAddressEdit: dotted decimal, no line at all when empty
    HotKey,  // ui::THotKeyEdit: the 16-bit shortcut value in decimal
};

// How a stored value is read back into its widget.
enum class TReadForm {
    Flag,    // ticked exactly when the value is "1"
    Strict,  // a 32-bit integer or the page's reading stops here, this control untouched
    Default, // a 32-bit integer, or Default when empty or malformed
    Address, // the text as it is
};

struct TControlSpec {
    const char* Key;
    TControlKind Kind;
    const char* Name;    // object name of the widget
    const char* Caption; // the label beside the widget, or the check box's own caption
    const char* Hint = nullptr;
    int Min = 0;
    int Max = 0;
    int Step = 1;
    int Initial = 0; // value, 1/0 for ticked/unticked, or list index
    bool Typed = false;
    int MaxLength = 0; // most characters that can be typed, 0 for no limit
    TReadForm Read = TReadForm::Strict;
    int Default = 0;
    bool ReadFirst = false; // read before the others, which keep the key order
    std::span<const char* const> Items = {};
};

// What a page shows, top to bottom, after its heading and help text.
enum class TLayoutKind {
    Control,     // Text = object name: label and widget side by side, a check box alone
    Group,       // Text = title: a framed group; its controls stack in rows
    ColumnGroup, // Text = title: a framed group; its controls stand side by side, label above
    TitleLine,   // Text = caption: a sunken title line inside a group
    EndGroup,
};

struct TLayoutItem {
    TLayoutKind Kind;
    const char* Text = nullptr;
};

struct TPageSpec {
    const char* Name; // object name of the page
    const char* Tab;
    const char* Heading; // nullptr: no heading
    std::span<const char* const> Help;
    std::span<const TControlSpec> Controls; // in the order of the Config keys
    std::span<const TLayoutItem> Layout;
    // The check box whose state enables the two stability spin edits, if the page has one.
    const char* StabilityBox = nullptr;
    const char* StabilityEdits[2] = {nullptr, nullptr};
};

// Index == hardware type code, 0 to 10.
std::span<const TPageSpec> DevicePageTable();
