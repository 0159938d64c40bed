// Type 8: a Delta-2TM relay module (traffic lights) behind a serial-to-Ethernet converter. The
// operator has two hot keys, each bound to one relay and a number of seconds; while a hot key is
// seen down, the thread connects to the converter, sends that key's relay command and
// disconnects. It reads nothing from the module and has no weight slot.
#pragma once

#include "drivers/DeviceThreads.h"

#include <cstdint>
#include <functional>
#include <string>

// A hot key taken from its 16-bit shortcut value: the virtual-key code in the low byte, 0x2000
// Shift, 0x4000 Ctrl, 0x8000 Alt; other bits are ignored.
struct THotKey {
    bool UseShift = false;
    bool UseCtrl = false;
    bool UseAlt = false;
    uint16_t Code = 0; // 0: no hot key
};
THotKey SplitShortcut(uint16_t Value);

// Whether the hot key is pressed, Down telling which virtual keys are down: its key together
// with any one of its modifiers (Ctrl+Shift+F5 fires on F5 with Shift alone or with Ctrl alone),
// or, without modifiers, its key whatever else is held. Code 0 is never down.
bool HotKeyDown(const THotKey& HotKey, const std::function<bool(int VirtualKey)>& Down);

// What the thread takes from its Config text. Relays and seconds are reduced to a byte before the
// commands are built; each key falls back by itself.
struct TDeltaConfig {
    std::string HotKey1Cmd; // "DELTA_2TM_RELAY1" (1), "DELTA_2TM_SEC1" (10)
    std::string HotKey2Cmd; // "DELTA_2TM_RELAY2" (1), "DELTA_2TM_SEC2" (10)
    uint16_t HotKey1 = 0;   // "DELTA_2TM_HK1", low 16 bits (0)
    uint16_t HotKey2 = 0;   // "DELTA_2TM_HK2", low 16 bits (0)
    std::string Host;       // "DELTA_2TM_IP" (empty)
    uint16_t Port = 0;      // "DELTA_2TM_PORT", low 16 bits (8234)
};
TDeltaConfig ReadDeltaConfig(const rtl::TStringList& CommConfig);

class TCommHardDeltaTcpThread : public TCommHardThread {
public:
    explicit TCommHardDeltaTcpThread(const rtl::TStringList& CommConfig);
    ~TCommHardDeltaTcpThread() override;

    // Starts the thread at once; the socket is opened only per command, so this fails only when
    // the system cannot make the thread.
    bool StartComm() override;

protected:
    // 10 ms pause, CheckHotKeys, SendHotKeyCommands.
    void Pass() override;

private:
    // Notes each hot key seen down; never clears a note.
    void CheckHotKeys();
    // Hot key 1's command if it was seen, else hot key 2's; then both notes are cleared.
    void SendHotKeyCommands();
    // Connect, wait 250 ms, one send whose result is not looked at, close, wait 250 ms. No reply
    // is expected; a converter that cannot be reached loses the command.
    void SendCommand(const std::string& Command);

    static constexpr uint32_t kPollMs = 10;
    static constexpr uint32_t kSettleMs = 250;

    net::TTcpClient TCPClient;
    bool HotKey1Press = false;
    bool HotKey2Press = false;
    THotKey HotKey1;
    THotKey HotKey2;
    std::string HotKey1Cmd;
    std::string HotKey2Cmd;
};
