/*
 * Keeps window placement and table-header columns in an INI file across runs. TAppIniFileStorage
 * wraps an optional rtl::TIniFile. While no file name is bound, reads return their defaults and
 * writes are dropped. Otherwise each write reaches the file at once, unless an update is open;
 * then the closing EndUpdate writes the file a single time. TFormStorage keeps one window's values
 * under a section built from its path, groups its writes in one update and reports a failed file
 * write as false instead of letting the rtl::Exception through.
 */
#include "ui/FormStorage.h"

#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QWidget>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <vector>

namespace ui {

TAppIniFileStorage::TAppIniFileStorage() = default;
TAppIniFileStorage::~TAppIniFileStorage() = default;

void TAppIniFileStorage::SetFileName(const std::string& FileName) {
    FFileName = FileName;
    // An empty name unbinds the storage. FDirty is cleared so that a later EndUpdate writes the
    // new file only when it has itself been changed.
    FIni = FileName.empty() ? nullptr : std::make_unique<rtl::TIniFile>(FileName);
    FDirty = false;
}

std::string TAppIniFileStorage::ReadString(const std::string& Section, const std::string& Ident,
                                           const std::string& Default) const {
    return FIni ? FIni->ReadString(Section, Ident, Default) : Default;
}

int32_t TAppIniFileStorage::ReadInteger(const std::string& Section, const std::string& Ident,
                                        int32_t Default) const {
    return FIni ? FIni->ReadInteger(Section, Ident, Default) : Default;
}

bool TAppIniFileStorage::ReadBool(const std::string& Section, const std::string& Ident,
                                  bool Default) const {
    // Words come first, case-insensitive, then any integer, so "yes" and "2" give true while "n"
    // and "0" give false; an empty or other text gives Default.
    const std::string v = ReadString(Section, Ident, {});
    for (const char* t : {"TRUE", "YES", "Y"})
        if (rtl::SameText(v, t))
            return true;
    for (const char* f : {"FALSE", "NO", "N"})
        if (rtl::SameText(v, f))
            return false;
    if (auto n = rtl::TryStrToInt(v))
        return *n != 0;
    return Default;
}

double TAppIniFileStorage::ReadFloat(const std::string& Section, const std::string& Ident,
                                     double Default) const {
    std::string v = ReadString(Section, Ident, {});
    // Decimal commas are taken as points, so "1,5" reads as 1.5. The whole text must parse, so
    // "1.5 " or an empty value gives Default.
    for (char& c : v)
        if (c == ',')
            c = '.';
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    return ec == std::errc() && end == v.data() + v.size() && !v.empty() ? d : Default;
}

void TAppIniFileStorage::WriteString(const std::string& Section, const std::string& Ident,
                                     const std::string& Value) {
    if (!FIni)
        return;
    FIni->WriteString(Section, Ident, Value);
    Changed();
}

void TAppIniFileStorage::WriteInteger(const std::string& Section, const std::string& Ident,
                                      int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TAppIniFileStorage::WriteBool(const std::string& Section, const std::string& Ident,
                                   bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TAppIniFileStorage::WriteFloat(const std::string& Section, const std::string& Ident,
                                    double Value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value);
    WriteString(Section, Ident, ec == std::errc() ? std::string(buf, end) : std::string("0"));
}

void TAppIniFileStorage::EraseSection(const std::string& Section) {
    if (!FIni)
        return;
    FIni->EraseSection(Section);
    Changed();
}

void TAppIniFileStorage::EndUpdate() {
    // An EndUpdate without an open update does nothing. The file is written only when the
    // outermost update closes and something was changed inside it.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FDirty && FIni) {
        FDirty = false;
        FIni->UpdateFile();
    }
}

void TAppIniFileStorage::Changed() {
    FDirty = true;
    // Outside an update every change goes to the file at once. FIni is set here because both
    // callers return early without it.
    if (FUpdateCount == 0) {
        FDirty = false;
        FIni->UpdateFile();
    }
}

namespace {

// With no screens reported this is always false, so no stored location is used.
bool OnSomeScreen(const QRect& r) {
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(r))
            return true;
    return false;
}

} // namespace

TFormStorage::TFormStorage(TAppIniFileStorage& Storage, std::string Path, unsigned Options)
    : FStorage(Storage), FPath(std::move(Path)), FOptions(Options) {}

std::string TFormStorage::Section(const std::string& Name) const {
    // Trailing backslashes of the path are dropped and Name is joined with one. Path "Forms\Main\"
    // with Name "Grid" gives "Forms\Main\Grid"; an empty path gives "Grid" alone, and an empty
    // Name gives the path alone.
    std::string s = FPath;
    while (!s.empty() && s.back() == '\\')
        s.pop_back();
    if (!Name.empty())
        s += s.empty() ? Name : "\\" + Name;
    return s;
}

bool TFormStorage::EndUpdate() {
    // A failing file write surfaces as an rtl::Exception from the storage and is turned into false
    // here.
    try {
        FStorage.EndUpdate();
        return true;
    } catch (const rtl::Exception&) {
        return false;
    }
}

