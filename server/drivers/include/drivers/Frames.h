// Pieces the device threads share for cutting frames out of their receive buffer and reading
// numbers from them. Everything here is a pure function of its arguments, so tests can feed it
// bytes alone.
#pragma once

#include "core/MStrings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What one frame converts to: the values that the accepted-frame step writes into the slot.
struct TFrameResult {
    double Massa = 0.0;         // weight in tonnes; taken only when ErrMsg is false
    bool ErrMsg = false;        // the frame did not convert: the slot keeps its previous weight
    std::optional<bool> Motion; // the motion state, when the device's motion check is on

    bool operator==(const TFrameResult&) const = default;
};

// Framing of indicators that send text lines: a line ends with Terminator, and the cutter looks
// at the buffer only while it is longer than CutAbove bytes, so a short remainder waits for more
// bytes. Bytes that hold no terminator are dropped whole once there are more than DropAbove.
struct TLineFormat {
    std::size_t CutAbove;
    std::size_t DropAbove;
    std::string_view Terminator; // never empty
};

// Cuts at most one line off the front of Buffer: the text before the first terminator (possibly
// empty), with the terminator removed too. Nothing when no line was cut; the buffer may have
// been emptied then (junk).
std::optional<std::string> CutLine(std::string& Buffer, const TLineFormat& Format);

// The number of a text that holds only "-", "." and digits: an optional leading "-", then a run
// of digits with at most one "." anywhere in it; a run that is a lone "." reads as 0. Nothing for
// an empty text, a lone "-", a second "-" or a second ".", or any other character.
std::optional<double> ParseSignedDecimal(std::string_view Text);

// A number as the indicators' free-form fields hold it, "." as the decimal separator: optional
// blanks, an optional "+" or "-", digits with at most one "." before, among or after them (a
// lone "." reads as 0), optionally "E" or "e" with an optional sign and at least one digit,
// optional blanks. Nothing for any other text, and for a value beyond the range of a double.
std::optional<double> ParseDecimalNumber(std::string_view Text);

// Text in ASCII upper case; other bytes are kept as they are.
std::string UpperAscii(std::string_view Text);

// Character sets the text indicators clean their frames with.
const TCharSet& PrintableChars(); // printable ASCII, 32 to 126
const TCharSet& NumberChars();    // "-", "." and the digits
