#include "cipher/CryptLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr size_t Block = 0x8000;

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// FNV-1a, 64 bits: a fingerprint of long expected texts.
uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string EncryptInMemory(TCryptLib& c, const std::string& plain) {
    rtl::TMemoryStream m(plain);
    c.EncryptMemory(m);
    return m.Bytes();
}

// Known answers worked out from the definition, not from this implementation (an independent
// literal model with 1-based arrays, checked by hand for the first two).
//
// Default keys: password "864297", MultKey 7023, AddKey 5367.
//   FKey = "8642" little-endian = 0x32343638 (seed), FBKey = "97" = 0x00003739, FIntKey = 0.
//   Generator S := S * 134775813 + 1 (mod 2^32); a draw below N = (S * N) >> 32.
//   S1 = 0x58B9EF19, S2 = 0xDBB28F7E, S3 = 0xC869C577, S4 = 0x579A3754.
// "A" (L = 1): Ind[1] = 1 + draw below 0 (S1) = 1.
//   k = fold(0x3739) = 0x37 ^ 0x39 = 0x0E; r = (S2 * 255) >> 32 = 218 = 0xDA
//   (S2 mod 255 would be 156); 0x41 ^ 0x0E ^ 0xDA = 0x95  ->  "95".
// "AB" (L = 2): Ind[1] = Ind[2] = 1 + draw below 1 = 1 (S1, S2).
//   byte 1: r = (S3 * 255) >> 32 = 0xC7; 0x41 ^ 0x0E ^ 0xC7 = 0x88.
//   FBKey = (0x88 + 0x3739 + 0) * 7023 + 5367 = 0x05F99CA6 (the encrypted byte feeds back; the
//   plain 0x41 would give 0x05F200DD); k = 0x05 ^ 0xF9 ^ 0x9C ^ 0xA6 = 0xC6.
//   byte 2: r = (S4 * 255) >> 32 = 0x57; 0x42 ^ 0xC6 ^ 0x57 = 0xD3.
//   swaps: B1<->B[Ind1] = B1 (none), B2<->B[Ind2] = B1  ->  D3 88  ->  "D388".
// The 12-byte cases shuffle with indexes above 1, so an off-by-one swap index, a remainder in
// place of the high half of the product, or plain-byte feedback each give other texts.
struct KnownAnswer {
    const char* name;
    std::string password;
    int32_t multKey;
    int32_t addKey;
    std::string plain;
    std::string hex;
};

const KnownAnswer KnownAnswers[] = {
    {"Empty", "864297", 7023, 5367, "", ""},
    {"OneByte", "864297", 7023, 5367, "A", "95"},
    {"ZeroByte", "864297", 7023, 5367, "\0"s, "D4"},
    {"TwoBytes", "864297", 7023, 5367, "AB", "D388"},
    {"TwelveBytes", "864297", 7023, 5367, "Hello, world", "8835E9827AEF4CC059927598"},
    // Groups "ab\0c" -> 0x6261, "defg", "h\0ij" -> 0x68: a zero byte ends only its own group.
    {"ZeroInPasswordGroups", "ab\0cdefgh\0ij"s, 7023, 5367, "Hello, world",
     "9B9AFAD8C91B4E2ABEC0EE0E"},
    // Bytes after the zero of a group do not count: same answer as above.
    {"ZeroInPasswordGroupsIgnoresTail", "ab\0Zdefgh\0XY"s, 7023, 5367, "Hello, world",
     "9B9AFAD8C91B4E2ABEC0EE0E"},
    // ...which is not the same as cutting the whole password at its first zero.
    {"PasswordAb", "ab", 7023, 5367, "Hello, world", "31AAFA8358C6F913EEC4344A"},
    {"EightBytePassword", "abcdefgh", 7023, 5367, "Hello, world", "511CB138EFC3FFE36EE46A57"},
    {"EmptyPassword", "", 7023, 5367, "Hello, world", "D2B6292DAAFF9159CF89AA05"},
    // All three groups set, negative MultKey: arithmetic wraps modulo 2^32.
    {"DatePasswordNegativeMultKey", "12.03.2024", -123456789, 45363, "Hello, world",
     "6184B8EB54D707B5A76CD346"},
    {"MultKeyOne", "864297", 1, 5367, "Hello, world", "0EC01E8246880002FF7695C4"},
    {"AddKeyOne", "864297", 7023, 1, "Hello, world", "206FE8829F1281A6FFAA155D"},
};

