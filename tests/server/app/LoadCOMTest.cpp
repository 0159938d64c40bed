/*
 * Checks how TDM::LoadCOM turns a settings file into weight slots and device threads. Before each
 * test, SetUp points COM-port lookup at a temporary folder, records every message box, and
 * pre-fills three slots in the shared BlockControl. Each test then writes a settings file and
 * opens TPty objects at `<folder>COMn` or loopback converters. It builds a TDM over the folder and
 * passes Threads to LoadCOM. Afterwards it checks the return value, the slot count and contents,
 * each thread's slot and running state, and the recorded messages. TearDown must clear the threads
 * before restoring the handler, the port folder and BlockControl.
 */
#include "BroadcastTestSupport.h"

#include "app/DMU.h"
#include "core/BlockControl.h"
#include "core/SettingsFile.h"
#include "rtl/Dialogs.h"
#include "scalesim/ScaleSim.h"
#include "serial/SerialPort.h"
#include "ui/MessageBox.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bcast_test;

namespace {

// One recorded message-box call. The defaulted == lets EXPECT_EQ compare whole vectors of them.
struct TMessage {
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;
    bool operator==(const TMessage&) const = default;
};

// Lets gtest print a mismatched message as caption, text and flags instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const TMessage& M) {
    return Out << "[" << M.Caption << "] " << M.Text << " flags " << M.Flags;
}

// Set as the application title in SetUp. NoDevice expects it as its caption, so the two must
// match.
const std::string kTitle = "Сервер Tarvex";
// "СОМ" in Cyrillic letters; "COM" below is Latin.
const std::string kCyrCom = "\xD0\xA1\xD0\x9E\xD0\x9C";

// Expected box for a port that will not start. ComPort is the value as stored in the settings
// file, so ComPort=259 is reported as "259" even though COM3 was tried.
TMessage StartFailure(const std::string& ComPort) {
    return {"Ошибка инициализации COM-порта #" + ComPort + ". Возможно, этот " + kCyrCom +
                "-порт уже открыт какой-то другой программой или такой " + kCyrCom +
                "-порт не зарегистрирован в операционной системе. Проверьте наличие " + kCyrCom +
                "-порта в диспетчере устройств.",
            "Ошибка открытия " + kCyrCom + "-порта", rtl::MB_OK | rtl::MB_ICONWARNING};
}

// Expected box when LoadCOM ends with no device started.
TMessage NoDevice() {
    return {"Не обнаружено ни одного запрограммированного " + kCyrCom + "-порта.", kTitle,
            rtl::MB_OK | rtl::MB_ICONERROR};
}

