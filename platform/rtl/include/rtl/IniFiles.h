// INI files in the Windows profile format, read and written by our own code.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtl {

// The whole file is read when the object is created (a missing file reads as empty) and written
// back by UpdateFile. Section and key names match without regard to ASCII case; a section counts
// as present only while it holds a key; of duplicate keys the first in the file counts; a value
// read is cut at 2047 characters; there are no inline comments (values may hold ";"). Lines may
// end in CR LF, LF or a lone CR, and a UTF-8 byte order mark at the start is skipped; lines are
// written with CR LF and without a mark. Sections and keys are indexed as the file is read, so
// reading and looking up take time in proportion to the file's size.
class TIniFile {
public:
    explicit TIniFile(std::string FileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;
    const std::string& FileName() const { return FFileName; }
    // The system's error number when the file is there but could not be read (no permission, a
    // folder of that name); it then reads as empty, as a missing file does, for which this is 0.
    int ReadError() const { return FReadError; }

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
    void Clear();

    // Writes the whole text to a temporary file "<file>.tmp-XXXXXX" in the same folder and
    // renames it over the file, so a failed write leaves the old file as it was. The file keeps
    // the permissions it had; a new one gets those the umask allows. Temporary files of that
    // pattern left by an earlier write that was killed half-way are removed first (one still
    // being written by another process is not). Raises rtl::Exception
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
    // Where a section's lines are: its last header (npos when none) and its key lines in
    // file order.
    struct Section {
        size_t lastHeader;
        std::vector<size_t> keys;
    };
    static constexpr size_t npos = static_cast<size_t>(-1);

    // The line of the first key of that name, or npos.
    size_t Find(const std::string& Section, const std::string& Ident) const;
    // The index into FSections, or npos.
    size_t FindSection(const std::string& Name) const;
    // Adds FLines[Index], which is last among the lines of its section, to the index.
    void IndexLine(size_t Index);
    void Reindex();

    std::string FFileName;
    int FReadError = 0;
    std::vector<Line> FLines;
    // Both maps go by a hash of the names without regard to case; every hit is checked against
    // the names in FLines, so equal hashes of different names do no harm.
    std::vector<Section> FSections;
    std::unordered_multimap<uint64_t, size_t> FSectionByName;  // -> index into FSections
    std::unordered_multimap<uint64_t, size_t> FFirstKeyByName; // -> line of the first such key
};

} // namespace rtl
