/*
 * Builds the serial-device threads from the settings file. LoadCOM reads the device entries,
 * writes one line to standard error for each section it leaves out, and sizes BlockControl's
 * weight slots. It then creates and starts a thread for each entry in file order. The first start
 * that fails ends the loop with a warning box, and an error box follows when no thread could be
 * made at all.
 */
#include "app/DMU.h"

#include "app/Application.h"
#include "core/BlockControl.h"
#include "core/SettingsFile.h"
#include "core/StatusText.h"
#include "rtl/Dialogs.h"

#include <algorithm>

TDM* DM = nullptr;

namespace {

// "СОМ" in Cyrillic letters, as the messages write it everywhere but in "COM-порта #".
#define CYR_COM "\u0421\u041E\u041C"

// The port number is written in decimal; a port of 3 gives "#3".
std::string StartFailureText(int32_t ComPort) {
    return "Ошибка инициализации COM-порта #" + std::to_string(ComPort) +
           ". Возможно, этот " CYR_COM
           "-порт уже открыт какой-то другой программой или такой " CYR_COM
           "-порт не зарегистрирован в операционной системе. Проверьте наличие " CYR_COM
           "-порта в диспетчере устройств.";
}

constexpr char kStartFailureCaption[] = "Ошибка открытия " CYR_COM "-порта";
constexpr char kNoDeviceText[] = "Не обнаружено ни одного запрограммированного " CYR_COM "-порта.";

#undef CYR_COM

// The one line that says why the device start leaves a section out.
std::string SkippedLine(const TSkippedSection& Skip) {
    const std::string Section = "[" + std::to_string(Skip.First) + "]";
    const std::string Pair = Skip.Key + "=" + Skip.Value;
    switch (Skip.Reason) {
    case TSkippedSection::NotInFile:
        // A run of missing sections is one line, e.g. First 2 and Last 4 give "[2]–[4]".
        if (Skip.Last > Skip.First)
            return "Разделы " + Section + "–[" + std::to_string(Skip.Last) +
                   "] файла настроек пропущены: их нет в файле (" + Pair + ")";
        return "Раздел " + Section + " файла настроек пропущен: его нет в файле (" + Pair + ")";
    case TSkippedSection::NoKey:
        return "Раздел " + Section + " файла настроек пропущен: нет ключа " + Skip.Key;
    case TSkippedSection::NotANumber:
        // NotANumber, and any other reason value, reaches the generic line after the switch.
        break;
    }
    return "Раздел " + Section + " файла настроек пропущен: " + Pair + " (нужно целое число от 0)";
}

} // namespace

TDM::TDM(rtl::TComponent* AOwner, const std::string& ProgramFolder)
    : rtl::TComponent(AOwner), FSettingsFileName(SettingsFilePath(ProgramFolder)) {
    DataModuleCreate();
}

void ClearComThreadList(TComThreadList& ComThreadList) {
    // Popping from the back destroys the threads in the reverse of their creation order.
    while (!ComThreadList.empty()) {
        ComThreadList.pop_back();
    }
}

void TDM::DataModuleCreate() {
    BlockControl.Reset();
}

std::string TDM::MassaToStr(double Massa, char DecimalSeparator) {
    return MassaText(Massa, DecimalSeparator);
}

bool TDM::LoadCOM(TComThreadList& ComThreadList) {
    // True only when at least one thread was created and every created thread started.
    bool Result = false;
    std::vector<TSkippedSection> Skipped;
    const std::vector<TDeviceEntry> Entries = ReadStartEntries(FSettingsFileName, &Skipped);
    // The file format skips them; whoever reads the journal learns why a device is not there.
    for (const TSkippedSection& Skip : Skipped)
        PrintLine(SkippedLine(Skip));

    // Every slot exists and is cleared before the first thread does, also when there is none.
    BlockControl.SetCount(static_cast<int32_t>(
        std::count_if(Entries.begin(), Entries.end(), [](const TDeviceEntry& Entry) {
            return HasWeightSlot(Entry.HardwareType);
        })));

    bool Created = false;
    // Counts only entries that have a weight slot, so slots run densely from 0 to the count given
    // to SetCount. Entries with, without and with a slot get 0, -1 and 1.
    int32_t AIndex = 0;
    rtl::TStringList CommConfig;
    for (const TDeviceEntry& Entry : Entries) {
        const bool HasSlot = HasWeightSlot(Entry.HardwareType);
        const int32_t SlotIndex = HasSlot ? AIndex : -1;
        if (HasSlot) {
            ++AIndex;
        }
        CommConfig.SetText(Entry.Config);
        // No thread for a code without a thread class: its slot, if any, stays cleared.
        std::unique_ptr<TCommHardThread> Thread = CreateDeviceThread(
            Entry.HardwareType, SlotIndex, static_cast<uint8_t>(Entry.COM & 0xFF), CommConfig);
        if (!Thread) {
            continue;
        }
        ComThreadList.push_back(std::move(Thread));
        Created = true;
        if (ComThreadList.back()->StartComm()) {
            Result = true;
        } else {
            Result = false;
            rtl::MessageBox(StartFailureText(Entry.COM), kStartFailureCaption,
                            rtl::MB_OK | rtl::MB_ICONWARNING);
            PrintServiceNote(ComThreadList.back()->StartError());
            // Later entries get no thread, and the failed thread stays in the list.
            break;
        }
    }

    // Also true for an empty file. The file path goes to standard error only when headless.
    if (!Created) {
        rtl::MessageBox(kNoDeviceText, rtl::ApplicationTitle(), rtl::MB_OK | rtl::MB_ICONERROR);
        PrintServiceNote(FSettingsFileName);
    }
    return Result;
}