bool TFormStorage::SavePlacement(const QWidget& Window) {
    if (!FStorage.Bound())
        return false;
    // normalGeometry keeps the restored size of a maximized or minimized window. When Qt has none
    // it is invalid, and the current geometry is used instead.
    QRect r = Window.normalGeometry();
    if (!r.isValid())
        r = Window.geometry();
    const std::string sec = Section();
    FStorage.BeginUpdate(); // in memory until EndUpdate, which writes the file once
    if (FOptions & fpLocation) {
        FStorage.WriteInteger(sec, "Left", r.left());
        FStorage.WriteInteger(sec, "Top", r.top());
    }
    if (FOptions & fpSize) {
        FStorage.WriteInteger(sec, "Width", r.width());
        FStorage.WriteInteger(sec, "Height", r.height());
    }
    if (FOptions & fpState) {
        const Qt::WindowStates st = Window.windowState();
        // Minimized wins when both flags are set.
        FStorage.WriteInteger(sec, "WindowState",
                              st.testFlag(Qt::WindowMinimized)   ? 1
                              : st.testFlag(Qt::WindowMaximized) ? 2
                                                                 : 0);
    }
    return EndUpdate();
}

bool TFormStorage::RestorePlacement(QWidget& Window) {
    if (!FStorage.Bound())
        return false;
    const std::string sec = Section();
    // INT32_MIN marks an absent key, so any stored value, even a negative one, is told apart from
    // a missing one. Testing it first also keeps std::abs from ever seeing INT32_MIN.
    constexpr int32_t kNone = INT32_MIN;
    QRect r = Window.geometry();
    bool stored = false;
    if (FOptions & fpSize) {
        const int32_t w = FStorage.ReadInteger(sec, "Width", kNone);
        const int32_t h = FStorage.ReadInteger(sec, "Height", kNone);
        if (w != kNone && h != kNone && w > 0 && h > 0 && w <= 32767 && h <= 32767) {
            r.setSize(QSize(w, h));
            stored = true;
        }
    }
    // The size is already applied to r, so the screen test uses the restored size. A place that
    // meets no screen's available area is ignored, and the window keeps its current position.
    if (FOptions & fpLocation) {
        const int32_t x = FStorage.ReadInteger(sec, "Left", kNone);
        const int32_t y = FStorage.ReadInteger(sec, "Top", kNone);
        if (x != kNone && y != kNone && std::abs(x) <= 32767 && std::abs(y) <= 32767 &&
            OnSomeScreen(QRect(QPoint(x, y), r.size()))) {
            r.moveTopLeft(QPoint(x, y));
            stored = true;
        }
    }
    if (stored)
        Window.setGeometry(r);
    if (FOptions & fpState) {
        const int32_t st = FStorage.ReadInteger(sec, "WindowState", kNone);
        if (st != kNone) {
            // Only maximized is brought back. A stored 1 (minimized) or 0 gives a normal window,
            // yet it still counts as restored.
            Qt::WindowStates ws =
                Window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
            if (st == 2)
                ws |= Qt::WindowMaximized;
            Window.setWindowState(ws);
            stored = true;
        }
    }
    return stored;
}

bool TFormStorage::SaveColumns(const QHeaderView& Header, const std::string& Name) {
    if (!FStorage.Bound())
        return false;
    const std::string sec = Section(Name);
    FStorage.BeginUpdate();
    // Erasing first drops Column entries left over from a header that had more columns.
    FStorage.EraseSection(sec);
    FStorage.WriteInteger(sec, "ColumnCount", Header.count());
    for (int i = 0; i < Header.count(); ++i) {
        const std::string col = "Column" + std::to_string(i);
        FStorage.WriteInteger(sec, col + ".Width", Header.sectionSize(i));
        FStorage.WriteInteger(sec, col + ".Position", Header.visualIndex(i));
    }
    return EndUpdate();
}

bool TFormStorage::RestoreColumns(QHeaderView& Header, const std::string& Name) {
    if (!FStorage.Bound())
        return false;
    const std::string sec = Section(Name);
    const int n = Header.count();
    // A header whose column count differs from the stored one is left untouched.
    if (n == 0 || FStorage.ReadInteger(sec, "ColumnCount", -1) != n)
        return false;
    std::vector<int> logicalAt(n, -1); // logical column for each position
    bool permutation = true;
    for (int i = 0; i < n; ++i) {
        const std::string col = "Column" + std::to_string(i);
        const int32_t w = FStorage.ReadInteger(sec, col + ".Width", 0);
        if (w > 0 && w <= 32767)
            Header.resizeSection(i, w);
        const int32_t p = FStorage.ReadInteger(sec, col + ".Position", -1);
        // Widths are taken per column, but positions only when together they form a permutation of
        // 0..n-1. One duplicate or out-of-range position keeps the whole current order, and the
        // result is still true.
        if (p < 0 || p >= n || logicalAt[p] != -1)
            permutation = false;
        else
            logicalAt[p] = i;
    }
    if (permutation)
        for (int p = 0; p < n; ++p)
            Header.moveSection(Header.visualIndex(logicalAt[p]), p);
    return true;
}

} // namespace ui
