// The keyboard layer without a display, with an injected key source, and its key table.
#include "keyboard/Keyboard.h"
#include "keyboard/KeyCodes.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

using keyboard::KeyDown;
using keyboard::SetKeyStateSource;

// No key down for any code, modifiers included.
bool NothingPressed() {
    for (int Code = -1; Code <= 256; ++Code) {
        if (KeyDown(Code)) {
            return false;
        }
    }
    return true;
}

// Both cases end without a display; whichever runs first in a process, nothing may read as
// pressed.
TEST(Keyboard, WithoutADisplayNothingIsPressed) {
    unsetenv("DISPLAY");
    EXPECT_TRUE(NothingPressed());
}

TEST(Keyboard, ADisplayThatCannotBeReachedReportsNothingPressed) {
    setenv("DISPLAY", ":4711", 1);
    EXPECT_TRUE(NothingPressed());
}

TEST(Keyboard, AnInjectedSourceAnswersForRealKeyCodesOnly) {
    unsetenv("DISPLAY");
    std::vector<int> Asked;
    SetKeyStateSource([&Asked](int Code) {
        Asked.push_back(Code);
        return Code != keyboard::VK_SHIFT;
    });
    EXPECT_TRUE(KeyDown(0x74));
    EXPECT_FALSE(KeyDown(keyboard::VK_SHIFT));
    EXPECT_TRUE(KeyDown(1));
    EXPECT_TRUE(KeyDown(254));
    // 0 is "no key"; nothing outside a byte is a key.
    for (const int Code : {0, 255, 256, -1, 0x10074}) {
        EXPECT_FALSE(KeyDown(Code)) << Code;
    }
    EXPECT_EQ(Asked, (std::vector<int>{0x74, keyboard::VK_SHIFT, 1, 254}));

    SetKeyStateSource({});
    EXPECT_TRUE(NothingPressed());
    EXPECT_EQ(Asked.size(), 4u);
}

