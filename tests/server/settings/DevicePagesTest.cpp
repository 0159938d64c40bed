/*
 * Tests the tab widget that holds one page of controls for each hardware type from 0 to 10,
 * through its two conversions: ConfigToControls reads key lines into the given type's page, and
 * ControlsToConfig writes that page's keys in a fixed order. Write seeds its list with a stray
 * line, and LoadAndWrite runs a fresh widget through one read and one write, so most checks
 * compare plain line lists. Further tests cover check boxes that enable spin edits, list change
 * handlers, hot keys, addresses, object names and ShowPage visibility.
 */
#include "settings/DevicePages.h"

#include "ui/HotKeyEdit.h"
#include "ui/IPAddressEdit.h"
#include "ui/SpinEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Lines are copied into the rtl::TStringList form that ConfigToControls takes.
rtl::TStringList ListOf(const Lines& L) {
    rtl::TStringList list;
    for (const auto& line : L)
        list.Add(line);
    return list;
}

Lines Write(const TDevicePages& Pages, int Code) {
    rtl::TStringList config;
    // LEFT_OVER never appears in any expected list, so it would show up if ControlsToConfig added
    // lines instead of replacing them.
    config.Add("LEFT_OVER=1"); // must be cleared first
    Pages.ControlsToConfig(Code, config);
    return config.Lines();
}

// What a fresh editor page writes after reading Lines.
Lines LoadAndWrite(int Code, const Lines& L) {
    TDevicePages pages;
    pages.ConfigToControls(Code, ListOf(L));
    return Write(pages, Code);
}

// The index is the type code. Types 7 to 9 have no address line because an untouched address edit
// is blank and writes none.
const std::vector<Lines> kInitial = {
    /* 0 */ {"BU4253MX_INTERVAL_WEIGHT=0", "BU4263MX_MOTION=0", "BU4253MX_ARRAY_COUNT=20",
             "BU4253MX_DIFFERENCE=40", "BU4253MX_FLOAT=2"},
    /* 1 */ {"WE2110_MOTION=1", "WE2110_ST_CHR=2", "WE2110_END_CH1=3", "WE2110_END_CH2=0"},
    /* 2 */ {"CAS_MOTION=1"},
    /* 3 */ {"MICROSIM_0601_TIME_OUT=3", "MICROSIM_0601_MOTION=0", "MICROSIM_0601_BAUD_RATE=3"},
    /* 4 */
    {"TENZO_BU4263_MOTION=0", "TENZO_BU4263_ARRAY_COUNT=20", "TENZO_BU4263_DIFFERENCE=40",
     "TENZO_BU4263_FLOAT=2"},
    /* 5 */ {"FLINTEC_FT_TIME_OUT=3", "FLINTEC_FT_MOTION=0", "FLINTEC_FT_ED=0"},
    /* 6 */ {"RICELAKE_TIME_OUT=3", "RICELAKE_MOTION=0"},
    /* 7 */ {"CAS_TCP_PORT=8234", "CAS_TCP_MOTION=1"},
    /* 8 */
    {"DELTA_2TM_PORT=8234", "DELTA_2TM_HK1=0", "DELTA_2TM_HK2=0", "DELTA_2TM_RELAY1=1",
     "DELTA_2TM_RELAY2=2", "DELTA_2TM_SEC1=10", "DELTA_2TM_SEC2=10"},
    /* 9 */ {"TENZO_M_TCP_PORT=8234", "TENZO_M_TCP_MOTION=1"},
    /* 10 */ {"TENZO_M_COM_MOTION=1"},
};

// Codes -1 and 11 have no page, so writing only clears the list.
TEST(DevicePages, InitialValuesGiveEachTypesKeysInOrder) {
    TDevicePages pages;
    for (int code = 0; code <= 10; ++code)
        EXPECT_EQ(Write(pages, code), kInitial[code]) << "type " << code;
    EXPECT_EQ(Write(pages, -1), Lines{});
    EXPECT_EQ(Write(pages, 11), Lines{});
}