void PrintTo(const KnownAnswer& k, std::ostream* os) {
    *os << k.name;
}

class CryptKnownAnswer : public testing::TestWithParam<KnownAnswer> {};

TEST_P(CryptKnownAnswer, AllFormsMatchTheDefinition) {
    const KnownAnswer& k = GetParam();
    TCryptLib c;
    c.SetPassword(k.password);
    c.SetMultKey(k.multKey);
    c.SetAddKey(k.addKey);

    EXPECT_EQ(c.EncryptStr(k.plain), k.hex);
    // Nothing carries over from one operation to the next.
    EXPECT_EQ(c.EncryptStr(k.plain), k.hex);
    EXPECT_EQ(c.DecryptStr(k.hex), k.plain);
    EXPECT_EQ(c.DecryptStr(Lower(k.hex)), k.plain);
    EXPECT_EQ(EncryptInMemory(c, k.plain), FromHex(k.hex));
    rtl::TMemoryStream m(FromHex(k.hex));
    c.DecryptMemory(m);
    EXPECT_EQ(m.Bytes(), k.plain);
}

INSTANTIATE_TEST_SUITE_P(Cipher, CryptKnownAnswer, testing::ValuesIn(KnownAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes around the block boundary, under the default keys, with the fingerprint of the expected
// text from the same independent model. 0x8001 bytes end in a one-byte block whose draws and
// feedback continue from the first block (fresh, that byte alone would encrypt to "D7").
struct BlockCase {
    size_t size;
    uint64_t fnv;
};

void PrintTo(const BlockCase& b, std::ostream* os) {
    *os << b.size << " bytes";
}

class CryptBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(CryptBlocks, StringAndMemoryFormsAgreeAndRoundTrip) {
    const auto [size, fnv] = GetParam();
    const std::string plain = Pattern(size);
    TCryptLib c;

    const std::string hex = c.EncryptStr(plain);
    ASSERT_EQ(hex.size(), 2 * size);
    EXPECT_EQ(Fnv1a(hex), fnv);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(),
                            [](char ch) { return std::isdigit(ch) || (ch >= 'A' && ch <= 'F'); }));
    EXPECT_EQ(c.DecryptStr(hex), plain);

    // The memory form starts from the beginning whatever the position, and ends at the end.
    rtl::TMemoryStream m(plain);
    m.SetPosition(static_cast<int64_t>(size / 2));
    c.EncryptMemory(m);
    EXPECT_EQ(m.Bytes(), FromHex(hex));
    EXPECT_EQ(m.Position(), static_cast<int64_t>(size));

    m.SetPosition(static_cast<int64_t>(size / 3));
    c.DecryptMemory(m);
    EXPECT_EQ(m.Bytes(), plain);
    EXPECT_EQ(m.Position(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cipher, CryptBlocks,
                         testing::Values(BlockCase{0, 0xcbf29ce484222325ull},
                                         BlockCase{1, 0x08fe8107b598ca6cull},
                                         BlockCase{Block, 0xbbcca28836b68a0dull},
                                         BlockCase{Block + 1, 0x26e603c1b46a22eaull},
                                         BlockCase{70000, 0xd44cbd4b0768f303ull}),
                         [](const auto& info) {
                             return "Bytes" + std::to_string(info.param.size);
                         });

TEST(CryptLib, DefaultsAndOwner) {
    rtl::TComponent owner;
    TCryptLib c(&owner);
    EXPECT_EQ(c.Owner(), &owner);
    EXPECT_EQ(c.Password(), "864297");
    EXPECT_EQ(c.MultKey(), 7023);
    EXPECT_EQ(c.AddKey(), 5367);
    EXPECT_FALSE(c.OnBadPassword);
}

// A refused value leaves a stated key (not the former one) and reaches the caller.
struct SetterCase {
    const char* name;
    void (*set)(TCryptLib&);
    const char* error; // nullptr: accepted
    std::string password;
    int32_t multKey;
    int32_t addKey;
};

const SetterCase SetterCases[] = {
    {"Password13", [](TCryptLib& c) { c.SetPassword("1234567890123"); },
     "TCryptLib.Password is too long", "", 7023, 5367},
    {"Password12", [](TCryptLib& c) { c.SetPassword("123456789012"); }, nullptr, "123456789012",
     7023, 5367},
    {"PasswordEmpty", [](TCryptLib& c) { c.SetPassword(""); }, nullptr, "", 7023, 5367},
    {"MultKeyZero", [](TCryptLib& c) { c.SetMultKey(0); }, "TCryptLib.MultKey is too big", "864297",
     1, 5367},
    {"MultKeyMinusOne", [](TCryptLib& c) { c.SetMultKey(-1); }, "TCryptLib.MultKey is too big",
     "864297", 1, 5367},
    {"MultKeyMinusTwo", [](TCryptLib& c) { c.SetMultKey(-2); }, nullptr, "864297", -2, 5367},
    {"MultKeyOne", [](TCryptLib& c) { c.SetMultKey(1); }, nullptr, "864297", 1, 5367},
    {"AddKeyZero", [](TCryptLib& c) { c.SetAddKey(0); }, "TCryptLib.AddKey is too big", "864297",
     7023, 1},
    {"AddKeyMinusOne", [](TCryptLib& c) { c.SetAddKey(-1); }, "TCryptLib.AddKey is too big",
     "864297", 7023, 1},
    {"AddKeyMin", [](TCryptLib& c) { c.SetAddKey(INT32_MIN); }, nullptr, "864297", 7023, INT32_MIN},
};

void PrintTo(const SetterCase& s, std::ostream* os) {
    *os << s.name;
}

class CryptSetters : public testing::TestWithParam<SetterCase> {};

TEST_P(CryptSetters, RefusalLeavesStatedState) {
    const SetterCase& s = GetParam();
    TCryptLib c;
    if (s.error) {
        try {
            s.set(c);
            FAIL() << "no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), s.error);
        }
    } else {
        EXPECT_NO_THROW(s.set(c));
    }
    EXPECT_EQ(c.Password(), s.password);
    EXPECT_EQ(c.MultKey(), s.multKey);
    EXPECT_EQ(c.AddKey(), s.addKey);

    // The instance keeps working with exactly the state it reports.
    TCryptLib ref;
    ref.SetPassword(s.password);
    ref.SetMultKey(s.multKey);
    ref.SetAddKey(s.addKey);
    EXPECT_EQ(c.EncryptStr("Hello, world"), ref.EncryptStr("Hello, world"));
}

INSTANTIATE_TEST_SUITE_P(Cipher, CryptSetters, testing::ValuesIn(SetterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CryptLib, OddLengthTextIgnoresLastCharacter) {
    TCryptLib c;
    EXPECT_EQ(c.DecryptStr("8835E9827AEF4CC0599275987"), "Hello, world");
    EXPECT_EQ(c.DecryptStr("8835E9827AEF4CC059927598Z"), "Hello, world");
    EXPECT_EQ(c.DecryptStr("9"), "");
    EXPECT_EQ(c.DecryptStr(""), "");
    // A full hexadecimal block plus one character: the last chunk is empty.
    const std::string plain = Pattern(Block);
    EXPECT_EQ(c.DecryptStr(c.EncryptStr(plain) + "F"), plain);
}

TEST(CryptLib, NonHexPairRaisesDecryptingError) {
    const std::string full = TCryptLib().EncryptStr(Pattern(Block));
    const std::string bad[] = {"G0",   "0G",         " 1", "1 ",
                               "+1",   "-1",         "0x", std::string(1, '\0') + "0",
                               "95ZZ", full + "00 1"};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 8) + "... (" + std::to_string(text.size()) + " chars)");
        TCryptLib c;
        try {
            c.DecryptStr(text);
            ADD_FAILURE() << "no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), "TCryptLib: decrypting error - not hexlook string");
        }
    }
}

