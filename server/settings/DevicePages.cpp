/*
 * Builds one tab for each device type from the page specs that DevicePageTable returns, and moves
 * values between a page's widgets and a list of key=value strings. Each page keeps its spec and
 * one widget per control spec, in the same order, so a control's index in the spec also indexes
 * its widget. Name lookups go through ControlIndex. ShowPage leaves a single tab visible,
 * ConfigToControls fills that page from a config, and ControlsToConfig writes the page back out.
 * On a page with a stability box, the listed edits are enabled only while the box is checked.
 */
#include "settings/DevicePages.h"

#include "rtl/SysUtils.h"
#include "ui/HotKeyEdit.h"
#include "ui/IPAddressEdit.h"
#include "ui/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <cstring>
#include <optional>
#include <string>

namespace {

// All spec texts are UTF-8 C strings.
QString Text(const char* S) {
    return QString::fromUtf8(S);
}

// A number read from Config into a widget: spin edits clamp it into their range, a list index
// outside the list leaves no selection, a hot key keeps the low 16 bits (the edit then drops all
// but the key code and the three modifiers).
void SetNumber(const TControlSpec& Spec, QWidget* W, int32_t N) {
    switch (Spec.Kind) {
    case TControlKind::Spin:
        static_cast<ui::TSpinEdit*>(W)->SetValue(N);
        break;
    case TControlKind::Check:
        // Only exactly 1 checks the box, and any other number clears it.
        static_cast<QCheckBox*>(W)->setChecked(N == 1);
        break;
    case TControlKind::List: {
        auto* list = static_cast<QComboBox*>(W);
        list->setCurrentIndex(N >= 0 && N < list->count() ? N : -1);
        break;
    }
    case TControlKind::HotKey:
        static_cast<ui::THotKeyEdit*>(W)->SetHotKey(static_cast<uint16_t>(N));
        break;
    case TControlKind::Address:
        static_cast<ui::TIPAddressEdit*>(W)->SetText(QString::number(N));
        break;
    }
}

// False when a strict number is missing or malformed: the page's reading stops there.
bool ReadControl(const TControlSpec& Spec, QWidget* W, const std::string& Value) {
    switch (Spec.Read) {
    case TReadForm::Flag:
        // Only the exact text "1" checks the box. Any other text, including an empty one, clears
        // it.
        SetNumber(Spec, W, Value == "1" ? 1 : 0);
        return true;
    case TReadForm::Address:
        static_cast<ui::TIPAddressEdit*>(W)->SetText(QString::fromStdString(Value));
        return true;
    case TReadForm::Strict: {
        const std::optional<int32_t> n = rtl::TryStrToInt(Value);
        if (!n)
            return false;
        SetNumber(Spec, W, *n);
        return true;
    }
    case TReadForm::Default:
        // This form never stops the reading. Text that is not a number gives the spec's Default
        // instead: "abc" with a Default of 3 sets 3.
        SetNumber(Spec, W, rtl::StrToIntDef(Value, Spec.Default));
        return true;
    }
    return true;
}

// The value written for a widget; none for an empty address.
std::optional<std::string> ControlValue(const TControlSpec& Spec, const QWidget* W) {
    switch (Spec.Kind) {
    case TControlKind::Spin:
        return std::to_string(static_cast<const ui::TSpinEdit*>(W)->Value());
    case TControlKind::Check:
        return static_cast<const QCheckBox*>(W)->isChecked() ? "1" : "0";
    case TControlKind::List:
        // A list with nothing selected is written as -1.
        return std::to_string(static_cast<const QComboBox*>(W)->currentIndex());
    case TControlKind::HotKey:
        return std::to_string(static_cast<const ui::THotKeyEdit*>(W)->HotKey());
    case TControlKind::Address: {
        const QString text = static_cast<const ui::TIPAddressEdit*>(W)->Text();
        if (text.isEmpty())
            return std::nullopt;
        return text.toStdString();
    }
    }
    return std::nullopt;
}

} // namespace

// Each spec in the table becomes a tab, in table order, so the tab index, the page index and Code
// are the same number. The table is a static array, so the Spec pointers stay valid.
TDevicePages::TDevicePages(QWidget* Parent) : QTabWidget(Parent) {
    setObjectName(QStringLiteral("tsModule"));
    const auto table = DevicePageTable();
    FPages.resize(table.size());
    for (size_t code = 0; code < table.size(); ++code) {
        FPages[code].Spec = &table[code];
        BuildPage(static_cast<int>(code));
    }
}