// Values away from the initial ones, each one a control can hold.
const std::vector<Lines> kChanged = {
    /* 0 */ {"BU4253MX_INTERVAL_WEIGHT=600", "BU4263MX_MOTION=1", "BU4253MX_ARRAY_COUNT=57",
             "BU4253MX_DIFFERENCE=160", "BU4253MX_FLOAT=3"},
    /* 1 */ {"WE2110_MOTION=0", "WE2110_ST_CHR=31", "WE2110_END_CH1=13", "WE2110_END_CH2=10"},
    /* 2 */ {"CAS_MOTION=0"},
    /* 3 */ {"MICROSIM_0601_TIME_OUT=600", "MICROSIM_0601_MOTION=1", "MICROSIM_0601_BAUD_RATE=6"},
    /* 4 */
    {"TENZO_BU4263_MOTION=1", "TENZO_BU4263_ARRAY_COUNT=10", "TENZO_BU4263_DIFFERENCE=20",
     "TENZO_BU4263_FLOAT=1"},
    /* 5 */ {"FLINTEC_FT_TIME_OUT=0", "FLINTEC_FT_MOTION=1", "FLINTEC_FT_ED=1"},
    /* 6 */ {"RICELAKE_TIME_OUT=45", "RICELAKE_MOTION=1"},
    /* 7 */ {"CAS_TCP_PORT=4001", "CAS_TCP_IP=192.168.0.7", "CAS_TCP_MOTION=0"},
    /* 8 */
    {"DELTA_2TM_PORT=1", "DELTA_2TM_IP=10.0.0.250", "DELTA_2TM_HK1=16500", "DELTA_2TM_HK2=41025",
     "DELTA_2TM_RELAY1=4", "DELTA_2TM_RELAY2=3", "DELTA_2TM_SEC1=250", "DELTA_2TM_SEC2=1"},
    /* 9 */ {"TENZO_M_TCP_PORT=65535", "TENZO_M_TCP_IP=127.0.0.1", "TENZO_M_TCP_MOTION=0"},
    /* 10 */ {"TENZO_M_COM_MOTION=0"},
};

TEST(DevicePages, WrittenConfigReadsBackToTheSameLines) {
    for (int code = 0; code <= 10; ++code) {
        EXPECT_EQ(LoadAndWrite(code, kChanged[code]), kChanged[code]) << "type " << code;
        // The initial Config too; an empty address, which writes no line, reads back as an
        // address whose four parts are 0.
        Lines expected = kInitial[code];
        // The address line goes at index 1, right after the port line.
        if (code >= 7 && code <= 9)
            expected.insert(expected.begin() + 1, std::string(code == 7   ? "CAS_TCP_IP"
                                                              : code == 8 ? "DELTA_2TM_IP"
                                                                          : "TENZO_M_TCP_IP") +
                                                      "=0.0.0.0");
        EXPECT_EQ(LoadAndWrite(code, kInitial[code]), expected) << "type " << code;
    }
}

struct TReadCase {
    const char* Name;
    int Code;
    Lines Config;
    Lines Written; // what the page writes after reading Config
};

