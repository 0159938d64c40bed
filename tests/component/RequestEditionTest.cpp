#include "request/RequestEdition.h"

#include "LineServer.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(ReadWeight, ResultOfTheFirstLine) {
    struct Case {
        std::string line;
        int32_t result;
    };
    const Case cases[] = {
        {EncryptLine("CXX12,34"), 12340},
        {EncryptLine("CXX-0,10"), -100},
        {EncryptLine("CXX0,00"), 0},
        {EncryptLine("XXX12,34"), kWeightNotConnected},
        // The connection test comes first, then motion, even over a damaged weight.
        {EncryptLine("XMX1,00"), kWeightNotConnected},
        {EncryptLine("CMX1,00"), kWeightInMotion},
        {EncryptLine("CMXgarbage"), kWeightInMotion},
        {EncryptLine("XXEbad"), kWeightNotConnected},
        // Every device in error, bad flags, unreadable or oversized numbers, short or non-hex
        // text, another date.
        {EncryptLine("CXE0,00"), kWeightBadFrame},
        {EncryptLine("QXX1,00"), kWeightBadFrame},
        {EncryptLine("CXX1.00"), kWeightBadFrame},
        {EncryptLine("CXX2147484,00"), kWeightBadFrame},
        {"{0123456}", kWeightBadFrame},
        {"{}", kWeightBadFrame},
        {"{NOTHEXATALL}", kWeightBadFrame},
        {EncryptLine("CXX12,34", ShiftDate(rtl::Today(), 1)), kWeightBadFrame},
    };
    TLineServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        server.SetPayload(c.line);
        EXPECT_EQ(ReadWeight("127.0.0.1", server.Port()), c.result);
    }
}

TEST(ReadWeight, LowercaseHex) {
    std::string line = EncryptLine("CXX2,50");
    for (char& ch : line)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    TLineServer server;
    server.SetPayload(line);
    EXPECT_EQ(ReadWeight("127.0.0.1", server.Port()), 2500);
}

TEST(ReadWeight, NoLineGivesMinusOne) {
    TLineServer silent;
    EXPECT_EQ(ReadWeight("127.0.0.1", silent.Port()), kWeightNoFrame);
    EXPECT_EQ(silent.Accepted(), 1);
    EXPECT_EQ(ReadWeight("127.0.0.1", UnusedPort()), kWeightNoFrame);
    EXPECT_EQ(ReadWeight("", silent.Port()), kWeightNoFrame);
}

TEST(ReadWeight, PortAbove65535UsesItsLow16Bits) {
    TLineServer server;
    server.SetPayload(EncryptLine("CXX1,00"));
    EXPECT_EQ(ReadWeight("127.0.0.1", server.Port() + 65536), 1000);
}

TEST(SendRelayCommand, ConverterReceivesTheCommand) {
    struct Case {
        int32_t relay, seconds;
        std::string bytes;
    };
    const Case cases[] = {
        {2, 10, "&T2O0A\r\n"},
        {1, 300, "&T1O12C\r\n"},
        {-3, -1, "&T-3OFFFFFFFF\r\n"},
    };
    TConverterServer converter;
    for (const Case& c : cases)
        EXPECT_TRUE(SendRelayCommand("127.0.0.1", converter.Port(), c.relay, c.seconds));
    ASSERT_TRUE(WaitUntil([&] { return converter.Received().size() == std::size(cases); }));
    std::vector<std::string> received = converter.Received();
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.bytes);
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

TEST(SendRelayCommand, FailsWithoutAConverter) {
    EXPECT_FALSE(SendRelayCommand("127.0.0.1", UnusedPort(), 1, 10));
    EXPECT_FALSE(SendRelayCommand("", 8234, 1, 10));
}

TEST(SendRelayCommand, ConverterThatResetsIsAFailureNotACrash) {
    TConverterServer converter(/*ResetOnAccept=*/true);
    EXPECT_FALSE(SendRelayCommand("127.0.0.1", converter.Port(), 1, 10));
    EXPECT_EQ(converter.Accepted(), 1);
}
