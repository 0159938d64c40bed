// What the broadcast thread's refresh writes on the main window: the weight label (text and font
// colour) and the number of connected clients. The main window implements it; every call comes on
// the main thread.
#pragma once

#include <cstdint>
#include <string>

// A colour as the form library stores it: 0x00BBGGRR for a fixed colour, or 0xFF000000 plus the
// index of a system colour.
using TColor = uint32_t;

inline constexpr TColor clMaroon = 0x000080;       // RGB 128, 0, 0
inline constexpr TColor clGray = 0x808080;         // RGB 128, 128, 128
inline constexpr TColor clWindowText = 0xFF000008; // the system's window text colour

class IServerView {
public:
    // The weight label (lbWeight): its caption and its font colour.
    virtual std::string WeightCaption() const = 0;
    virtual void SetWeightCaption(const std::string& Text) = 0;
    virtual TColor WeightColor() const = 0;
    virtual void SetWeightColor(TColor Color) = 0;
    // The client count label (lblConnectTCP).
    virtual std::string ClientCountCaption() const = 0;
    virtual void SetClientCountCaption(const std::string& Text) = 0;

protected:
    ~IServerView() = default;
};