// Worked cases: in "letters in the array count", 400 and 1 are taken, then "5O" fails and the
// later keys keep 20, 40 and 2. "  +$C8" reads as 200, 0x1e as 30 and x64 as 100, and -7 is
// clamped to 1. 4294967299 is 2^32 + 3 and fails, so 7 is kept but both end codes stay initial.
// For type 8, HK2 69748 is 0x11074 and reads back as 116 (0x74), and SEC2 $1E gives 30.
const TReadCase kReadCases[] = {
    // Types 0 to 4: the first strict number that fails ends the reading.
    {"type 0 without the first key changes nothing",
     0,
     {"BU4263MX_MOTION=1", "BU4253MX_ARRAY_COUNT=50", "BU4253MX_FLOAT=3"},
     kInitial[0]},
    {"type 0 with letters in the array count",
     0,
     {"BU4253MX_INTERVAL_WEIGHT=400", "BU4263MX_MOTION=1", "BU4253MX_ARRAY_COUNT=5O",
      "BU4253MX_DIFFERENCE=100", "BU4253MX_FLOAT=3"},
     {"BU4253MX_INTERVAL_WEIGHT=400", "BU4263MX_MOTION=1", "BU4253MX_ARRAY_COUNT=20",
      "BU4253MX_DIFFERENCE=40", "BU4253MX_FLOAT=2"}},
    {"type 0 with an empty digits value",
     0,
     {"BU4253MX_INTERVAL_WEIGHT=200", "BU4263MX_MOTION=0", "BU4253MX_ARRAY_COUNT=30",
      "BU4253MX_DIFFERENCE=60", "BU4253MX_FLOAT="},
     {"BU4253MX_INTERVAL_WEIGHT=200", "BU4263MX_MOTION=0", "BU4253MX_ARRAY_COUNT=30",
      "BU4253MX_DIFFERENCE=60", "BU4253MX_FLOAT=2"}},
    {"type 1 with only its flag",
     1,
     {"WE2110_MOTION=0"},
     {"WE2110_MOTION=0", "WE2110_ST_CHR=2", "WE2110_END_CH1=3", "WE2110_END_CH2=0"}},
    {"type 1 stops at a number outside 32 bits",
     1,
     {"WE2110_MOTION=1", "WE2110_ST_CHR=7", "WE2110_END_CH1=4294967299", "WE2110_END_CH2=9"},
     {"WE2110_MOTION=1", "WE2110_ST_CHR=7", "WE2110_END_CH1=3", "WE2110_END_CH2=0"}},
    {"type 3 reads its flag first, then stops at a bad time-out",
     3,
     {"MICROSIM_0601_TIME_OUT=ten", "MICROSIM_0601_MOTION=1", "MICROSIM_0601_BAUD_RATE=6"},
     {"MICROSIM_0601_TIME_OUT=3", "MICROSIM_0601_MOTION=1", "MICROSIM_0601_BAUD_RATE=3"}},
    {"type 3 with a rate index outside the list leaves no selection",
     3,
     {"MICROSIM_0601_TIME_OUT=20", "MICROSIM_0601_BAUD_RATE=9"},
     {"MICROSIM_0601_TIME_OUT=20", "MICROSIM_0601_MOTION=0", "MICROSIM_0601_BAUD_RATE=-1"}},
    {"type 4 reads its flag before a missing number",
     4,
     {"TENZO_BU4263_MOTION=1", "TENZO_BU4263_DIFFERENCE=100"},
     {"TENZO_BU4263_MOTION=1", "TENZO_BU4263_ARRAY_COUNT=20", "TENZO_BU4263_DIFFERENCE=40",
      "TENZO_BU4263_FLOAT=2"}},
    // The strict reading's number forms; a loaded number outside a spin edit's range is clamped.
    {"type 0 number forms",
     0,
     {"BU4253MX_INTERVAL_WEIGHT=  +$C8", "BU4263MX_MOTION=1", "BU4253MX_ARRAY_COUNT=0x1e",
      "BU4253MX_DIFFERENCE=x64", "BU4253MX_FLOAT=-7"},
     {"BU4253MX_INTERVAL_WEIGHT=200", "BU4263MX_MOTION=1", "BU4253MX_ARRAY_COUNT=30",
      "BU4253MX_DIFFERENCE=100", "BU4253MX_FLOAT=1"}},
    {"type 0 trailing blank fails",
     0,
     {"BU4253MX_INTERVAL_WEIGHT=200 ", "BU4263MX_MOTION=1"},
     kInitial[0]},
    // Flags: exactly "1" ticks; a missing key unticks a box that starts ticked. Names are found
    // without regard to case; the first line of a name counts.
    {"type 2 missing flag", 2, {}, {"CAS_MOTION=0"}},
    {"type 2 flag in lower case", 2, {"cas_motion=1", "CAS_MOTION=0"}, {"CAS_MOTION=1"}},
    {"type 2 flag other than 1", 2, {"CAS_MOTION=01"}, {"CAS_MOTION=0"}},
    {"type 10 missing flag", 10, {"TENZO_M_TCP_MOTION=1"}, {"TENZO_M_COM_MOTION=0"}},
    {"type 9 missing keys",
     9,
     {},
     {"TENZO_M_TCP_PORT=8234", "TENZO_M_TCP_IP=0.0.0.0", "TENZO_M_TCP_MOTION=0"}},
    {"type 1 no keys",
     1,
     {},
     {"WE2110_MOTION=0", "WE2110_ST_CHR=2", "WE2110_END_CH1=3", "WE2110_END_CH2=0"}},
    // Types 5 to 10: numbers fall back to their defaults, every control is set.
    {"type 5 letters in the time-out",
     5,
     {"FLINTEC_FT_TIME_OUT=abc", "FLINTEC_FT_MOTION=1", "FLINTEC_FT_ED=1"},
     {"FLINTEC_FT_TIME_OUT=3", "FLINTEC_FT_MOTION=1", "FLINTEC_FT_ED=1"}},
    {"type 5 unit index outside the list",
     5,
     {"FLINTEC_FT_TIME_OUT=12", "FLINTEC_FT_ED=2"},
     {"FLINTEC_FT_TIME_OUT=12", "FLINTEC_FT_MOTION=0", "FLINTEC_FT_ED=-1"}},
    {"type 5 malformed unit gives the first item",
     5,
     {"FLINTEC_FT_TIME_OUT=12", "FLINTEC_FT_ED=t"},
     {"FLINTEC_FT_TIME_OUT=12", "FLINTEC_FT_MOTION=0", "FLINTEC_FT_ED=0"}},
    {"type 6 bad time-out",
     6,
     {"RICELAKE_TIME_OUT=", "RICELAKE_MOTION=1"},
     {"RICELAKE_TIME_OUT=3", "RICELAKE_MOTION=1"}},
    {"type 7 bad port, address as text",
     7,
     {"CAS_TCP_PORT=80a", "CAS_TCP_IP=10.1", "CAS_TCP_MOTION=1"},
     {"CAS_TCP_PORT=8234", "CAS_TCP_IP=10.1.0.0", "CAS_TCP_MOTION=1"}},
    {"type 8 no keys",
     8,
     {},
     {"DELTA_2TM_PORT=8234", "DELTA_2TM_IP=0.0.0.0", "DELTA_2TM_HK1=0", "DELTA_2TM_HK2=0",
      "DELTA_2TM_RELAY1=1", "DELTA_2TM_RELAY2=2", "DELTA_2TM_SEC1=10", "DELTA_2TM_SEC2=10"}},
    {"type 8 malformed values and hot key bits beyond the modifiers",
     8,
     {"DELTA_2TM_PORT=port", "DELTA_2TM_IP=1.2.3.4", "DELTA_2TM_HK1=F5", "DELTA_2TM_HK2=69748",
      "DELTA_2TM_RELAY1=", "DELTA_2TM_RELAY2=x", "DELTA_2TM_SEC1=-", "DELTA_2TM_SEC2=$1E"},
     {"DELTA_2TM_PORT=8234", "DELTA_2TM_IP=1.2.3.4", "DELTA_2TM_HK1=0", "DELTA_2TM_HK2=116",
      "DELTA_2TM_RELAY1=1", "DELTA_2TM_RELAY2=2", "DELTA_2TM_SEC1=10", "DELTA_2TM_SEC2=30"}},
    // Other types read nothing.
    {"type outside the table", 11, {"CAS_MOTION=1"}, {}},
};

