/*
 * Holds a byte buffer that is read and written at a position FPos, splits text into a list of
 * lines, and looks up name=value lines by name with SameText, which compares ASCII letters without
 * regard to case.
 */
#include "rtl/Classes.h"

#include <algorithm>
#include <cstring>

namespace rtl {

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                   : Origin == TSeekOrigin::soCurrent ? FPos
                                                      : Size();
    // A position before the start is clamped to 0, but one past the end is kept: with Size 10,
    // Seek(-20, soBeginning) gives 0 and Seek(5) from the end gives 15.
    FPos = std::max<int64_t>(0, base + Offset);
    return FPos;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPos >= Size())
        return 0;
    int64_t n = std::min<int64_t>(Count, Size() - FPos);
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    // A write at a position past the end first grows the buffer to FPos + Count.
    size_t end = static_cast<size_t>(FPos) + static_cast<size_t>(Count);
    if (end > FData.size())
        FData.resize(end);
    std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos = static_cast<int64_t>(end);
    return Count;
}

// CR LF, LF and a lone CR each end one line. Empty lines inside the text are kept, but a final
// break adds none, so "a\r\n\r\nb" gives "a", "", "b".
void TStringList::SetText(const std::string& text) {
    FLines.clear();
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            FLines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        FLines.push_back(line);
}

// Every line, the last one too, ends in CR LF.
std::string TStringList::Text() const {
    std::string out;
    for (const auto& l : FLines)
        out += l + "\r\n";
    return out;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

int TStringList::IndexOfName(const std::string& Name) const {
    for (size_t i = 0; i < FLines.size(); ++i) {
        size_t eq = FLines[i].find('=');
        // The name is the text before the first '=', without trimming, so the line "Key =1" does
        // not match "Key".
        if (eq != std::string::npos && SameText(FLines[i].substr(0, eq), Name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TStringList::Values(const std::string& Name) const {
    int i = IndexOfName(Name);
    if (i < 0)
        return {};
    const std::string& l = FLines[static_cast<size_t>(i)];
    return l.substr(l.find('=') + 1);
}

} // namespace rtl
