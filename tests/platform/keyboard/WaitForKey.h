// Waiting for the keyboard layer to read a key as down or up, with a generous deadline.
#pragma once

#include "keyboard/Keyboard.h"

#include <chrono>
#include <thread>

// Waits until KeyDown(Code) reads Down.
inline bool WaitForKey(int Code, bool Down) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (keyboard::KeyDown(Code) != Down) {
        if (std::chrono::steady_clock::now() >= End) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
