// The device editor's page control `tsModule`: one settings page per hardware type, built from
// the page table, and the Config text of a device read into and written from its page.
#pragma once

#include "rtl/Classes.h"
#include "settings/PageTable.h"

#include <QTabWidget>
#include <vector>

class QCheckBox;
class QComboBox;

class TDevicePages : public QTabWidget {
    Q_OBJECT
public:
    // The eleven pages with their initial values; tab index == hardware type code.
    explicit TDevicePages(QWidget* Parent = nullptr);

    // Hides every tab, then shows the page of Code (0 to 10) alone; any other code shows none.
    void ShowPage(int Code);

    // Reads Config into the page of Code, in the page's reading order and forms. The caller (the
    // editor) shows the page first. Any other code reads nothing.
    void ConfigToControls(int Code, const rtl::TStringList& Config);
    // Clears Config, then appends the keys of Code's page in key order. Any other code: empty.
    void ControlsToConfig(int Code, rtl::TStringList& Config) const;

    // The stability check boxes of types 0 and 4: enable the two stability spin edits exactly
    // when the box is ticked. Run on every change of the box, by the user or by a load.
    void cbBU4263MxMotionClick();
    void cbTenzoMotionClick();
    // The two lists' change handlers, run only on the user's choice: a list left without a
    // selection selects its initial item ("9600", "килограммах").
    void cbMicrosimBaudRateChange();
    void cbFlintecEDChange();

private:
    struct TPage {
        const TPageSpec* Spec;
        std::vector<QWidget*> Controls; // parallel to Spec->Controls
    };

    void BuildPage(int Code);
    QWidget* CreateControl(int Code, int Index);
    int ControlIndex(int Code, const char* Name) const;
    bool FindControl(const char* Name, int& Code, int& Index) const;
    void StabilityClick(int Code);
    void ListChange(int Code, int Index);

    std::vector<TPage> FPages;
};