TEST(DevicePages, ReadingFormsAndTheGuardedBlock) {
    for (const auto& c : kReadCases)
        EXPECT_EQ(LoadAndWrite(c.Code, c.Config), c.Written) << c.Name;
}

// A read for type 2 ignores other types' keys in the same list, so pages 7 and 10 still write
// their initial lines.
TEST(DevicePages, ReadingOnlyTouchesTheSelectedPage) {
    TDevicePages pages;
    pages.ConfigToControls(2, ListOf({"CAS_MOTION=0", "CAS_TCP_MOTION=0", "TENZO_M_COM_MOTION=0"}));
    EXPECT_EQ(Write(pages, 2), Lines{"CAS_MOTION=0"});
    EXPECT_EQ(Write(pages, 7), kInitial[7]);
    EXPECT_EQ(Write(pages, 10), kInitial[10]);
}

// Box is a check box's object name, and Edits are the two spin edits it enables, for types 0 and
// 4.
struct TStabilityPage {
    int Code;
    const char* Box;
    const char* Edits[2];
};

const TStabilityPage kStabilityPages[] = {
    {0, "cbBU4263MxMotion", {"seBU4263MxArrayCount", "seBU4263MxDifference"}},
    {4, "cbTenzoMotion", {"seTenzoArrayCount", "seTenzoDifference"}},
};

