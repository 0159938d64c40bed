#include "core/ConfigCodec.h"

#include <gtest/gtest.h>

#include <rtl/Classes.h>

#include <string>

namespace {

TEST(ConfigCodec, ConfigToStr) {
    struct {
        const char* Name;
        std::string Text, Value;
    } const Cases[] = {
        {"empty", "", ""},
        {"two lines", "A=1\r\nB=2\r\n", "A=1;B=2;"},
        {"last line without line end", "A=1\r\nB=2", "A=1;B=2"},
        {"empty line", "A=1\r\n\r\nB=2\r\n", "A=1;;B=2;"},
        {"bare line feeds", "A=1\nB=2\n", "A=1;B=2;"},
        // A lone carriage return is no separator: the lines run together.
        {"lone carriage return", "A=1\rB=2\r\n", "A=1B=2;"},
        {"8-bit bytes pass", "IP=\xc0\xff\r\n", "IP=\xc0\xff;"},
    };
    for (const auto& c : Cases) {
        EXPECT_EQ(ConfigToStr(c.Text), c.Value) << c.Name;
    }
}

TEST(ConfigCodec, StrToConfig) {
    struct {
        const char* Name;
        std::string Value, Text;
    } const Cases[] = {
        {"empty", "", ""},
        {"two pairs", "A=1;B=2;", "A=1\r\nB=2\r\n"},
        {"no final separator", "A=1;B=2", "A=1\r\nB=2"},
        {"empty line", "A=1;;B=2;", "A=1\r\n\r\nB=2\r\n"},
    };
    for (const auto& c : Cases) {
        EXPECT_EQ(StrToConfig(c.Value), c.Text) << c.Name;
    }
}

TEST(ConfigCodec, RoundTripThroughStringList) {
    // What the device editor saves and a device thread reads back by key.
    rtl::TStringList Lines;
    Lines.SetText(StrToConfig(ConfigToStr("CAS_MOTION=1\r\n\r\nCAS_TCP_IP=127.0.0.1\r\n")));
    ASSERT_EQ(Lines.Count(), 3);
    EXPECT_EQ(Lines[1], "");
    EXPECT_EQ(Lines.Values("cas_tcp_ip"), "127.0.0.1");
    EXPECT_EQ(Lines.Values("CAS_MOTION"), "1");
}

TEST(ConfigCodec, SemicolonInValueSplitsTheLine) {
    // The stored form cannot escape ";": the value comes back cut into two lines.
    rtl::TStringList Lines;
    Lines.SetText(StrToConfig(ConfigToStr("K=x;y\r\n")));
    ASSERT_EQ(Lines.Count(), 2);
    EXPECT_EQ(Lines[0], "K=x");
    EXPECT_EQ(Lines[1], "y");
}

} // namespace