// Searches the page's control specs one by one by name and returns -1 when none matches. Every
// other lookup by name goes through here.
int TDevicePages::ControlIndex(int Code, const char* Name) const {
    const auto& controls = FPages[Code].Spec->Controls;
    for (size_t i = 0; i < controls.size(); ++i)
        if (std::strcmp(controls[i].Name, Name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Builds a widget without a parent for one control spec. BuildPage then adds it to a layout, which
// gives it its parent. The spec's Initial value shows until ConfigToControls overwrites it.
QWidget* TDevicePages::CreateControl(int Code, int Index) {
    const TControlSpec& control = FPages[Code].Spec->Controls[Index];
    QWidget* w = nullptr;
    switch (control.Kind) {
    case TControlKind::Spin: {
        auto* edit = new ui::TSpinEdit;
        edit->Setup(control.Min, control.Max, control.Initial, control.Step);
        edit->SetTyping(control.Typed);
        // A MaxLength of 0 leaves the edit's own limit in place.
        if (control.MaxLength > 0)
            edit->SetMaxLength(control.MaxLength);
        w = edit;
        break;
    }
    case TControlKind::Check: {
        auto* box = new QCheckBox(Text(control.Caption));
        box->setChecked(control.Initial != 0);
        w = box;
        break;
    }
    case TControlKind::List: {
        auto* list = new QComboBox;
        for (const char* item : control.Items)
            list->addItem(Text(item));
        list->setCurrentIndex(control.Initial);
        // `activated` comes only from the user's choice, never from an index the program sets.
        connect(list, &QComboBox::activated, this,
                [this, Code, Index] { ListChange(Code, Index); });
        w = list;
        break;
    }
    case TControlKind::Address:
        w = new ui::TIPAddressEdit;
        break;
    case TControlKind::HotKey: {
        auto* edit = new ui::THotKeyEdit;
        edit->SetHotKey(static_cast<uint16_t>(control.Initial));
        w = edit;
        break;
    }
    }
    // The object name is set to the spec name that ControlIndex searches for.
    w->setObjectName(Text(control.Name));
    if (control.Hint)
        w->setToolTip(Text(control.Hint));
    return w;
}

// Lays out one page from its spec: the heading, the help lines joined into one wrapped label, then
// the controls in the order of the Layout list, not the order of Controls. A Control item whose
// name matches no spec is skipped. A Group or ColumnGroup sends placement into a new group box
// that spans the outer grid's three columns, until EndGroup returns to the outer grid. Groups do
// not nest, because a new group simply replaces grid.
void TDevicePages::BuildPage(int Code) {
    TPage& page = FPages[Code];
    const TPageSpec& control = *page.Spec;

    auto* sheet = new QWidget;
    sheet->setObjectName(Text(control.Name));
    auto* column = new QVBoxLayout(sheet);
    if (control.Heading) {
        auto* heading = new QLabel(Text(control.Heading));
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        column->addWidget(heading);
    }
    if (!control.Help.empty()) {
        QStringList lines;
        for (const char* line : control.Help)
            lines << Text(line);
        auto* help = new QLabel(lines.join(QLatin1Char('\n')));
        help->setWordWrap(true);
        column->addWidget(help);
    }

    // Every control spec gets a widget, even one that the layout never places, so page.Controls
    // always has as many entries as the spec has controls.
    page.Controls.resize(control.Controls.size());
    for (size_t i = 0; i < control.Controls.size(); ++i)
        page.Controls[i] = CreateControl(Code, static_cast<int>(i));

    // Rows of label and control on the page or inside a group; a column group puts each label
    // above its control, side by side.
    auto* outer = new QGridLayout;
    // Column 2 takes the spare width, which keeps labels and controls at their own width on the
    // left.
    outer->setColumnStretch(2, 1);
    column->addLayout(outer);
    QGridLayout* grid = outer;
    int outerRow = 0;
    // row points at the row counter of whichever grid is in use, so the same code advances either
    // the outer rows or the group's rows.
    int* row = &outerRow;
    int innerRow = 0;
    int col = 0;
    bool columns = false;
    for (const TLayoutItem& item : control.Layout) {
        switch (item.Kind) {
        case TLayoutKind::Control: {
            const int index = ControlIndex(Code, item.Text);
            if (index < 0)
                break;
            const TControlSpec& cs = control.Controls[index];
            QWidget* w = page.Controls[index];
            if (cs.Kind == TControlKind::Check) {
                // In a column group a check box has no label and takes row 1 of the next column.
                // Anywhere else it spans all three columns of its own row.
                if (columns)
                    grid->addWidget(w, 1, col++);
                else
                    grid->addWidget(w, (*row)++, 0, 1, 3);
                break;
            }
            auto* label = new QLabel(Text(cs.Caption));
            label->setBuddy(w);
            if (columns) {
                grid->addWidget(label, 0, col);
                grid->addWidget(w, 1, col, Qt::AlignLeft);
                ++col;
            } else {
                grid->addWidget(label, *row, 0);
                grid->addWidget(w, (*row)++, 1, Qt::AlignLeft);
            }
            break;
        }
        case TLayoutKind::Group:
        case TLayoutKind::ColumnGroup: {
            auto* group = new QGroupBox(Text(item.Text));
            grid = new QGridLayout(group);
            outer->addWidget(group, outerRow++, 0, 1, 3);
            columns = item.Kind == TLayoutKind::ColumnGroup;
            innerRow = 0;
            row = &innerRow;
            col = 0;
            break;
        }
        case TLayoutKind::TitleLine: {
            auto* title = new QLabel(Text(item.Text));
            title->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            grid->addWidget(title, (*row)++, 0, 1, 3);
            break;
        }
        case TLayoutKind::EndGroup:
            // In a column group the stretch goes to the column after the last one filled, and
            // otherwise to column 2, so the contents stay on the left. Example: a column group
            // with three controls leaves col at 3, so column 3 stretches.
            grid->setColumnStretch(columns ? col : 2, 1);
            grid = outer;
            row = &outerRow;
            columns = false;
            break;
        }
    }
    column->addStretch(1);

    // Connecting toggled keeps the listed edits in step with the box. The direct call sets their
    // first state from the box's Initial value.
    if (control.StabilityBox) {
        const int box = ControlIndex(Code, control.StabilityBox);
        if (box >= 0) {
            connect(static_cast<QCheckBox*>(page.Controls[box]), &QCheckBox::toggled, this,
                    [this, Code] { StabilityClick(Code); });
        }
        StabilityClick(Code);
    }
    addTab(sheet, Text(control.Tab));
}

// Because tab indices equal page codes, only Code's tab stays visible. A code out of range hides
// every tab and leaves the current index as it is.
void TDevicePages::ShowPage(int Code) {
    for (int i = 0; i < count(); ++i)
        setTabVisible(i, i == Code);
    if (Code >= 0 && Code < count())
        setCurrentIndex(Code);
}

void TDevicePages::ConfigToControls(int Code, const rtl::TStringList& Config) {
    if (Code < 0 || Code >= static_cast<int>(FPages.size()))
        return;
    const TPage& page = FPages[Code];
    const auto& controls = page.Spec->Controls;
    // Keys marked to be read first, then the rest in key order.
    std::vector<size_t> order;
    // Example: on type 3 the check box is marked ReadFirst, so it is set even when the reading
    // stops early at a later control.
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].ReadFirst)
            order.push_back(i);
    for (size_t i = 0; i < controls.size(); ++i)
        if (!controls[i].ReadFirst)
            order.push_back(i);
    for (size_t i : order)
        if (!ReadControl(controls[i], page.Controls[i], Config.Values(controls[i].Key)))
            break; // a strict number that fails leaves this and the later controls as they are
    // Runs whether or not the reading stopped early, so the enabled state always matches the box's
    // final value.
    if (page.Spec->StabilityBox)
        StabilityClick(Code);
}

// Config is cleared first, so a code out of range gives an empty list. Keys are written in spec
// order as Key=value, and an empty address writes no line at all.
void TDevicePages::ControlsToConfig(int Code, rtl::TStringList& Config) const {
    Config.Clear();
    if (Code < 0 || Code >= static_cast<int>(FPages.size()))
        return;
    const TPage& page = FPages[Code];
    const auto& controls = page.Spec->Controls;
    for (size_t i = 0; i < controls.size(); ++i)
        if (const auto value = ControlValue(controls[i], page.Controls[i]))
            Config.Add(std::string(controls[i].Key) + "=" + *value);
}

// Enables or disables the page's StabilityEdits to match the box. Null entries and names that are
// not found are skipped.
void TDevicePages::StabilityClick(int Code) {
    const TPage& page = FPages[Code];
    const int box = ControlIndex(Code, page.Spec->StabilityBox);
    if (box < 0)
        return;
    const bool on = static_cast<QCheckBox*>(page.Controls[box])->isChecked();
    for (const char* name : page.Spec->StabilityEdits) {
        const int edit = name ? ControlIndex(Code, name) : -1;
        if (edit >= 0)
            page.Controls[edit]->setEnabled(on);
    }
}

// When the list has nothing selected, the spec's Initial index is put back.
void TDevicePages::ListChange(int Code, int Index) {
    const TControlSpec& control = FPages[Code].Spec->Controls[Index];
    auto* list = static_cast<QComboBox*>(FPages[Code].Controls[Index]);
    if (list->currentIndex() < 0)
        list->setCurrentIndex(control.Initial);
}

// Searches the pages in code order and returns the first match. Code and Index are written even
// when nothing is found: Code then equals the page count and Index is -1.
bool TDevicePages::FindControl(const char* Name, int& Code, int& Index) const {
    for (Code = 0; Code < static_cast<int>(FPages.size()); ++Code)
        if ((Index = ControlIndex(Code, Name)) >= 0)
            return true;
    return false;
}

// The four named handlers below each find their control by name on whichever page holds it and
// pass it to the shared handler.
void TDevicePages::cbBU4263MxMotionClick() {
    int code, index;
    if (FindControl("cbBU4263MxMotion", code, index))
        StabilityClick(code);
}

void TDevicePages::cbTenzoMotionClick() {
    int code, index;
    if (FindControl("cbTenzoMotion", code, index))
        StabilityClick(code);
}

void TDevicePages::cbMicrosimBaudRateChange() {
    int code, index;
    if (FindControl("cbMicrosimBaudRate", code, index))
        ListChange(code, index);
}

void TDevicePages::cbFlintecEDChange() {
    int code, index;
    if (FindControl("cbFlintecED", code, index))
        ListChange(code, index);
}