TEST(DevicePages, StabilityEditsFollowTheirCheckBox) {
    for (const auto& p : kStabilityPages) {
        SCOPED_TRACE(p.Box);
        TDevicePages pages;
        auto* box = pages.findChild<QCheckBox*>(p.Box);
        ASSERT_NE(box, nullptr);
        auto enabled = [&](bool on) {
            for (const char* name : p.Edits) {
                auto* edit = pages.findChild<ui::TSpinEdit*>(name);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->isEnabled(), on) << name;
            }
        };
        // Only the user's tick enables the edits here.
        enabled(false); // disabled initially
        box->click();   // the user ticks it
        enabled(true);
        // Unticking from code must disable the edits too, so the handler is tied to the state
        // change and not only to clicks.
        box->setChecked(false); // the program unticks it: the handler runs as well
        enabled(false);

        // A load that ticks the box enables them, also when a later number fails.
        const Lines ticked = p.Code == 0 ? Lines{"BU4253MX_INTERVAL_WEIGHT=0", "BU4263MX_MOTION=1",
                                                 "BU4253MX_ARRAY_COUNT=bad"}
                                         : Lines{"TENZO_BU4263_MOTION=1"};
        // For type 0 the box is the second key read; the bad array count after it stops the read,
        // yet the tick and the enabled edits stay.
        pages.ConfigToControls(p.Code, ListOf(ticked));
        EXPECT_TRUE(box->isChecked());
        enabled(true);
        // Disabled edits are still written.
        EXPECT_EQ(Write(pages, p.Code).size(), kInitial[p.Code].size());
    }
    // A load that ends before the box keeps it unticked and the edits disabled.
    TDevicePages pages;
    // The first type 0 key is missing, so the read stops before it reaches the box.
    pages.ConfigToControls(0, ListOf({"BU4263MX_MOTION=1"}));
    EXPECT_FALSE(pages.findChild<QCheckBox*>("cbBU4263MxMotion")->isChecked());
    EXPECT_FALSE(pages.findChild<QWidget*>("seBU4263MxArrayCount")->isEnabled());
    EXPECT_FALSE(pages.findChild<QWidget*>("seBU4263MxDifference")->isEnabled());
    // The named handlers set the state from the box.
    pages.findChild<QWidget*>("seBU4263MxArrayCount")->setEnabled(true);
    pages.cbBU4263MxMotionClick();
    EXPECT_FALSE(pages.findChild<QWidget*>("seBU4263MxArrayCount")->isEnabled());
    // With signals blocked, setChecked runs no handler, so the direct call alone must enable the
    // edits.
    pages.findChild<QCheckBox*>("cbTenzoMotion")->blockSignals(true);
    pages.findChild<QCheckBox*>("cbTenzoMotion")->setChecked(true);
    pages.cbTenzoMotionClick();
    EXPECT_TRUE(pages.findChild<QWidget*>("seTenzoDifference")->isEnabled());
}

