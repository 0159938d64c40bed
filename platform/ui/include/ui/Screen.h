// The program's choice of screen, made before its QApplication exists, so that a display that is
// named but gone ends the program with a word of its own instead of Qt's abort.
#pragma once

#include <string>
#include <vector>

namespace ui {

struct TScreenChoice {
    // No screen to show anything on: the environment names no display (DISPLAY and
    // WAYLAND_DISPLAY unset or empty) and no platform, or the platform Qt would start is
    // "offscreen" or "minimal", whatever displays are named. The program then runs without Qt's
    // GUI, and Headless() is true.
    bool Headless = false;
    // The displays named for the platforms Qt would try (QT_QPA_PLATFORM's list, else X for
    // DISPLAY and Wayland for WAYLAND_DISPLAY), as VARIABLE=value, when not one of them can be
    // reached and no other platform remains: Qt would end the program. Empty otherwise.
    std::vector<std::string> Unreachable;
    // The display variables (DISPLAY for X, WAYLAND_DISPLAY for Wayland) that the platforms of
    // QT_QPA_PLATFORM's list need and that are not set, when no platform of that list remains
    // that Qt could start and no display named for one is merely unreachable: Qt would end the
    // program. Each variable once, in the list's order. Empty otherwise.
    std::vector<std::string> Unset;
};

// Looks at the environment and tries each named display once: X through a real connection
// (xcb, so every form of the name and the authorization count), Wayland by connecting to its
// socket ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, or the absolute path it names; "wayland-0" when
// WAYLAND_DISPLAY is not set, as the Wayland client library takes it). A platform other
// than X, Wayland, offscreen and minimal (a frame buffer, a VNC screen) is a screen someone
// watches: taken as it is. Sets Headless().
TScreenChoice ChooseScreen();

} // namespace ui
