/*
 * Provides byte sets held as one bit per byte value, filters that keep or drop the bytes of a set,
 * a 1-based last-position search, and a replace-all that rescans only where a new occurrence can
 * form.
 */
#include "core/MStrings.h"

#include <stdexcept>

TCharSet::TCharSet(std::string_view Chars) {
    for (char Ch : Chars) {
        FBits.set(static_cast<unsigned char>(Ch));
    }
}

TCharSet TCharSet::Range(unsigned char First, unsigned char Last) {
    TCharSet Result;
    // The counter is unsigned rather than unsigned char, so a range ending at 255 stops at 256
    // instead of wrapping round and looping forever.
    for (unsigned Value = First; Value <= Last; ++Value) {
        Result.FBits.set(Value);
    }
    return Result;
}

TCharSet TCharSet::operator+(const TCharSet& Other) const {
    TCharSet Result;
    Result.FBits = FBits | Other.FBits;
    return Result;
}

std::string KeepChars(std::string_view S, const TCharSet& Chars) {
    std::string Result;
    Result.reserve(S.size());
    for (char Ch : S) {
        if (Chars.Contains(static_cast<unsigned char>(Ch))) {
            Result.push_back(Ch);
        }
    }
    return Result;
}

std::string DeleteChars(std::string_view S, const TCharSet& Chars) {
    std::string Result;
    Result.reserve(S.size());
    for (char Ch : S) {
        if (!Chars.Contains(static_cast<unsigned char>(Ch))) {
            Result.push_back(Ch);
        }
    }
    return Result;
}

int32_t LastCharPos(char Ch, std::string_view S) {
    const std::size_t Pos = S.rfind(Ch);
    // The position is 1-based, with 0 meaning absent: 'a' in "abca" gives 4.
    return Pos == std::string_view::npos ? 0 : static_cast<int32_t>(Pos + 1);
}

std::string ReplaceAll(std::string_view S, std::string_view OldText, std::string_view NewText) {
    std::string Result(S);
    if (OldText.empty()) {
        return Result;
    }
    // The rescan starts at or before the replaced spot, so new text containing the old text would
    // be found there again on every pass and the loop would never end.
    if (NewText.find(OldText) != std::string_view::npos) {
        throw std::invalid_argument("ReplaceAll: the new text contains the text it replaces");
    }
    // The text before a replaced occurrence held no occurrence, so a new one can only start
    // within the last OldText.size() - 1 bytes before it; searching from there finds exactly
    // what a search from the first byte would find.
    std::size_t From = 0;
    for (;;) {
        const std::size_t Pos = Result.find(OldText, From);
        if (Pos == std::string::npos) {
            return Result;
        }
        Result.replace(Pos, OldText.size(), NewText);
        // Example: ReplaceAll("aabb", "ab", "b") finds "ab" at 1 and gives "abb" with From 0; then
        // it finds "ab" at 0 and gives "bb", which has no further match.
        From = Pos >= OldText.size() - 1 ? Pos - (OldText.size() - 1) : 0;
    }
}