TEST(DevicePages, ListHandlersRunOnTheUsersChoiceOnly) {
    TDevicePages pages;
    auto* rate = pages.findChild<QComboBox*>("cbMicrosimBaudRate");
    auto* unit = pages.findChild<QComboBox*>("cbFlintecED");
    ASSERT_TRUE(rate && unit);
    // Loading an index outside the list raises no change event: no selection stays.
    pages.ConfigToControls(3, ListOf({"MICROSIM_0601_MOTION=0", "MICROSIM_0601_TIME_OUT=3",
                                      "MICROSIM_0601_BAUD_RATE=9"}));
    pages.ConfigToControls(5, ListOf({"FLINTEC_FT_ED=-4"}));
    EXPECT_EQ(rate->currentIndex(), -1);
    EXPECT_EQ(unit->currentIndex(), -1);
    // At a change event without a selection the handlers select the initial item.
    pages.cbMicrosimBaudRateChange();
    pages.cbFlintecEDChange();
    EXPECT_EQ(rate->currentText(), QString("9600"));
    EXPECT_EQ(unit->currentText(), QString::fromUtf8("килограммах"));
    // A selection the user makes stays.
    pages.ShowPage(3);
    pages.show();
    rate->setFocus();
    // One step down from "9600" lands on index 4, which shows "9600" is index 3, the initial
    // MICROSIM_0601_BAUD_RATE=3.
    QTest::keyClick(rate, Qt::Key_Down);
    EXPECT_EQ(rate->currentIndex(), 4);
    pages.cbMicrosimBaudRateChange();
    EXPECT_EQ(rate->currentIndex(), 4);
}

TEST(DevicePages, HotKeyCtrlF5IsWrittenAndReadBack) {
    TDevicePages pages;
    auto* hk = pages.findChild<ui::THotKeyEdit*>("hkDeltaHotKey1");
    ASSERT_NE(hk, nullptr);
    pages.ShowPage(8);
    pages.show();
    hk->setFocus();
    QTest::keyClick(hk, Qt::Key_F5, Qt::ControlModifier);
    const Lines written = Write(pages, 8);
    // Seven lines, not eight, because the blank address writes no IP line.
    ASSERT_EQ(written.size(), 7u);
    EXPECT_EQ(written[1], "DELTA_2TM_HK1=16500"); // 0x4000 + VK_F5 (0x74)

    TDevicePages again;
    again.ConfigToControls(8, ListOf(written));
    auto* read = again.findChild<ui::THotKeyEdit*>("hkDeltaHotKey1");
    EXPECT_EQ(read->HotKey(), 0x4074);
    EXPECT_EQ(read->text(), QString("Ctrl+F5"));
    // The second hot key was never given a line value other than 0, so it reads back as 0.
    EXPECT_EQ(again.findChild<ui::THotKeyEdit*>("hkDeltaHotKey2")->HotKey(), 0);
}

TEST(DevicePages, AddressOfAMissingKeyHasFourZeroParts) {
    TDevicePages pages;
    auto* ip = pages.findChild<ui::TIPAddressEdit*>("ipDelta2TM");
    ASSERT_NE(ip, nullptr);
    // Before any read the address edit is blank, which is why the initial Config writes no address
    // line.
    EXPECT_TRUE(ip->IsBlank());
    pages.ConfigToControls(8, {});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ip->Part(i), 0);
}

