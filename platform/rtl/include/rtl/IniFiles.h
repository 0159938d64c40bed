// INI files in the Windows profile format, read and written by our own code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

// The whole file is read when the object is created (a missing file reads as empty) and written
// back by UpdateFile. Section and key names match without regard to ASCII case; a section counts
// as present only while it holds a key; a value read is cut at 2047 characters; there are no
// inline comments (values may hold ";"); lines are written with CR LF.
class TIniFile {
public:
    explicit TIniFile(std::string FileName);
    const std::string& FileName() const { return FFileName; }

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Ident) const;
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Decimal, or hexadecimal after "$" or "0x"; anything else gives Default.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                        int32_t Default) const;
    // Section names in file order (present ones only).
    std::vector<std::string> ReadSections() const;
    // Key names of a section in file order.
    std::vector<std::string> ReadSection(const std::string& Section) const;

    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
    void DeleteKey(const std::string& Section, const std::string& Ident);
    void EraseSection(const std::string& Section);
    // Forgets every line, so UpdateFile writes only what is written from now on.
    void Clear() { FLines.clear(); }

    // Writes the whole text to a temporary file in the same folder and renames it over the
    // file, so a failed write leaves the old file as it was. Raises rtl::Exception
    // "Unable to write to <path>" on failure.
    void UpdateFile() const;
    // The file's text as UpdateFile writes it.
    std::string Text() const;

    static constexpr size_t MaxValueLength = 2047;

private:
    struct Line {
        std::string text;    // the line as read or written, without its line end
        std::string section; // the section the line belongs to ("" before the first)
        std::string key;     // key name for a key line, empty otherwise
        bool isHeader = false;
    };
    const Line* Find(const std::string& Section, const std::string& Ident) const;

    std::string FFileName;
    std::vector<Line> FLines;
};

} // namespace rtl
