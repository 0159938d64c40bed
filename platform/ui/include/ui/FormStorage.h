// Placement of windows and layout of grids kept in an INI file, the way the form library's
// storage add-ons keep them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QHeaderView;
class QWidget;

namespace rtl {
class TIniFile;
}

namespace ui {

// The INI file behind one or more form storages. Inert until a file name is bound: reads give
// their defaults and writes go nowhere. Every change is written to the file at once (between
// BeginUpdate and EndUpdate, once at the end). Booleans are stored as numbers ("1", "0"), floats
// as text. Main thread only.
class TAppIniFileStorage {
public:
    TAppIniFileStorage();
    ~TAppIniFileStorage();
    TAppIniFileStorage(const TAppIniFileStorage&) = delete;
    TAppIniFileStorage& operator=(const TAppIniFileStorage&) = delete;

    // Binds the file and reloads everything from it (a missing file reads as empty and is
    // created by the first write); an empty name unbinds.
    void SetFileName(const std::string& FileName);
    const std::string& FileName() const { return FFileName; }
    bool Bound() const { return FIni != nullptr; }

    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                        int32_t Default) const;
    // A number (non-zero is true) or one of TRUE, YES, Y, FALSE, NO, N in any case.
    bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
    // Text with "." or "," as the decimal separator.
    double ReadFloat(const std::string& Section, const std::string& Ident, double Default) const;

    // Each raises rtl::Exception when the file cannot be written (the old file stays).
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
    void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
    void WriteFloat(const std::string& Section, const std::string& Ident, double Value);
    void EraseSection(const std::string& Section);

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

private:
    void Changed();

    std::string FFileName;
    std::unique_ptr<rtl::TIniFile> FIni;
    int FUpdateCount = 0;
    bool FDirty = false;
};

// What a form storage keeps of a window.
enum TPlacementOption : unsigned {
    fpLocation = 1, // Left, Top
    fpSize = 2,     // Width, Height
    fpState = 4,    // WindowState: 0 normal, 1 minimized, 2 maximized
    fpAll = fpLocation | fpSize | fpState,
};

// Keeps a window's placement and grids' column layouts under a path such as "Form\" or "Hard\"
// of a shared TAppIniFileStorage. Layout in the file:
//   [Form]                 the window: Left, Top, Width, Height of its client area,
//                          WindowState
//   [Hard\DBGridCOM]       a grid: ColumnCount, then per column (logical index i)
//                          Column<i>.Width and Column<i>.Position (its place from the left)
// Everything does nothing and answers false while the storage has no file.
class TFormStorage {
public:
    TFormStorage(TAppIniFileStorage& Storage, std::string Path, unsigned Options = fpAll);

    // The path without its trailing "\", then "\" and Name when one is given.
    std::string Section(const std::string& Name = {}) const;

    // False when inert or the file could not be written (placement is not worth a failure).
    bool SavePlacement(const QWidget& Window);
    // False when inert or nothing is stored. A stored position that would put the window off
    // every screen is not used, nor is a size that is not positive; a minimized window comes
    // back in its normal state.
    bool RestorePlacement(QWidget& Window);

    bool SaveColumns(const QHeaderView& Header, const std::string& Name);
    // Applied only when the stored column count matches; widths that are not positive and an
    // order that is not a permutation of the columns are not used.
    bool RestoreColumns(QHeaderView& Header, const std::string& Name);

private:
    bool EndUpdate();

    TAppIniFileStorage& FStorage;
    std::string FPath;
    unsigned FOptions;
};

} // namespace ui