TEST(KeyCodes, VirtualKeysNameThePhysicalKeysOfThePcKeyboard) {
    using Codes = std::array<uint8_t, 2>;
    const struct {
        int VK;
        Codes Expected; // X key codes: the Linux input code + 8
    } Cases[] = {
        {'Q', {24, 0}},
        {'A', {38, 0}},
        {'Z', {52, 0}},
        {'1', {10, 0}},
        {'2', {11, 0}},
        {'0', {19, 0}},
        {0x70, {67, 0}},  // F1
        {0x74, {71, 0}},  // F5
        {0x7B, {96, 0}},  // F12
        {0x87, {202, 0}}, // F24
        {0x60, {90, 0}},  // keypad 0
        {0x67, {79, 0}},  // keypad 7
        {0x6E, {91, 0}},  // keypad .
        {0x6F, {106, 0}}, // keypad /
        {0x24, {110, 0}}, // Home
        {0x2E, {119, 0}}, // Delete
        {0xBA, {47, 0}},  // the US layout's ;
        {0xBC, {59, 0}},  // ,  (Russian Б)
        {0xBE, {60, 0}},  // .  (Russian Ю)
        {0xBF, {61, 0}},  // /  (Russian .)
        {0xC0, {49, 0}},  // `
        {0xDB, {34, 0}},  // [
        {0xDE, {48, 0}},  // '
        {0xE2, {94, 0}},  // the key between left Shift and Z
        {0x13, {127, 0}}, // Pause
        {0x2C, {107, 0}}, // Print Screen
        {0x5D, {135, 0}}, // Menu
        {0x0D, {36, 104}},
        {keyboard::VK_SHIFT, {50, 62}},
        {keyboard::VK_CONTROL, {37, 105}},
        {keyboard::VK_MENU, {64, 108}},
        {0xA1, {62, 0}},
        {0xA2, {37, 0}},
        {0xA5, {108, 0}},
        // Codes without a key here, and codes outside a byte.
        {0, {0, 0}},
        {0x88, {0, 0}},
        {0x5E, {0, 0}},
        {0xFF, {0, 0}},
        {256, {0, 0}},
        {-1, {0, 0}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(keyboard::VirtualKeyToKeyCodes(Case.VK), Case.Expected) << std::hex << Case.VK;
    }
}

TEST(KeyCodes, EveryKeyCodeReadsBackAsTheVirtualKeyThatNamesIt) {
    std::set<unsigned> Seen;
    for (int VK = 1; VK < 256; ++VK) {
        for (const uint8_t Code : keyboard::VirtualKeyToKeyCodes(VK)) {
            if (Code == 0) {
                continue;
            }
            Seen.insert(Code);
            // A modifier of one side reads as the modifier of either side.
            const int Generic =
                VK >= 0xA0 && VK <= 0xA5 ? keyboard::VK_SHIFT + (VK - 0xA0) / 2 : VK;
            EXPECT_EQ(keyboard::KeyCodeToVirtualKey(Code), Generic) << std::hex << VK;
        }
    }
    for (unsigned Code = 0; Code < 300; ++Code) {
        EXPECT_EQ(keyboard::KeyCodeToVirtualKey(Code) != 0, Seen.count(Code) != 0) << Code;
    }
    // The families of keys a hot key can name.
    const auto Keyed = [](int From, int To) {
        for (int VK = From; VK <= To; ++VK) {
            if (keyboard::VirtualKeyToKeyCodes(VK)[0] == 0) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(Keyed('0', '9'));
    EXPECT_TRUE(Keyed('A', 'Z'));
    EXPECT_TRUE(Keyed(0x60, 0x6B));
    EXPECT_TRUE(Keyed(0x6D, 0x87));
    EXPECT_TRUE(Keyed(0x21, 0x28));
    EXPECT_TRUE(Keyed(0xBA, 0xC0));
    EXPECT_TRUE(Keyed(0xDB, 0xDE));
    EXPECT_TRUE(Keyed(0xA0, 0xA5));
}

// Keymaps compiled from the layouts' names, as the X server compiles them for setxkbmap.
TEST(KeyCodes, ALatinLayoutNamesItsLetterKeysByTheirLetters) {
    using Codes = std::array<uint8_t, 2>;
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> Context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
    ASSERT_NE(Context, nullptr);
    const struct {
        const char* Layouts;
        uint32_t Group;
        std::vector<std::pair<unsigned, int>> Keys; // X key code, its virtual-key code
        std::vector<std::pair<int, Codes>> Reverse; // virtual-key code, its keys
    } Cases[] = {
        {"us",
         0,
         {{24, 'Q'}, {52, 'Z'}, {58, 'M'}, {47, 0xBA}, {10, '1'}, {90, 0x60}},
         {{'Z', {52, 0}}, {keyboard::VK_SHIFT, {50, 62}}, {0xA1, {62, 0}}, {0x0D, {36, 104}}}},
        // QWERTZ: Z and Y change places; the umlauts and ß keep the codes of theirs.
        {"de",
         0,
         {{29, 'Z'}, {52, 'Y'}, {24, 'Q'}, {47, 0xBA}, {20, 0xBD}, {11, '2'}},
         {{'Z', {29, 0}}, {'Y', {52, 0}}}},
        // AZERTY: A/Q and Z/W change places and M moves right of L; the comma key at M's place
        // has no code, so that M names one key.
        {"fr",
         0,
         {{24, 'A'}, {38, 'Q'}, {25, 'Z'}, {52, 'W'}, {47, 'M'}, {58, 0}, {10, '1'}, {60, 0xBE}},
         {{'M', {47, 0}}, {'A', {24, 0}}, {0xBA, {0, 0}}}},
        // Cyrillic letters keep the US places.
        {"ru", 0, {{24, 'Q'}, {52, 'Z'}, {58, 'M'}, {47, 0xBA}, {60, 0xBE}}, {{'Z', {52, 0}}}},
        {"de,ru", 1, {{29, 'Y'}, {52, 'Z'}}, {{'Z', {52, 0}}}},
        {"de,ru", 0, {{29, 'Z'}, {52, 'Y'}}, {{'Z', {29, 0}}}},
        // A group beyond the keymap's wraps round to the first.
        {"de", 1, {{29, 'Z'}, {52, 'Y'}}, {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Layouts) + " group " + std::to_string(Case.Group));
        xkb_rule_names Names{};
        Names.rules = "evdev";
        Names.model = "pc105";
        Names.layout = Case.Layouts;
        const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> Keymap(
            xkb_keymap_new_from_names(Context.get(), &Names, XKB_KEYMAP_COMPILE_NO_FLAGS),
            &xkb_keymap_unref);
        ASSERT_NE(Keymap, nullptr);
        const keyboard::TLayoutKeys Layout(Keymap.get(), Case.Group);
        for (const auto& [KeyCode, VK] : Case.Keys) {
            EXPECT_EQ(Layout.VirtualKey(KeyCode), VK) << KeyCode;
        }
        for (const auto& [VK, Expected] : Case.Reverse) {
            EXPECT_EQ(Layout.KeyCodes(VK), Expected) << std::hex << VK;
        }
    }
    // Without a keymap: the places alone.
    const keyboard::TLayoutKeys ByPlace;
    for (unsigned KeyCode = 0; KeyCode < 300; ++KeyCode) {
        EXPECT_EQ(ByPlace.VirtualKey(KeyCode), keyboard::KeyCodeToVirtualKey(KeyCode)) << KeyCode;
    }
    for (int VK = -1; VK < 257; ++VK) {
        EXPECT_EQ(ByPlace.KeyCodes(VK), keyboard::VirtualKeyToKeyCodes(VK)) << VK;
    }
}

} // namespace