// Shared fixture. Every test uses the same temporary folder for COM entries and for the settings
// file.
class LoadCOM : public ::testing::Test {
protected:
    void SetUp() override {
        serial::SetPortFolder(Dir.Path());
        rtl::SetApplicationTitle(kTitle);
        // Answering IDOK makes the code under test go on as if the user pressed OK, so no test
        // ever blocks on a box.
        rtl::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string& Caption, unsigned Flags) {
                Messages.push_back({Text, Caption, Flags});
                return rtl::IDOK;
            });
        // What an earlier configuration left behind.
        BlockControl.SetCount(3);
        // Three slots left with data, so a test can see that LoadCOM or the TDM constructor
        // resizes and empties them.
        for (int32_t I = 0; I < 3; ++I) {
            BlockControl.Publish(I, {7.5, true, true, true});
        }
    }
    void TearDown() override {
        // Threads are cleared first, while the recording handler and the port folder are still in
        // place.
        ClearComThreadList(Threads);
        rtl::SetMessageBoxHandler({});
        serial::SetPortFolder("");
        // Returns the process-wide BlockControl to no slots, so the next test starts from the
        // state SetUp builds.
        BlockControl.SetCount(0);
        BlockControl.Reset();
    }

    // Used between table cases. It stops the threads, closes the TPty objects and deletes every
    // entry in the folder (settings file, COM entries), so one case's ports cannot satisfy the
    // next.
    void Reset() {
        ClearComThreadList(Threads);
        Ptys.clear();
        Messages.clear();
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) {
            std::filesystem::remove(Entry.path());
        }
    }

    // A converter listening on a free loopback port; false when none could be had.
    static bool OpenConverter(net::TTcpServer& Converter) {
        Converter.SetLocalHost("127.0.0.1");
        // Up to 20 tries, each on a fresh FreePort number, since that port may be taken again
        // before Open. The loop ends as soon as one listens.
        for (int Attempt = 0; Attempt < 20 && !Converter.Listening(); ++Attempt) {
            Converter.SetLocalPort(std::to_string(FreePort()));
            Converter.Open();
        }
        return Converter.Listening();
    }

    // The TPty opens at `<folder>COM<Number>`, where LoadCOM looks for port Number. A failed
    // ASSERT_TRUE here returns only from this helper.
    void AddPty(int Number) {
        Ptys.push_back(std::make_unique<scalesim::TPty>());
        ASSERT_TRUE(Ptys.back()->Open(Dir.Path() + "COM" + std::to_string(Number)));
    }

    TTempDir Dir;
    // Kept for the whole test so the ports stay open while the threads use them.
    std::vector<std::unique_ptr<scalesim::TPty>> Ptys;
    TComThreadList Threads;
    std::vector<TMessage> Messages;
};

