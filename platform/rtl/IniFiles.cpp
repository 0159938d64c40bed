#include "rtl/IniFiles.h"

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {
namespace {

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

} // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
    std::ifstream in(FFileName, std::ios::binary);
    if (!in)
        return;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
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
    }
}

const TIniFile::Line* TIniFile::Find(const std::string& Section, const std::string& Ident) const {
    for (const auto& l : FLines)
        if (!l.key.empty() && SameText(l.section, Section) && SameText(l.key, Ident))
            return &l;
    return nullptr;
}

bool TIniFile::SectionExists(const std::string& Section) const {
    for (const auto& l : FLines)
        if (!l.key.empty() && SameText(l.section, Section))
            return true;
    return false;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
    return Find(Section, Ident) != nullptr;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    const Line* l = Find(Section, Ident);
    if (!l)
        return Default;
    std::string t = Trim(l->text);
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
    std::vector<std::string> out;
    for (const auto& l : FLines) {
        if (l.key.empty())
            continue;
        bool seen = false;
        for (const auto& s : out)
            seen = seen || SameText(s, l.section);
        if (!seen)
            out.push_back(l.section);
    }
    return out;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
    std::vector<std::string> out;
    for (const auto& l : FLines)
        if (!l.key.empty() && SameText(l.section, Section))
            out.push_back(l.key);
    return out;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    std::string text = Ident + "=" + Value;
    for (auto& l : FLines)
        if (!l.key.empty() && SameText(l.section, Section) && SameText(l.key, Ident)) {
            l.text = text;
            return;
        }
    // Append after the last line of the section's last header block, or a new section at the end.
    size_t insertAt = FLines.size();
    bool found = false;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (FLines[i].isHeader && SameText(FLines[i].section, Section)) {
            found = true;
            size_t j = i + 1;
            while (j < FLines.size() && !FLines[j].isHeader)
                ++j;
            while (j > i + 1 && Trim(FLines[j - 1].text).empty())
                --j; // keep blank separator lines after the new key
            insertAt = j;
        }
    }
    if (!found) {
        FLines.push_back(Line{"[" + Section + "]", Section, {}, true});
        insertAt = FLines.size();
    }
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{text, found ? FLines[insertAt - 1].section : Section, Ident, false});
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
    std::erase_if(FLines, [&](const Line& l) {
        return !l.key.empty() && SameText(l.section, Section) && SameText(l.key, Ident);
    });
}

void TIniFile::EraseSection(const std::string& Section) {
    std::erase_if(FLines, [&](const Line& l) { return SameText(l.section, Section); });
}

std::string TIniFile::Text() const {
    std::string out;
    for (const auto& l : FLines)
        out += l.text + "\r\n";
    return out;
}

void TIniFile::UpdateFile() const {
    const std::string err = "Unable to write to " + FFileName;
    std::string tmp = FFileName + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw Exception(err);
    bool ok = WriteAll(fd, Text()) && ::fsync(fd) == 0;
    // Keep the old file's permissions (a new file gets 0644) rather than mkstemp's 0600.
    struct stat st {};
    mode_t mode = ::stat(FFileName.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), FFileName.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw Exception(err);
    }
}

} // namespace rtl