// The pages are listed in type code order, and each control is looked up by its object name and
// type.
TEST(DevicePages, PagesAndControlsCarryTheirNames) {
    TDevicePages pages;
    EXPECT_EQ(pages.objectName(), QString("tsModule"));
    const char* names[] = {"tsBU4263MX",    "tsWE2110",    "tsCAS",      "tsMicrosim0601",
                           "tsTenzoBU4263", "tsFlintecFT", "tsRiceLake", "tsCasTcp",
                           "tsDelta2TM",    "tsTenzoMtcp", "tsTenzoMcom"};
    ASSERT_EQ(pages.count(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(pages.widget(i)->objectName(), QString(names[i]));

    const char* spins[] = {"seBU4263MxIntervalWeigh",
                           "seBU4263MxArrayCount",
                           "seBU4263MxDifference",
                           "seBU4263MxFloat",
                           "seWE2110StChr",
                           "seWE2110EndCh1",
                           "seWE2110EndCh2",
                           "seMicrosimTimeOut",
                           "seTenzoArrayCount",
                           "seTenzoDifference",
                           "seTenzoFloat",
                           "seFlintecTimeOut",
                           "seRiceLakeTimeOut",
                           "seCasTcpPort",
                           "seDelta2TMPort",
                           "seDeltaRelay1",
                           "seDeltaRelay2",
                           "seDeltaSec1",
                           "seDeltaSec2",
                           "seTenzoMTcpPort"};
    for (const char* n : spins)
        EXPECT_NE(pages.findChild<ui::TSpinEdit*>(n), nullptr) << n;
    const char* boxes[] = {"cbBU4263MxMotion", "cbWE2110Motion", "cbCASMotion",
                           "cbMicrosimMotion", "cbTenzoMotion",  "cbFlintecMotion",
                           "cbRiceLakeMotion", "cbCasTcpMotion", "cbTenzoMTcpMotion",
                           "cbTenzoMComMotion"};
    for (const char* n : boxes)
        EXPECT_NE(pages.findChild<QCheckBox*>(n), nullptr) << n;
    for (const char* n : {"cbMicrosimBaudRate", "cbFlintecED"})
        EXPECT_NE(pages.findChild<QComboBox*>(n), nullptr) << n;
    for (const char* n : {"ipCasTcpIP", "ipDelta2TM", "ipTenzoMTcpIP"})
        EXPECT_NE(pages.findChild<ui::TIPAddressEdit*>(n), nullptr) << n;
    for (const char* n : {"hkDeltaHotKey1", "hkDeltaHotKey2"})
        EXPECT_NE(pages.findChild<ui::THotKeyEdit*>(n), nullptr) << n;

    // Spin edits that are not typed change only by stepping; typed ones take three characters.
    auto* interval = pages.findChild<ui::TSpinEdit*>("seBU4263MxIntervalWeigh");
    EXPECT_FALSE(interval->Typing());
    EXPECT_EQ(interval->singleStep(), 200);
    auto* stChr = pages.findChild<ui::TSpinEdit*>("seWE2110StChr");
    EXPECT_TRUE(stChr->Typing());
    EXPECT_EQ(stChr->findChild<QLineEdit*>()->maxLength(), 3);
}

// ShowPage must hide both the tab and the widget of every other page, and out-of-range codes hide
// every page.
TEST(DevicePages, ShowPageShowsOneTabOrNone) {
    TDevicePages pages;
    pages.show();
    for (int code : {3, 8, 0, 10}) {
        pages.ShowPage(code);
        EXPECT_EQ(pages.currentIndex(), code);
        for (int i = 0; i < pages.count(); ++i) {
            EXPECT_EQ(pages.isTabVisible(i), i == code) << code << " " << i;
            EXPECT_EQ(pages.widget(i)->isVisible(), i == code) << code << " " << i;
        }
    }
    for (int code : {-1, 11}) {
        pages.ShowPage(code);
        for (int i = 0; i < pages.count(); ++i) {
            EXPECT_FALSE(pages.isTabVisible(i)) << code << " " << i;
            EXPECT_FALSE(pages.widget(i)->isVisible()) << code << " " << i;
        }
    }
}

// Renders three pages for a person to look at: <test folder>/pages-<name>.png.
TEST(DevicePages, ScreenshotOfPages) {
    for (int code : {0, 2, 8}) {
        TDevicePages pages;
        // A fixed 640 by 440 size gives every image the same dimensions.
        pages.resize(640, 440);
        pages.ShowPage(code);
        pages.show();
        QApplication::processEvents();
        const QPixmap shot = pages.grab();
        ASSERT_FALSE(shot.isNull());
        const QString path =
            QDir(QApplication::applicationDirPath())
                .filePath(QString("pages-%1.png").arg(pages.widget(code)->objectName()));
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }
}

} // namespace