// Worked cases. "a missing section takes no slot": ComCount=3 with sections [0] and [2] gives two
// slots, 0 and 1. "code 11 keeps its slot": [0] gets slot 0 but no thread, and [1] runs in slot 1.
// "the second of three cannot start": COM200 leads nowhere, so thread 1 stays suspended, no third
// thread is made, three slots exist and LoadCOM returns false.
TEST_F(LoadCOM, StartsTheDevicesOfTheSettingsFile) {
    struct TThreadState {
        int32_t Slot;
        bool Running;
        bool operator==(const TThreadState&) const = default;
    };
    // Slots is the expected BlockControl count. Threads lists, per created thread in order, its
    // slot index and whether it is not suspended. Result is LoadCOM's return value.
    struct {
        const char* Name;
        const char* File; // nullptr: no settings file
        std::vector<int> Ptys;
        std::vector<int> Vanished; // COM entries that lead nowhere: absent or vanished ports
        bool Result;
        int32_t Slots;
        std::vector<TThreadState> Threads;
        std::vector<TMessage> Messages;
    } const Cases[] = {
        {"no settings file", nullptr, {}, {}, false, 0, {}, {NoDevice()}},
        {"count zero",
         "[Setting]\r\nComCount=0\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n",
         {1},
         {},
         false,
         0,
         {},
         {NoDevice()}},
        {"count beyond the sections",
         "[Setting]\r\nComCount=4\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n"
         "[1]\r\nComPort=2\r\nHardwareType=2\r\n",
         {1, 2},
         {},
         true,
         2,
         {{0, true}, {1, true}},
         {}},
        {"count below the sections",
         "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n"
         "[1]\r\nComPort=2\r\nHardwareType=2\r\n",
         {1, 2},
         {},
         true,
         1,
         {{0, true}},
         {}},
        {"a missing section takes no slot",
         "[Setting]\r\nComCount=3\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n"
         "[2]\r\nComPort=2\r\nHardwareType=2\r\n",
         {1, 2},
         {},
         true,
         2,
         {{0, true}, {1, true}},
         {}},
        {"code 11 only",
         "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=11\r\n",
         {},
         {},
         false,
         1,
         {},
         {NoDevice()}},
        {"code 11 keeps its slot",
         "[Setting]\r\nComCount=2\r\n[0]\r\nComPort=0\r\nHardwareType=11\r\n"
         "[1]\r\nComPort=1\r\nHardwareType=2\r\n",
         {1},
         {},
         true,
         2,
         {{1, true}},
         {}},
        {"negative codes are skipped without a slot",
         "[Setting]\r\nComCount=3\r\n[0]\r\nComPort=1\r\nHardwareType=-1\r\n"
         "[1]\r\nComPort=-5\r\nHardwareType=2\r\n[2]\r\nComPort=1\r\nHardwareType=2\r\n",
         {1},
         {},
         true,
         1,
         {{0, true}},
         {}},
        {"the second of three cannot start",
         "[Setting]\r\nComCount=3\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n"
         "[1]\r\nComPort=200\r\nHardwareType=2\r\n[2]\r\nComPort=2\r\nHardwareType=2\r\n",
         {1, 2},
         {200},
         false,
         3,
         {{0, true}, {1, false}},
         {StartFailure("200")}},
        {"ComPort 259 opens COM3",
         "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=259\r\nHardwareType=2\r\n",
         {3},
         {},
         true,
         1,
         {{0, true}},
         {}},
        {"a failure names the stored ComPort",
         "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=259\r\nHardwareType=2\r\n",
         {},
         {3},
         false,
         1,
         {{0, false}},
         {StartFailure("259")}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Reset();
        // Each case restarts from three slots with slot 0 published, so the empty ReadAll below
        // shows the reset, not a leftover.
        BlockControl.SetCount(3);
        BlockControl.Publish(0, {7.5, true, true, true});
        for (int Number : Case.Ptys) {
            AddPty(Number);
        }
        for (int Number : Case.Vanished) {
            // Makes a COMn entry whose target is absent. The port is found by name but cannot be
            // opened.
            test_files::LinkAbsentPort(Dir.Path(), Number);
        }
        if (Case.File != nullptr) {
            WriteFile(SettingsFilePath(Dir.Path()), Case.File);
        }

        // nullptr owner; the folder holds both the settings file and the COM entries.
        TDM Module(nullptr, Dir.Path());
        EXPECT_EQ(Module.LoadCOM(Threads), Case.Result);

        EXPECT_EQ(BlockControl.Count(), Case.Slots);
        // Compared with default-constructed slots: every slot LoadCOM sets up is empty right after
        // the call.
        EXPECT_EQ(BlockControl.ReadAll(), std::vector<TWeightSlot>(Case.Slots));
        std::vector<TThreadState> States;
        for (const auto& Thread : Threads) {
            // A thread counts as running when it is not suspended. A thread whose port failed is
            // expected to stay suspended.
            States.push_back({Thread->SlotIndex(), !Thread->Suspended()});
        }
        EXPECT_EQ(States, Case.Threads);
        EXPECT_EQ(Messages, Case.Messages);
    }
}

// The skips of the file format are said on standard error with a display too, one line per
// section (a run of missing ones in one), naming the section, the key and its value.
TEST_F(LoadCOM, EachSkippedSectionIsSaidWithADisplayToo) {
    // Section [0] has a non-numeric ComPort, and [1] lacks HardwareType. Sections [2], [4] and [5]
    // are absent, with [4]–[5] reported on one line. [3] is code 11 and expected to produce no
    // line.
    WriteFile(SettingsFilePath(Dir.Path()),
              "[Setting]\r\nComCount=6\r\n[0]\r\nComPort=COM3\r\nHardwareType=CAS\r\n"
              "[1]\r\nComPort=1\r\n[3]\r\nComPort=0\r\nHardwareType=11\r\n");
    // The child's standard error is handed to the checker. Its empty result means the text matched
    // Want exactly, and anything else is reported with the text.
    EXPECT_EQ(test_files::RunInChildWithStderr(
                  [&] {
                      // The display is switched on, to show the skip lines are printed even when
                      // boxes could be shown.
                      ui::SetHeadless(false);
                      TDM Module(nullptr, Dir.Path());
                      Module.LoadCOM(Threads);
                  },
                  [](const std::string& Text) -> std::string {
                      const std::string Want =
                          "Раздел [0] файла настроек пропущен: ComPort=COM3 (нужно целое число "
                          "от 0)\n"
                          "Раздел [1] файла настроек пропущен: нет ключа HardwareType\n"
                          "Раздел [2] файла настроек пропущен: его нет в файле (ComCount=6)\n"
                          "Разделы [4]–[5] файла настроек пропущены: их нет в файле "
                          "(ComCount=6)\n";
                      return Text == Want ? "" : "standard error: " + Text;
                  }),
              "");
}

TEST_F(LoadCOM, SerialPortsSettleInTheirThreadsNotOnTheMainThread) {
    // Eight polling indicators, so that each thread's first pass shows on the line as its first
    // request: six BU-4263-M (settle 1 s) and two Tenzo-M TB on COM ports (settle 0.5 s).
    using Clock = std::chrono::steady_clock;
    // Eight threads, so LoadCOM would take several seconds if it waited for each settle time
    // itself.
    constexpr int kDevices = 8;
    std::string File = "[Setting]\r\nComCount=" + std::to_string(kDevices) + "\r\n";
    std::vector<std::chrono::milliseconds> Settle;
    for (int I = 0; I < kDevices; ++I) {
        // Devices 0–5 use code 0 with a polling interval in Config; devices 6 and 7 use code 10.
        const bool Tenzo = I >= 6;
        AddPty(I + 1);
        File += "[" + std::to_string(I) + "]\r\nComPort=" + std::to_string(I + 1) +
                "\r\nHardwareType=" + (Tenzo ? "10" : "0") +
                (Tenzo ? "\r\n" : "\r\nConfig=BU4253MX_INTERVAL_WEIGHT=100;\r\n");
        Settle.push_back(std::chrono::milliseconds(Tenzo ? 500 : 1000));
    }
    WriteFile(SettingsFilePath(Dir.Path()), File);

    TDM Module(nullptr, Dir.Path());
    // Every port opens after Called. So FirstPass − Called ≥ settle holds whenever each thread
    // waits its settle time from its own open.
    const Clock::time_point Called = Clock::now(); // every port is opened after this
    ASSERT_TRUE(Module.LoadCOM(Threads));
    ASSERT_EQ(Threads.size(), static_cast<size_t>(kDevices));
    EXPECT_TRUE(Messages.empty());

    // The call returned before any thread made its first pass: no line has been polled yet.
    std::vector<pollfd> Lines;
    for (const auto& Pty : Ptys) {
        Lines.push_back({Pty->Master(), POLLIN, 0});
    }
    // A zero timeout with zero ready lines means no thread has written a request yet.
    ASSERT_EQ(poll(Lines.data(), Lines.size(), 0), 0)
        << "a device was polled before LoadCOM returned";

    // Each first pass comes at least its settle time after its port was opened.
    std::vector<Clock::time_point> FirstPass(kDevices);
    int Seen = 0;
    const Clock::time_point Deadline = Called + std::chrono::seconds(60);
    while (Seen < kDevices && Clock::now() < Deadline) {
        // 100 ms waits until the 60 s deadline. A timeout or error just loops again.
        if (poll(Lines.data(), Lines.size(), 100) <= 0) {
            continue;
        }
        const Clock::time_point Now = Clock::now();
        for (int I = 0; I < kDevices; ++I) {
            if ((Lines[I].revents & POLLIN) == 0) {
                continue;
            }
            char Buffer[64];
            // Drains the request so the same bytes are not counted on the next poll.
            while (read(Lines[I].fd, Buffer, sizeof Buffer) > 0) {
            }
            // Non-zero events marks a line not yet seen. Clearing it stops POLLIN from being
            // reported again.
            if (Lines[I].events != 0) {
                FirstPass[I] = Now;
                Lines[I].events = 0; // its first request is all this test needs
                ++Seen;
            }
        }
    }
    ASSERT_EQ(Seen, kDevices);
    for (int I = 0; I < kDevices; ++I) {
        // For example, COM7 (a Tenzo-M) must pass no sooner than 500 ms after Called, and COM1 no
        // sooner than 1000 ms.
        EXPECT_GE(FirstPass[I] - Called, Settle[I]) << "COM" << I + 1;
    }
}

TEST_F(LoadCOM, ConvertersSettleInTheirThreadsNotOnTheMainThread) {
    // Eight indicators behind loopback converters, the two types in turn. A Tenzo-M TB's first
    // pass shows at its converter as its first request; a CAS CI's as its slot taking the line
    // that its converter sends as soon as it has taken the connection.
    using Clock = std::chrono::steady_clock;
    struct TType {
        THardwareType Code;
        const char* Keys; // prefix of the Config keys
        std::chrono::milliseconds Wait;
    };
    const TType Types[] = {{htTenzoMTcp, "TENZO_M_TCP", std::chrono::milliseconds(250)},
                           {htCasTcp, "CAS_TCP", std::chrono::milliseconds(500)}};
    constexpr int kDevices = 8;
    // Even indices are Tenzo-M converters; odd ones are CAS.
    const auto IsCas = [&](int I) { return Types[I % 2].Code == htCasTcp; };
    std::vector<std::unique_ptr<net::TTcpServer>> Converters;
    std::string File = "[Setting]\r\nComCount=" + std::to_string(kDevices) + "\r\n";
    for (int I = 0; I < kDevices; ++I) {
        const TType& Type = Types[I % 2];
        Converters.push_back(std::make_unique<net::TTcpServer>());
        ASSERT_TRUE(OpenConverter(*Converters.back()));
        File += "[" + std::to_string(I) +
                "]\r\nComPort=0\r\nHardwareType=" + std::to_string(Type.Code) +
                "\r\nConfig=" + Type.Keys + "_IP=127.0.0.1;" + Type.Keys +
                "_PORT=" + Converters.back()->LocalPort() + ";\r\n";
    }
    WriteFile(SettingsFilePath(Dir.Path()), File);

    TDM Module(nullptr, Dir.Path());
    const Clock::time_point Called = Clock::now(); // every connection is started after this
    ASSERT_TRUE(Module.LoadCOM(Threads));
    ASSERT_EQ(Threads.size(), static_cast<size_t>(kDevices));
    EXPECT_TRUE(Messages.empty());

    // The call returned before any thread made its first pass: no converter was asked yet.
    std::vector<net::TCustomIpClient> Peers(kDevices);
    std::vector<pollfd> Requests;
    for (int I = 0; I < kDevices; ++I) {
        // WaitUntil retries Accept until the thread has connected. CAS peers get no POLLIN,
        // because their first pass is read from the slot instead.
        ASSERT_TRUE(WaitUntil([&] { return Converters[I]->Accept(Peers[I]); })) << I;
        Requests.push_back({Peers[I].Handle(), static_cast<short>(IsCas(I) ? 0 : POLLIN), 0});
        if (IsCas(I)) {
            // The CAS line is sent as soon as the connection is taken, so its slot can show
            // Connect only once the thread's first pass reads it.
            ASSERT_TRUE(Peers[I].SendText(scalesim::CasLine(1.0, true)));
        }
    }
    // Only the Tenzo-M peers can be ready here, and none may have sent a request yet.
    ASSERT_EQ(poll(Requests.data(), Requests.size(), 0), 0)
        << "a device was polled before LoadCOM returned";

    // Each first pass comes at least its wait after its connection was started.
    std::vector<std::optional<Clock::time_point>> FirstPass(kDevices);
    const auto Seen = [&] {
        return std::all_of(FirstPass.begin(), FirstPass.end(),
                           [](auto& T) { return T.has_value(); });
    };
    const Clock::time_point Deadline = Called + std::chrono::seconds(60);
    while (!Seen() && Clock::now() < Deadline) {
        // A 2 ms poll refreshes revents on each loop. Its result is ignored because CAS passes are
        // read from BlockControl.
        poll(Requests.data(), Requests.size(), 2);
        const Clock::time_point Now = Clock::now();
        for (int I = 0; I < kDevices; ++I) {
            const bool Passed =
                IsCas(I) ? BlockControl.Read(I).Connect : (Requests[I].revents & POLLIN) != 0;
            if (Passed && !FirstPass[I]) {
                FirstPass[I] = Now;
                Requests[I].events = 0;
            }
        }
    }
    ASSERT_TRUE(Seen());
    for (int I = 0; I < kDevices; ++I) {
        EXPECT_GE(*FirstPass[I] - Called, Types[I % 2].Wait) << "device " << I;
    }
}

TEST_F(LoadCOM, HandsEachThreadItsConfig) {
    // A CAS CI indicator behind a converter connects where its Config says.
    net::TTcpServer Converter;
    ASSERT_TRUE(OpenConverter(Converter));
    WriteFile(SettingsFilePath(Dir.Path()),
              "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=7\r\n"
              "Config=CAS_TCP_MOTION=1;CAS_TCP_IP=127.0.0.1;CAS_TCP_PORT=" +
                  Converter.LocalPort() + ";\r\n");
    TDM Module(nullptr, Dir.Path());
    EXPECT_TRUE(Module.LoadCOM(Threads));
    ASSERT_EQ(Threads.size(), 1u);
    EXPECT_EQ(Threads[0]->SlotIndex(), 0);
    net::TCustomIpClient Peer;
    EXPECT_TRUE(WaitUntil([&] { return Converter.Accept(Peer); }));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(LoadCOM, ARelayModuleTakesNoSlot) {
    WriteFile(SettingsFilePath(Dir.Path()),
              "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=8\r\n"
              "Config=DELTA_2TM_IP=127.0.0.1;DELTA_2TM_PORT=1;\r\n");
    // The relay module's thread class may not be built yet; then its entry starts nothing.
    const bool RelayBuilt = CreateDeviceThread(htDeltaTcp, -1, 0, rtl::TStringList()) != nullptr;
    TDM Module(nullptr, Dir.Path());
    EXPECT_EQ(Module.LoadCOM(Threads), RelayBuilt);
    EXPECT_EQ(BlockControl.Count(), 0);
    EXPECT_EQ(Threads.size(), RelayBuilt ? 1u : 0u);
    EXPECT_EQ(Messages, RelayBuilt ? std::vector<TMessage>{} : std::vector<TMessage>{NoDevice()});
}

TEST_F(LoadCOM, CreationResetsTheRecordAndFormatsTheLabel) {
    // Set to non-defaults so the checks below show that the constructor clears them.
    BlockControl.MassaStatus = 3.0;
    BlockControl.ConnectStatus = BlockControl.ErrMsgStatus = BlockControl.MotionStatus = true;
    TDM Module(nullptr, Dir.Path());
    EXPECT_EQ(BlockControl.Count(), 0);
    EXPECT_EQ(BlockControl.MassaStatus, 0.0);
    EXPECT_FALSE(BlockControl.ConnectStatus || BlockControl.ErrMsgStatus ||
                 BlockControl.MotionStatus);
    EXPECT_EQ(Module.SettingsFileName(), Dir.Path() + "TarvexSrv.conf");
    // Three decimals with a comma by default: 1.0625 gives "1,063". With '.' given, 12.3456 gives
    // "12.346".
    EXPECT_EQ(TDM::MassaToStr(1.0625), "1,063");
    EXPECT_EQ(TDM::MassaToStr(12.3456, '.'), "12.346");
}

} // namespace