TEST(CryptLib, WrongKeysGiveOtherBytesWithoutError) {
    TCryptLib enc;
    const std::string plain = Pattern(100);
    const std::string hex = enc.EncryptStr(plain);

    TCryptLib wrongPassword, wrongMult, wrongAdd;
    wrongPassword.SetPassword("864298");
    wrongMult.SetMultKey(7024);
    wrongAdd.SetAddKey(5368);
    for (TCryptLib* c : {&wrongPassword, &wrongMult, &wrongAdd}) {
        std::string got = c->DecryptStr(hex);
        EXPECT_EQ(got.size(), plain.size());
        EXPECT_NE(got, plain);
    }
}

// A stream whose writes stop storing after a fixed number of bytes.
class ShortWriteStream : public rtl::TMemoryStream {
public:
    ShortWriteStream(std::string bytes, int32_t budget)
        : rtl::TMemoryStream(std::move(bytes)), FBudget(budget) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        int32_t n = std::min(Count, FBudget);
        FBudget -= n;
        return n > 0 ? rtl::TMemoryStream::Write(Buffer, n) : 0;
    }

private:
    int32_t FBudget;
};

TEST(CryptLib, ShortWriteStopsAndLeavesLaterBlocks) {
    const std::string plain = Pattern(2 * Block + 10);
    TCryptLib c;
    const std::string expected = FromHex(c.EncryptStr(plain));

    ShortWriteStream enc(plain, static_cast<int32_t>(Block));
    EXPECT_NO_THROW(c.EncryptMemory(enc));
    EXPECT_EQ(enc.Bytes().substr(0, Block), expected.substr(0, Block));
    EXPECT_EQ(enc.Bytes().substr(Block), plain.substr(Block));

    ShortWriteStream dec(expected, static_cast<int32_t>(Block));
    EXPECT_NO_THROW(c.DecryptMemory(dec));
    EXPECT_EQ(dec.Bytes().substr(0, Block), plain.substr(0, Block));
    EXPECT_EQ(dec.Bytes().substr(Block), expected.substr(Block));
    EXPECT_EQ(dec.Position(), 0);
}

TEST(CryptLib, InstancesOnTwoThreadsMatchSequentialResults) {
    const std::string plain = Pattern(70000);
    TCryptLib ref;
    ref.SetPassword("12.03.2024");
    ref.SetAddKey(45363);
    const std::string expectedHex = ref.EncryptStr(plain);
    const std::string expectedMem = EncryptInMemory(ref, plain);

    std::vector<std::string> hexes[2], mems[2], plains[2];
    auto work = [&](int t) {
        TCryptLib c;
        c.SetPassword("12.03.2024");
        c.SetAddKey(45363);
        for (int i = 0; i < 20; ++i) {
            hexes[t].push_back(c.EncryptStr(plain));
            mems[t].push_back(EncryptInMemory(c, plain));
            plains[t].push_back(c.DecryptStr(expectedHex));
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    for (int t = 0; t < 2; ++t) {
        for (size_t i = 0; i < hexes[t].size(); ++i) {
            EXPECT_EQ(hexes[t][i], expectedHex);
            EXPECT_EQ(mems[t][i], expectedMem);
            EXPECT_EQ(plains[t][i], plain);
        }
    }
}

} // namespace
