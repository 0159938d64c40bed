/*
 * Describes every device settings page as constant data. For each device type it gives the config
 * keys with their widget kind, range, step and starting value, the order and grouping of the
 * layout, and an optional heading and help lines. DevicePageTable returns the array as a span, and
 * a page's code is its index, so the order of kPages decides which tab belongs to which code.
 * Controls and Layout are linked only through the Name strings, and StabilityBox and
 * StabilityEdits name controls the same way. A name that matches nothing is skipped, so the widget
 * is left out of the layout or the enabling rule.
 */
#include "settings/PageTable.h"

namespace {

using K = TControlKind;
using R = TReadForm;
using L = TLayoutKind;

// Texts shared by several pages.
constexpr const char* kDigitsCaption =
    "Количество цифр после запятой отображаемых весовым блоком :";
constexpr const char* kDigitsHint = "Количество цифр после запятой отображаемых весовым блоком";
constexpr const char* kStabilityGroup = " Программная обработка нестабильности веса ";
constexpr const char* kStabilityBox =
    "Запретить снятие показаний с весов при обнаружении нестабильности";
constexpr const char* kStabilityTitle =
    " Параметры для программного обнаружения нестабильности веса";
constexpr const char* kArrayCountCaption = "Сохранять количество последних значений веса (шт.) :";
// Hint texts only describe a range. The spin edits enforce it through Min and Max.
constexpr const char* kArrayCountHint = "мин. = 10, макс. = 100";
constexpr const char* kDifferenceCaption =
    "Стабильность - разница между макс и мин значением не должна превышать (кг) :";
constexpr const char* kDifferenceHint = "мин. = 20 кг, макс. = 160 кг";
// This hint describes the 0 to 600 range of the time-out spins that use it.
constexpr const char* kTimeOutHint = "мин. время=1 (0 - откл.), макс. время=600";
constexpr const char* kIndicatorTimeOut = "Тайм-аут приема информации от БУ весов (секунд) :";
constexpr const char* kMotionBox = "Запретить снятие показаний весов при нестабильности веса";
constexpr const char* kRs232Intro =
    "Для работы прибора по интерфейсу RS-232 необходимо выставить следующие настройки:";
constexpr const char* kCasHeading = "Настройки для модуля весов CAS CI-6XXX (5XXX, 2XXX, 8XXX)";
constexpr const char* kCasMotion =
    "Запретить снятие показаний весов при состоянии 'US' (нестабильность веса)";
constexpr const char* kConverterAddress = "IP адрес прибора USR-TCP232-302  :";
constexpr const char* kConverterPort = "Порт прибора USR-TCP232-302  :";
constexpr const char* kPortHint = "Диапазон 1 ... 65535";
constexpr const char* kTenzoMHeading = "Настройки для модуля весов Тензо-М TB XX/XX";
constexpr const char* kTenzoMMotion = "Запретить снятие показаний при нестабильности веса";
constexpr const char* kHotKeyCaption = "Горячая клавиша :";
constexpr const char* kRelayCaption = "Включает реле :";
constexpr const char* kRelayHint = "Диапазон 1 ... 4";
constexpr const char* kSecondsCaption = "На секунд :";
constexpr const char* kSecondsHint = "Диапазон 1 ... 250";

// BuildPage joins the help lines into one label with line breaks, so each empty string becomes a
// blank line.
constexpr const char* kCasHelp[] = {
    kRs232Intro,
    "",
    "Функция F32 (скорость обмена с ПЭВМ через СОМ1 прибора) = 4 - 9600 бод",
    "Функция F33 (режим обмена с ПЭВМ через СОМ1 прибора) = 1 - непрерывная передача данных на "
    "компьютер",
    "Функция F50 (скорость опроса АЦП (раз/cек.)) = 0 - 10 раз/сек.",
};
constexpr const char* kTenzoMHelp[] = {
    "Для работы прибора необходимо выставить следующие настройки:",
};

// Type 0: BU-4263-M.
constexpr TControlSpec kBU4263MxControls[] = {
    {.Key = "BU4253MX_INTERVAL_WEIGHT",
     .Kind = K::Spin,
     .Name = "seBU4263MxIntervalWeigh",
     .Caption = "Период запроса веса у блока весов (миллисекунд) :",
     .Hint = "мин. = 0 (0 - запрос отключен), макс. = 800",
     .Min = 0,
     .Max = 800,
     .Step = 200,
     .Initial = 0},
    {.Key = "BU4263MX_MOTION",
     .Kind = K::Check,
     .Name = "cbBU4263MxMotion",
     .Caption = kStabilityBox,
     .Initial = 0,
     .Read = R::Flag},
    {.Key = "BU4253MX_ARRAY_COUNT",
     .Kind = K::Spin,
     .Name = "seBU4263MxArrayCount",
     .Caption = kArrayCountCaption,
     .Hint = kArrayCountHint,
     .Min = 10,
     .Max = 100,
     .Initial = 20},
    {.Key = "BU4253MX_DIFFERENCE",
     .Kind = K::Spin,
     .Name = "seBU4263MxDifference",
     .Caption = kDifferenceCaption,
     .Hint = kDifferenceHint,
     .Min = 20,
     .Max = 160,
     .Step = 20,
     .Initial = 40},
    {.Key = "BU4253MX_FLOAT",
     .Kind = K::Spin,
     .Name = "seBU4263MxFloat",
     .Caption = kDigitsCaption,
     .Hint = kDigitsHint,
     .Min = 1,
     .Max = 3,
     .Initial = 2},
};
// The layout order differs from the key order. The period and the digits come first, then the
// group with the check box, a title line and the two spins that the box enables through
// StabilityEdits. With Step 200 the period moves through 0, 200, 400, 600 and 800, and with Step
// 20 the difference moves from 20 to 160.
constexpr TLayoutItem kBU4263MxLayout[] = {
    {L::Control, "seBU4263MxIntervalWeigh"},
    {L::Control, "seBU4263MxFloat"},
    {L::Group, kStabilityGroup},
    {L::Control, "cbBU4263MxMotion"},
    {L::TitleLine, kStabilityTitle},
    {L::Control, "seBU4263MxArrayCount"},
    {L::Control, "seBU4263MxDifference"},
    {L::EndGroup},
};

// Type 1: WE2110.
constexpr const char* kWE2110Help[] = {
    "Для того, чтобы комплекс \"Kalvor\" мог работать с модулем весов WE2110, необходимо "
    "запрограммировать WE2110 следующим образом (для входа в меню нажмите и удерживайте 2 секунды "
    "кнопку Gross/Net):",
    "",
    "1. меню [SEriAL] => подменю [SEr1] => значение \"Auto.Lo\"",
    "2. меню [SEriAL] => подменю [AUt.OPt] => подменю [tYPE] => значение \"Auto.B\"",
};
// The three character spins take typed input of at most 3 characters, within 0 or 1 to 31. The
// check box starts checked here, while type 0's box starts cleared.
constexpr TControlSpec kWE2110Controls[] = {
    {.Key = "WE2110_MOTION",
     .Kind = K::Check,
     .Name = "cbWE2110Motion",
     .Caption = "Запретить снятие показаний весов при состоянии 'motion' (нестабильность веса)",
     .Initial = 1,
     .Read = R::Flag},
    {.Key = "WE2110_ST_CHR",
     .Kind = K::Spin,
     .Name = "seWE2110StChr",
     .Caption = "Первый символ в начале автом. посылки (меню [SEriAL] => [AUt.OPt] => [St.Chr]) :",
     .Hint = "десятичный номер ASCII символа (0 - не посылать)",
     .Min = 0,
     .Max = 31,
     .Initial = 2,
     .Typed = true,
     .MaxLength = 3},
    {.Key = "WE2110_END_CH1",
     .Kind = K::Spin,
     .Name = "seWE2110EndCh1",
     .Caption = "Первый символ в конце автом. посылки (меню [SEriAL] => [AUt.OPt] => [End.ch1]) :",
     .Hint = "десятичный номер ASCII символа",
     .Min = 1,
     .Max = 31,
     .Initial = 3,
     .Typed = true,
     .MaxLength = 3},
    {.Key = "WE2110_END_CH2",
     .Kind = K::Spin,
     .Name = "seWE2110EndCh2",
     .Caption = "Второй символ в конце автом. посылки (меню [SEriAL] => [AUt.OPt] => [End.ch2]) :",
     .Hint = "десятичный номер ASCII символа (0 - не посылать)",
     .Min = 0,
     .Max = 31,
     .Initial = 0,
     .Typed = true,
     .MaxLength = 3},
};
// The check box is placed last, after the three spins, although Controls lists it first.
constexpr TLayoutItem kWE2110Layout[] = {
    {L::Control, "seWE2110StChr"},
    {L::Control, "seWE2110EndCh1"},
    {L::Control, "seWE2110EndCh2"},
    {L::Control, "cbWE2110Motion"},
};

// Type 2: CAS CI on a COM port.
constexpr TControlSpec kCASControls[] = {
    {.Key = "CAS_MOTION",
     .Kind = K::Check,
     .Name = "cbCASMotion",
     .Caption = kCasMotion,
     .Initial = 1,
     .Read = R::Flag},
};
constexpr TLayoutItem kCASLayout[] = {
    {L::Control, "cbCASMotion"},
};

// Type 3: Microsim 0601-B.
// The last line is empty: the help text has eight lines.
constexpr const char* kMicrosimHelp[] = {
    "Для того, чтобы комплекс \"Kalvor\" мог работать с модулем весов Микросим 0601-Б, необходимо "
    "запрограммировать его следующим образом:",
    "",
    "Pu 6 - 1 (автоматическая выдача в порт)",
    "Pu C - 0 (чтобы не отключался автоматически)",
    "",
    "Прибор должен находится в режиме индикации БРУТТО.",
    "Режим индикации \"замороженных\" показаний необходимо отключить.",
    "",
};
// The list stores an index, not a rate: Initial 3 selects "9600", and a stored 5 selects "19200".
constexpr const char* kMicrosimRates[] = {"1200",  "2400",  "4800", "9600",
                                          "14400", "19200", "38400"};
// The check box is marked ReadFirst, so ConfigToControls reads it before the time-out and the
// list.
constexpr TControlSpec kMicrosimControls[] = {
    {.Key = "MICROSIM_0601_TIME_OUT",
     .Kind = K::Spin,
     .Name = "seMicrosimTimeOut",
     .Caption = "Тайм-аут приема информации от прибора весов (секунд) :",
     .Hint = kTimeOutHint,
     .Min = 0,
     .Max = 600,
     .Initial = 3},
    {.Key = "MICROSIM_0601_MOTION",
     .Kind = K::Check,
     .Name = "cbMicrosimMotion",
     .Caption = "Запретить снятие показаний весов при нестабильности веса (мигание 'СТАБ')",
     .Initial = 0,
     .Read = R::Flag,
     .ReadFirst = true},
    {.Key = "MICROSIM_0601_BAUD_RATE",
     .Kind = K::List,
     .Name = "cbMicrosimBaudRate",
     .Caption = "Скорость обмена данными (бит/с) (смотри настройку PE.0) :",
     .Initial = 3,
     .Items = kMicrosimRates},
};
// The list comes first on the page but last in Controls.
constexpr TLayoutItem kMicrosimLayout[] = {
    {L::Control, "cbMicrosimBaudRate"},
    {L::Control, "seMicrosimTimeOut"},
    {L::Control, "cbMicrosimMotion"},
};

// Type 4: Tenzo-Izmeritel BU 4263 (the stability group of type 0, without a request period).
constexpr TControlSpec kTenzoControls[] = {
    {.Key = "TENZO_BU4263_MOTION",
     .Kind = K::Check,
     .Name = "cbTenzoMotion",
     .Caption = kStabilityBox,
     .Initial = 0,
     .Read = R::Flag},
    {.Key = "TENZO_BU4263_ARRAY_COUNT",
     .Kind = K::Spin,
     .Name = "seTenzoArrayCount",
     .Caption = kArrayCountCaption,
     .Hint = kArrayCountHint,
     .Min = 10,
     .Max = 100,
     .Initial = 20},
    {.Key = "TENZO_BU4263_DIFFERENCE",
     .Kind = K::Spin,
     .Name = "seTenzoDifference",
     .Caption = kDifferenceCaption,
     .Hint = kDifferenceHint,
     .Min = 20,
     .Max = 160,
     .Step = 20,
     .Initial = 40},
    {.Key = "TENZO_BU4263_FLOAT",
     .Kind = K::Spin,
     .Name = "seTenzoFloat",
     .Caption = kDigitsCaption,
     .Hint = kDigitsHint,
     .Min = 1,
     .Max = 3,
     .Initial = 2},
};
// The StabilityEdits of page 4 name the two spins in this group.
constexpr TLayoutItem kTenzoLayout[] = {
    {L::Control, "seTenzoFloat"},
    {L::Group, kStabilityGroup},
    {L::Control, "cbTenzoMotion"},
    {L::TitleLine, kStabilityTitle},
    {L::Control, "seTenzoArrayCount"},
    {L::Control, "seTenzoDifference"},
    {L::EndGroup},
};

// Type 5: Flintec FT.
constexpr const char* kFlintecHelp[] = {
    kRs232Intro,
    "",
    "[00-] Серийный интерфейс 1 (стандарт)",
    "[000 Х] Data Format - 1=непрерывный режим",
    "[001 Х] Baud rate - 3=9600",
    "[002 Х] Handshake - 0=нет",
    "[004 Х] Data length and parity - 0=8 bit, no parity",
};
// Stored as the list index: 0 for the first text, 1 for the second.
constexpr const char* kFlintecUnits[] = {"килограммах", "тоннах"};
// The time-out and the list both read with Default, so text that is not a number falls back to 3
// or 0 instead of stopping the page's reading. The check box reads with Flag.
constexpr TControlSpec kFlintecControls[] = {
    {.Key = "FLINTEC_FT_TIME_OUT",
     .Kind = K::Spin,
     .Name = "seFlintecTimeOut",
     .Caption = kIndicatorTimeOut,
     .Hint = kTimeOutHint,
     .Min = 0,
     .Max = 600,
     .Initial = 3,
     .Read = R::Default,
     .Default = 3},
    {.Key = "FLINTEC_FT_MOTION",
     .Kind = K::Check,
     .Name = "cbFlintecMotion",
     .Caption = kMotionBox,
     .Initial = 0,
     .Read = R::Flag},
    {.Key = "FLINTEC_FT_ED",
     .Kind = K::List,
     .Name = "cbFlintecED",
     .Caption = "Прибор отображает вес в:",
     .Initial = 0,
     .Read = R::Default,
     .Default = 0,
     .Items = kFlintecUnits},
};
constexpr TLayoutItem kFlintecLayout[] = {
    {L::Control, "seFlintecTimeOut"},
    {L::Control, "cbFlintecMotion"},
    {L::Control, "cbFlintecED"},
};

// Type 6: Rice Lake 520.
constexpr const char* kRiceLakeHelp[] = {
    kRs232Intro,
    "",
    "Baud rate = 9600",
    "Data length and parity = 8 bit, no parity",
};
// Read forms are the same as type 5's time-out and check box, without the list.
constexpr TControlSpec kRiceLakeControls[] = {
    {.Key = "RICELAKE_TIME_OUT",
     .Kind = K::Spin,
     .Name = "seRiceLakeTimeOut",
     .Caption = kIndicatorTimeOut,
     .Hint = kTimeOutHint,
     .Min = 0,
     .Max = 600,
     .Initial = 3,
     .Read = R::Default,
     .Default = 3},
    {.Key = "RICELAKE_MOTION",
     .Kind = K::Check,
     .Name = "cbRiceLakeMotion",
     .Caption = kMotionBox,
     .Initial = 0,
     .Read = R::Flag},
};
constexpr TLayoutItem kRiceLakeLayout[] = {
    {L::Control, "seRiceLakeTimeOut"},
    {L::Control, "cbRiceLakeMotion"},
};

// A converter's port: typed, 1 to 65535, 8234 when not given.
constexpr TControlSpec PortSpec(const char* Key, const char* Name) {
    // Initial and Default are equal, so a new page and a page read from text that is not a number
    // show the same port.
    return {.Key = Key,
            .Kind = K::Spin,
            .Name = Name,
            .Caption = kConverterPort,
            .Hint = kPortHint,
            .Min = 1,
            .Max = 65535,
            .Initial = 8234,
            .Typed = true,
            .Read = R::Default,
            .Default = 8234};
}
constexpr TControlSpec AddressSpec(const char* Key, const char* Name) {
    // No range and no starting value: the address edit starts empty, and an empty address is left
    // out of the saved config.
    return {.Key = Key,
            .Kind = K::Address,
            .Name = Name,
            .Caption = kConverterAddress,
            .Read = R::Address};
}
constexpr TControlSpec MotionSpec(const char* Key, const char* Name, const char* Caption) {
    // The box starts checked and reads with Flag, so loading keeps it checked only when the stored
    // text is exactly "1".
    return {.Key = Key,
            .Kind = K::Check,
            .Name = Name,
            .Caption = Caption,
            .Initial = 1,
            .Read = R::Flag};
}

// Type 7: CAS CI behind a converter.
constexpr TControlSpec kCasTcpControls[] = {
    PortSpec("CAS_TCP_PORT", "seCasTcpPort"),
    AddressSpec("CAS_TCP_IP", "ipCasTcpIP"),
    MotionSpec("CAS_TCP_MOTION", "cbCasTcpMotion", kCasMotion),
};
// The address comes before the port on the page, although Controls lists the port first.
constexpr TLayoutItem kCasTcpLayout[] = {
    {L::Control, "ipCasTcpIP"},
    {L::Control, "seCasTcpPort"},
    {L::Control, "cbCasTcpMotion"},
};

// Type 8: Delta-2TM relay module behind a converter.
constexpr TControlSpec HotKeySpec(const char* Key, const char* Name) {
    // Hot key 0 serves as both the starting value and the fallback. SetNumber keeps only the low
    // 16 bits of any stored number.
    return {.Key = Key,
            .Kind = K::HotKey,
            .Name = Name,
            .Caption = kHotKeyCaption,
            .Initial = 0,
            .Read = R::Default,
            .Default = 0};
}
constexpr TControlSpec RelaySpec(const char* Key, const char* Name, int Initial) {
    // The starting relay is a parameter, so the two groups start on relays 1 and 2. The same
    // number is also the fallback for text that is not a number.
    return {.Key = Key,
            .Kind = K::Spin,
            .Name = Name,
            .Caption = kRelayCaption,
            .Hint = kRelayHint,
            .Min = 1,
            .Max = 4,
            .Initial = Initial,
            .Typed = true,
            .Read = R::Default,
            .Default = Initial};
}
constexpr TControlSpec SecondsSpec(const char* Key, const char* Name) {
    // 10 seconds, within the range 1 to 250, is both the starting value and the fallback.
    return {.Key = Key,
            .Kind = K::Spin,
            .Name = Name,
            .Caption = kSecondsCaption,
            .Hint = kSecondsHint,
            .Min = 1,
            .Max = 250,
            .Initial = 10,
            .Typed = true,
            .Read = R::Default,
            .Default = 10};
}
// Every numeric control on this page reads with Default and the address reads as text, so nothing
// on this page stops ConfigToControls early.
constexpr TControlSpec kDelta2TMControls[] = {
    PortSpec("DELTA_2TM_PORT", "seDelta2TMPort"),
    AddressSpec("DELTA_2TM_IP", "ipDelta2TM"),
    HotKeySpec("DELTA_2TM_HK1", "hkDeltaHotKey1"),
    HotKeySpec("DELTA_2TM_HK2", "hkDeltaHotKey2"),
    RelaySpec("DELTA_2TM_RELAY1", "seDeltaRelay1", 1),
    RelaySpec("DELTA_2TM_RELAY2", "seDeltaRelay2", 2),
    SecondsSpec("DELTA_2TM_SEC1", "seDeltaSec1"),
    SecondsSpec("DELTA_2TM_SEC2", "seDeltaSec2"),
};
// Each ColumnGroup places its three controls side by side with the label above the control: the
// hot key in column 0, the relay in 1 and the seconds in 2. EndGroup then stretches column 3.
constexpr TLayoutItem kDelta2TMLayout[] = {
    {L::Control, "ipDelta2TM"},
    {L::Control, "seDelta2TMPort"},
    {L::ColumnGroup, "Параметры включения светофора 1"},
    {L::Control, "hkDeltaHotKey1"},
    {L::Control, "seDeltaRelay1"},
    {L::Control, "seDeltaSec1"},
    {L::EndGroup},
    {L::ColumnGroup, "Параметры включения светофора 2"},
    {L::Control, "hkDeltaHotKey2"},
    {L::Control, "seDeltaRelay2"},
    {L::Control, "seDeltaSec2"},
    {L::EndGroup},
};

// Type 9: Tenzo-M TB behind a converter.
constexpr TControlSpec kTenzoMTcpControls[] = {
    PortSpec("TENZO_M_TCP_PORT", "seTenzoMTcpPort"),
    AddressSpec("TENZO_M_TCP_IP", "ipTenzoMTcpIP"),
    MotionSpec("TENZO_M_TCP_MOTION", "cbTenzoMTcpMotion", kTenzoMMotion),
};
// Same order as type 7: address, port, check box.
constexpr TLayoutItem kTenzoMTcpLayout[] = {
    {L::Control, "ipTenzoMTcpIP"},
    {L::Control, "seTenzoMTcpPort"},
    {L::Control, "cbTenzoMTcpMotion"},
};

// Type 10: Tenzo-M TB on a COM port.
constexpr TControlSpec kTenzoMComControls[] = {
    MotionSpec("TENZO_M_COM_MOTION", "cbTenzoMComMotion", kTenzoMMotion),
};
constexpr TLayoutItem kTenzoMComLayout[] = {
    {L::Control, "cbTenzoMComMotion"},
};

// A page's position here is the Code that ShowPage, ConfigToControls and ControlsToConfig take,
// and the order follows the eleven type texts of the device grid. Only pages 0 and 4 have a
// stability box. Page 8 has neither heading nor help, so it begins directly with its controls.
const TPageSpec kPages[] = {
    {.Name = "tsBU4263MX",
     .Tab = "Модуль весов БУ-4263-М",
     .Heading = "Настройки для модуля весов БУ-4263-М1, М2, М3 в статическом режиме",
     .Controls = kBU4263MxControls,
     .Layout = kBU4263MxLayout,
     .StabilityBox = "cbBU4263MxMotion",
     .StabilityEdits = {"seBU4263MxArrayCount", "seBU4263MxDifference"}},
    {.Name = "tsWE2110",
     .Tab = "Модуль весов WE2110",
     .Heading = "Настройки для модуля весов WE2110",
     .Help = kWE2110Help,
     .Controls = kWE2110Controls,
     .Layout = kWE2110Layout},
    {.Name = "tsCAS",
     .Tab = "Модуль весов CAS CI-XXXX",
     .Heading = kCasHeading,
     .Help = kCasHelp,
     .Controls = kCASControls,
     .Layout = kCASLayout},
    {.Name = "tsMicrosim0601",
     .Tab = "Модуль весов Микросим 0601-Б",
     .Heading = "Настройки для модуля весов Микросим 0601-Б",
     .Help = kMicrosimHelp,
     .Controls = kMicrosimControls,
     .Layout = kMicrosimLayout},
    {.Name = "tsTenzoBU4263",
     .Tab = "Модуль весов Тензо-Измеритель БУ 4263",
     .Heading = "Настройки для модуля весов Тензо-Измеритель БУ 4263",
     .Controls = kTenzoControls,
     .Layout = kTenzoLayout,
     .StabilityBox = "cbTenzoMotion",
     .StabilityEdits = {"seTenzoArrayCount", "seTenzoDifference"}},
    {.Name = "tsFlintecFT",
     .Tab = "Модуль весов Flintec FT-XX",
     .Heading = "Настройки для модуля весов Flintec FT-XX",
     .Help = kFlintecHelp,
     .Controls = kFlintecControls,
     .Layout = kFlintecLayout},
    {.Name = "tsRiceLake",
     .Tab = "Модуль весов RiceLake 520-XX",
     .Heading = "Настройки для модуля весов RiceLake 520-XX",
     .Help = kRiceLakeHelp,
     .Controls = kRiceLakeControls,
     .Layout = kRiceLakeLayout},
    {.Name = "tsCasTcp",
     .Tab = "Модуль весов CAS CI-XXXX (TCP)",
     .Heading = kCasHeading,
     .Help = kCasHelp,
     .Controls = kCasTcpControls,
     .Layout = kCasTcpLayout},
    {.Name = "tsDelta2TM",
     .Tab = "Модуль релейный Дельта-2ТМ (через TCP)",
     .Heading = nullptr,
     .Controls = kDelta2TMControls,
     .Layout = kDelta2TMLayout},
    {.Name = "tsTenzoMtcp",
     .Tab = "Модуль весов Тензо-М TB XX/XX (TCP)",
     .Heading = kTenzoMHeading,
     .Help = kTenzoMHelp,
     .Controls = kTenzoMTcpControls,
     .Layout = kTenzoMTcpLayout},
    {.Name = "tsTenzoMcom",
     .Tab = "Модуль весов Тензо-М TB XX/XX (RS232)",
     .Heading = kTenzoMHeading,
     .Help = kTenzoMHelp,
     .Controls = kTenzoMComControls,
     .Layout = kTenzoMComLayout},
};

} // namespace

// The span covers the whole static array, so the specs and their strings stay valid for the whole
// run of the program.
std::span<const TPageSpec> DevicePageTable() {
    return kPages;
}
