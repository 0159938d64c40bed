#include "rtl/IniFiles.h"

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {
namespace {

// After a file of this many lines the freed memory is handed back to the system: the allocator
// would otherwise keep the many small blocks of a huge file for the rest of the run.
constexpr size_t kReleaseAfterLines = 1 << 16;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// FNV-1a over the upper-case letters, so names that SameText finds equal hash alike.
uint64_t NameHash(const std::string& Name, uint64_t Hash = 14695981039346656037ull) {
    for (char c : Name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            u = static_cast<unsigned char>(u - 32);
        Hash = (Hash ^ u) * 1099511628211ull;
    }
    return Hash;
}

uint64_t KeyHash(const std::string& Section, const std::string& Key) {
    // A line break can be in neither name, so it separates them unambiguously.
    return NameHash(Key, NameHash(Section + "\n"));
}

// The file's text; Error gets the system's error number when the file is there but cannot be
// read, and stays 0 for a missing file, which reads as empty.
std::string ReadWholeFile(const std::string& FileName, int& Error) {
    std::string text;
    int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            Error = errno;
        return text;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Error = errno; // a folder, an I/O error: what was read so far is not the file
            text.clear();
        }
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The line ends at Pos: CR LF, LF or a lone CR. Returns the length of the end, 0 for none.
size_t LineEndAt(const std::string& Text, size_t Pos) {
    if (Text[Pos] == '\n')
        return 1;
    if (Text[Pos] == '\r')
        return Pos + 1 < Text.size() && Text[Pos + 1] == '\n' ? 2 : 1;
    return 0;
}

const char kTempInfix[] = ".tmp-";
constexpr size_t kTempRandomChars = 6;
const char kTempAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whether Name is Base followed by the temporary infix and random part UpdateFile gives.
bool IsTempNameOf(const std::string& Name, const std::string& Base) {
    const std::string prefix = Base + kTempInfix;
    if (Name.size() != prefix.size() + kTempRandomChars || Name.compare(0, prefix.size(), prefix))
        return false;
    for (size_t i = prefix.size(); i < Name.size(); ++i)
        if (Name[i] == '\0' || !std::strchr(kTempAlphabet, Name[i]))
            return false;
    return true;
}

// Removes temporary files of File that a killed write left behind. A writer holds an exclusive
// lock on its temporary file until the file is renamed, so one whose lock can be taken is
// abandoned; files of another owner are left alone.
void RemoveStaleTempFiles(const std::string& File) {
    size_t slash = File.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : File.substr(0, slash));
    const std::string base = slash == std::string::npos ? File : File.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(dir))
        if (IsTempNameOf(e->d_name, base))
            candidates.push_back(folder + "/" + e->d_name);
    ::closedir(dir);
    for (const auto& path : candidates) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// Creates and locks a new temporary file for File, with the permissions the umask allows.
int CreateTempFile(const std::string& File, std::string& Path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTempRandomChars];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            continue;
        Path = File + kTempInfix;
        for (unsigned char r : random)
            Path += kTempAlphabet[r % (sizeof kTempAlphabet - 1)];
        int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return -1;
        }
        struct stat st {};
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Another writer may have taken it for stale between creation and lock.
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
    std::string text = ReadWholeFile(FFileName, FReadError);
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3; // byte order mark of editors that save UTF-8 with one
    size_t lineCount = 1;
    for (size_t i = pos; i < text.size(); ++i)
        if (size_t end = LineEndAt(text, i)) {
            ++lineCount;
            i += end - 1;
        }
    FLines.reserve(lineCount);
    std::string section;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && !LineEndAt(text, end))
            ++end;
        std::string raw = text.substr(pos, end - pos);
        pos = end < text.size() ? end + LineEndAt(text, end) : end;
        Line line{raw, section, {}, false};
        std::string t = Trim(raw);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            line.section = section;
            line.isHeader = true;
        } else if (!t.empty() && t.front() != ';') {
            size_t eq = t.find('=');
            if (eq != std::string::npos && eq > 0)
                line.key = Trim(t.substr(0, eq));
        }
        FLines.push_back(std::move(line));
        IndexLine(FLines.size() - 1);
    }
}

