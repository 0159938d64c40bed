// Small routines that clean up received frames. All work on bytes (values 0 to 255), never on
// letters or a code page, keep no state and may be called from any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

// A set of byte values, one bit per value.
class TCharSet {
public:
    TCharSet() = default;
    // The bytes of Chars.
    explicit TCharSet(std::string_view Chars);
    // The byte values First to Last, both included; empty when First > Last.
    static TCharSet Range(unsigned char First, unsigned char Last);

    bool Contains(unsigned char Ch) const { return FBits.test(Ch); }
    TCharSet operator+(const TCharSet& Other) const;

private:
    std::bitset<256> FBits;
};

// S without every byte that is not in Chars; the rest keep their order.
std::string KeepChars(std::string_view S, const TCharSet& Chars);

// S without every byte that is in Chars; the rest keep their order.
std::string DeleteChars(std::string_view S, const TCharSet& Chars);

// 1-based position of the last byte of S equal to Ch; 0 when there is none.
int32_t LastCharPos(char Ch, std::string_view S);

// Replaces the leftmost OldText again and again, each search from the start of the current text,
// so an occurrence that a replacement forms with the bytes before it is replaced too
// ('aab', 'ab' -> 'b' gives 'b'). An empty OldText is never found: the result is S.
// A NewText that contains a non-empty OldText would be found again without end; it is a caller
// fault and raises std::invalid_argument.
std::string ReplaceAll(std::string_view S, std::string_view OldText, std::string_view NewText);
