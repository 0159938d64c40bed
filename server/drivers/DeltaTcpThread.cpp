/*
 * Watches two configured keyboard shortcuts and, when one is pressed, sends its relay command to a
 * TCP device at a configured host and port. The constructor reads the settings through
 * ReadDeltaConfig, splits each 16-bit shortcut into a key code and modifier flags, and sets up the
 * TCP client, and StartComm starts the thread with no settle delay. Each Pass waits kPollMs, polls
 * both shortcuts into the HotKey1Press and HotKey2Press flags, then sends at most one command,
 * opening and closing the connection around each send.
 */
#include "drivers/DeltaTcpThread.h"

#include "cipher/RelayCommand.h"
#include "keyboard/Keyboard.h"

namespace {

constexpr uint16_t kShift = 0x2000;
constexpr uint16_t kCtrl = 0x4000;
constexpr uint16_t kAlt = 0x8000;

// Keeps only bits 0 to 7, so a configured 257 becomes 1 and -1 becomes 255.
int32_t LowByte(int32_t Value) {
    return static_cast<int32_t>(static_cast<uint32_t>(Value) & 0xFFu);
}

std::string HotKeyCommand(const rtl::TStringList& Config, const std::string& RelayKey,
                          const std::string& SecondsKey) {
    // Missing or unparsable entries fall back to relay 1 and 10 seconds, and both are cut to one
    // byte before RelayCommand builds the text.
    const int32_t Relay = LowByte(TCommHardThread::ConfigInt(Config, RelayKey, 1));
    const int32_t Seconds = LowByte(TCommHardThread::ConfigInt(Config, SecondsKey, 10));
    return RelayCommand(Relay, Seconds);
}

uint16_t Shortcut(const rtl::TStringList& Config, const std::string& Key) {
    // Keeps the low 16 bits of the configured number; a missing key gives 0, which HotKeyDown
    // treats as no shortcut.
    return static_cast<uint16_t>(static_cast<uint32_t>(TCommHardThread::ConfigInt(Config, Key, 0)) &
                                 0xFFFFu);
}

} // namespace

// The low byte is the virtual key code and the three high bits flag Shift, Ctrl and Alt, so 0x4041
// gives Code 0x41 with only UseCtrl set.
THotKey SplitShortcut(uint16_t Value) {
    THotKey HotKey;
    HotKey.UseShift = (Value & kShift) != 0;
    HotKey.UseCtrl = (Value & kCtrl) != 0;
    HotKey.UseAlt = (Value & kAlt) != 0;
    HotKey.Code = Value & 0xFFu;
    return HotKey;
}

bool HotKeyDown(const THotKey& HotKey, const std::function<bool(int VirtualKey)>& Down) {
    if (HotKey.Code == 0) {
        return false;
    }
    const int Code = HotKey.Code;
    // Each flagged modifier is tried on its own, so with both Shift and Ctrl flagged, holding the
    // key with either one is enough.
    if (HotKey.UseShift && Down(Code) && Down(keyboard::VK_SHIFT)) {
        return true;
    }
    if (HotKey.UseCtrl && Down(Code) && Down(keyboard::VK_CONTROL)) {
        return true;
    }
    if (HotKey.UseAlt && Down(Code) && Down(keyboard::VK_MENU)) {
        return true;
    }
    // A shortcut with no modifier fires on the key alone, whatever modifiers are also held.
    return !HotKey.UseShift && !HotKey.UseCtrl && !HotKey.UseAlt && Down(Code);
}

TDeltaConfig ReadDeltaConfig(const rtl::TStringList& CommConfig) {
    TDeltaConfig Result;
    Result.HotKey1Cmd = HotKeyCommand(CommConfig, "DELTA_2TM_RELAY1", "DELTA_2TM_SEC1");
    Result.HotKey2Cmd = HotKeyCommand(CommConfig, "DELTA_2TM_RELAY2", "DELTA_2TM_SEC2");
    Result.HotKey1 = Shortcut(CommConfig, "DELTA_2TM_HK1");
    Result.HotKey2 = Shortcut(CommConfig, "DELTA_2TM_HK2");
    Result.Host = TCommHardThread::ConfigText(CommConfig, "DELTA_2TM_IP");
    Result.Port = TCommHardThread::ConfigPort(CommConfig, "DELTA_2TM_PORT");
    return Result;
}

TCommHardDeltaTcpThread::TCommHardDeltaTcpThread(const rtl::TStringList& CommConfig)
    : TCommHardThread(-1) {
    const TDeltaConfig Config = ReadDeltaConfig(CommConfig);
    HotKey1Cmd = Config.HotKey1Cmd;
    HotKey2Cmd = Config.HotKey2Cmd;
    HotKey1 = SplitShortcut(Config.HotKey1);
    HotKey2 = SplitShortcut(Config.HotKey2);
    TCPClient.SetRemoteHost(Config.Host);
    TCPClient.SetRemotePort(std::to_string(Config.Port));
}

TCommHardDeltaTcpThread::~TCommHardDeltaTcpThread() {
    TerminateAndWait();
    TCPClient.Close();
}

bool TCommHardDeltaTcpThread::StartComm() {
    return StartSettled(0, TCPClient);
}

void TCommHardDeltaTcpThread::Pass() {
    if (!Pause(kPollMs)) {
        return;
    }
    CheckHotKeys();
    SendHotKeyCommands();
}

void TCommHardDeltaTcpThread::CheckHotKeys() {
    // The flags are only set here and stay set until SendHotKeyCommands clears them.
    if (HotKeyDown(HotKey1, keyboard::KeyDown)) {
        HotKey1Press = true;
    }
    if (HotKeyDown(HotKey2, keyboard::KeyDown)) {
        HotKey2Press = true;
    }
}

void TCommHardDeltaTcpThread::SendHotKeyCommands() {
    // Shortcut 1 wins when both are pressed, and both flags are cleared after the one send, so the
    // second press is dropped.
    if (HotKey1Press) {
        SendCommand(HotKey1Cmd);
    } else if (HotKey2Press) {
        SendCommand(HotKey2Cmd);
    } else {
        return;
    }
    HotKey1Press = false;
    HotKey2Press = false;
}

void TCommHardDeltaTcpThread::SendCommand(const std::string& Command) {
    // Each command gets a fresh connection and a kSettleMs wait before the send; the close and
    // second pause space out consecutive commands.
    TCPClient.Open();
    // A stop cuts the waits short; the command is then dropped.
    if (Pause(kSettleMs)) {
        TCPClient.SendBuf(Command.data(), static_cast<int>(Command.size()));
    }
    TCPClient.Close();
    Pause(kSettleMs);
}