TIniFile::~TIniFile() {
    const bool large = FLines.capacity() >= kReleaseAfterLines;
    if (!large)
        return;
    std::vector<Line>().swap(FLines);
    std::vector<Section>().swap(FSections);
    FSectionByName = {};
    FFirstKeyByName = {};
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

size_t TIniFile::FindSection(const std::string& Name) const {
    auto [b, e] = FSectionByName.equal_range(NameHash(Name));
    for (auto it = b; it != e; ++it) {
        const Section& s = FSections[it->second];
        size_t line = s.lastHeader != npos ? s.lastHeader : s.keys.front();
        if (SameText(FLines[line].section, Name))
            return it->second;
    }
    return npos;
}

void TIniFile::IndexLine(size_t Index) {
    const Line& l = FLines[Index];
    if (!l.isHeader && l.key.empty())
        return;
    size_t found = FindSection(l.section);
    if (found == npos) {
        found = FSections.size();
        FSectionByName.emplace(NameHash(l.section), found);
        FSections.push_back(Section{npos, {}});
    }
    Section& s = FSections[found];
    if (l.isHeader) {
        s.lastHeader = Index;
        return;
    }
    s.keys.push_back(Index);
    if (Find(l.section, l.key) == npos)
        FFirstKeyByName.emplace(KeyHash(l.section, l.key), Index);
}

void TIniFile::Reindex() {
    FSections.clear();
    FSectionByName.clear();
    FFirstKeyByName.clear();
    for (size_t i = 0; i < FLines.size(); ++i)
        IndexLine(i);
}

void TIniFile::Clear() {
    FLines.clear();
    Reindex();
}

size_t TIniFile::Find(const std::string& Section, const std::string& Ident) const {
    auto [b, e] = FFirstKeyByName.equal_range(KeyHash(Section, Ident));
    for (auto it = b; it != e; ++it) {
        const Line& l = FLines[it->second];
        if (SameText(l.section, Section) && SameText(l.key, Ident))
            return it->second;
    }
    return npos;
}

bool TIniFile::SectionExists(const std::string& Section) const {
    size_t s = FindSection(Section);
    return s != npos && !FSections[s].keys.empty();
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
    return Find(Section, Ident) != npos;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    size_t line = Find(Section, Ident);
    if (line == npos)
        return Default;
    std::string t = Trim(FLines[line].text);
    std::string value = Trim(t.substr(t.find('=') + 1));
    if (value.size() > MaxValueLength)
        value.resize(MaxValueLength);
    return value;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                              int32_t Default) const {
    std::string s = ReadString(Section, Ident, "");
    // Only "$" and "0x" introduce hexadecimal here; the conversion itself also takes "x".
    if (!s.empty() && (s[0] == 'x' || s[0] == 'X'))
        return Default;
    return StrToIntDef(s, Default);
}

std::vector<std::string> TIniFile::ReadSections() const {
    // In the order of each section's first key, named as the block holding that key spells it.
    std::vector<size_t> firstKeys;
    for (const auto& s : FSections)
        if (!s.keys.empty())
            firstKeys.push_back(s.keys.front());
    std::sort(firstKeys.begin(), firstKeys.end());
    std::vector<std::string> out;
    out.reserve(firstKeys.size());
    for (size_t line : firstKeys)
        out.push_back(FLines[line].section);
    return out;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
    std::vector<std::string> out;
    if (size_t s = FindSection(Section); s != npos)
        for (size_t line : FSections[s].keys)
            out.push_back(FLines[line].key);
    return out;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    std::string text = Ident + "=" + Value;
    if (size_t line = Find(Section, Ident); line != npos) {
        FLines[line].text = text;
        return;
    }
    // Append after the last line of the section's last header block, or a new section at the end.
    const size_t s = FindSection(Section);
    if (s == npos || FSections[s].lastHeader == npos) {
        FLines.push_back(Line{"[" + Section + "]", Section, {}, true});
        IndexLine(FLines.size() - 1);
        FLines.push_back(Line{text, Section, Ident, false});
        IndexLine(FLines.size() - 1);
        return;
    }
    const size_t header = FSections[s].lastHeader;
    size_t j = header + 1;
    while (j < FLines.size() && !FLines[j].isHeader)
        ++j;
    while (j > header + 1 && Trim(FLines[j - 1].text).empty())
        --j; // keep blank separator lines after the new key
    const bool atEnd = j == FLines.size();
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(j),
                  Line{text, FLines[j - 1].section, Ident, false});
    // A line in the middle moves every later one; the index is built anew then.
    if (atEnd)
        IndexLine(j);
    else
        Reindex();
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
    std::erase_if(FLines, [&](const Line& l) {
        return !l.key.empty() && SameText(l.section, Section) && SameText(l.key, Ident);
    });
    Reindex();
}

void TIniFile::EraseSection(const std::string& Section) {
    std::erase_if(FLines, [&](const Line& l) { return SameText(l.section, Section); });
    Reindex();
}

std::string TIniFile::Text() const {
    std::string out;
    for (const auto& l : FLines)
        out += l.text + "\r\n";
    return out;
}

void TIniFile::UpdateFile() const {
    const std::string err = "Unable to write to " + FFileName;
    RemoveStaleTempFiles(FFileName);
    std::string tmp;
    int fd = CreateTempFile(FFileName, tmp);
    if (fd < 0)
        throw Exception(err);
    bool ok = WriteAll(fd, Text()) && ::fsync(fd) == 0;
    // An existing file keeps its permissions; a new one has those it was created with.
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) == 0)
        ok = ::fchmod(fd, st.st_mode & 07777) == 0 && ok;
    // Renamed while still locked, so no other writer takes it for stale in between.
    ok = ok && std::rename(tmp.c_str(), FFileName.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        throw Exception(err);
}

} // namespace rtl
