/*
 * Drives ReadWeight against a TLineServer and SendRelayCommand against a TConverterServer. It
 * checks the result code for lines of every kind and the exact bytes each relay command puts on
 * the wire.
 */
#include "request/RequestEdition.h"

#include "LineServer.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(ReadWeight, ResultOfTheFirstLine) {
    struct Case {
        std::string status; // sent as a line of today, or else:
        int32_t result;
        std::string line = {}; // these bytes as they are
    };
    // Weights read as thousandths of a kilogram: "12,34" gives 12340 and "-0,10" gives -100.
    const Case cases[] = {
        {"CXX12,34", 12340},
        {"CXX-0,10", -100},
        {"CXX0,00", 0},
        {"XXX12,34", kWeightNotConnected},
        // The connection test comes first, then motion, even over a damaged weight.
        {"XMX1,00", kWeightNotConnected},
        {"CMX1,00", kWeightInMotion},
        {"CMXgarbage", kWeightInMotion},
        {"XXEbad", kWeightNotConnected},
        // Every device in error, bad flags, unreadable or oversized numbers, short or non-hex
        // text, another date.
        {"CXE0,00", kWeightBadFrame},
        {"QXX1,00", kWeightBadFrame},
        {"CXX1.00", kWeightBadFrame},
        {"CXX2147484,00", kWeightBadFrame},
        {"", kWeightBadFrame, "{0123456}"},
        {"", kWeightBadFrame, "{}"},
        {"", kWeightBadFrame, "{NOTHEXATALL}"},
        // Yesterday's line stays another day's when the run passes midnight.
        {"", kWeightBadFrame, EncryptLine("CXX12,34", ShiftDate(rtl::Today(), -1))},
    };
    // One server serves every case. Each setter replaces what the previous case sent, and each
    // ReadWeight call opens a new connection.
    TLineServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + c.line);
        if (c.status.empty())
            server.SetPayload(c.line);
        else
            server.SetStatus(c.status);
        EXPECT_EQ(ReadWeight("127.0.0.1", server.Port()), c.result);
    }
}

TEST(ReadWeight, LowercaseHex) {
    std::string line = EncryptLine("CXX2,50");
    // Only the hexadecimal digits change, since the braces have no lowercase form.
    for (char& ch : line)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    TLineServer server;
    server.SetPayload(line);
    EXPECT_EQ(ReadWeight("127.0.0.1", server.Port()), 2500);
}

TEST(ReadWeight, NoLineGivesMinusOne) {
    TLineServer silent;
    EXPECT_EQ(ReadWeight("127.0.0.1", silent.Port()), kWeightNoFrame);
    // The silent server accepted exactly one connection, so the failure comes from the missing
    // line, not from connecting.
    EXPECT_EQ(silent.Accepted(), 1);
    // A port with no listener and an empty host give the same code as a server that never sends.
    EXPECT_EQ(ReadWeight("127.0.0.1", UnusedPort()), kWeightNoFrame);
    EXPECT_EQ(ReadWeight("", silent.Port()), kWeightNoFrame);
}

TEST(ReadWeight, PortAbove65535UsesItsLow16Bits) {
    TLineServer server;
    server.SetStatus("CXX1,00");
    // The sum is an int above 65535; the expected weight shows that ReadWeight keeps only its low
    // 16 bits, which are the server's port.
    EXPECT_EQ(ReadWeight("127.0.0.1", server.Port() + 65536), 1000);
}

TEST(SendRelayCommand, ConverterReceivesTheCommand) {
    struct Case {
        int32_t relay, seconds;
        std::string bytes;
    };
    // The seconds appear as uppercase hexadecimal of their 32-bit value: 10 gives A, 300 gives
    // 12C, and -1 gives FFFFFFFF.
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
    // Each command is its own connection, and connections may finish in any order, so both lists
    // are sorted before they are compared.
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
    // An accepted count of one shows the connection was made and then reset, rather than refused.
    EXPECT_EQ(converter.Accepted(), 1);
}
