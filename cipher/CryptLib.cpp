#include "cipher/CryptLib.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// One block of raw bytes; a block of hexadecimal text is twice as long.
constexpr uint32_t BlockSize = 0x8000;
constexpr uint32_t HexBlockSize = 2 * BlockSize;
// Multiplier of the run-time library's linear congruential generator (0x08088405). The
// generator is part of the wire format: any other sequence breaks interoperation.
constexpr uint32_t RandMult = 134775813u;

// Everything an operation changes lives here: PrepareKeys makes it afresh and it dies with the
// operation, so no two operations (or instances, or threads) share generator or feedback state.
// All arithmetic is unsigned, i.e. modulo 2^32.
struct TCryptState {
    uint32_t FKey;    // generator seed, password bytes 1-4
    uint32_t FBKey;   // running feedback, starts at password bytes 5-8
    uint32_t FIntKey; // feedback addend, password bytes 9-12
    uint32_t FC1;     // MultKey
    uint32_t FC2;     // AddKey
    uint32_t Seed;    // generator state

    // A draw below N: advance the generator, then take the high half of Seed * N (not a
    // remainder), which gives 0 for N = 0 and still advances.
    uint32_t Random(uint32_t N) {
        Seed = Seed * RandMult + 1u;
        return static_cast<uint32_t>((static_cast<uint64_t>(Seed) * N) >> 32);
    }
};

// Four password bytes from Start as a little-endian number; a zero byte ends the group and
// bytes beyond the password count as zero.
uint32_t KeyGroup(const std::string& Password, size_t Start) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4 && Start + j < Password.size(); ++j) {
        auto c = static_cast<uint8_t>(Password[Start + j]);
        if (c == 0)
            break;
        v |= static_cast<uint32_t>(c) << (8 * j);
    }
    return v;
}

TCryptState PrepareKeys(const std::string& Password, int32_t C1, int32_t C2) {
    TCryptState s{};
    s.FKey = KeyGroup(Password, 0);
    s.FBKey = KeyGroup(Password, 4);
    s.FIntKey = KeyGroup(Password, 8);
    s.FC1 = static_cast<uint32_t>(C1);
    s.FC2 = static_cast<uint32_t>(C2);
    s.Seed = s.FKey;
    return s;
}

uint8_t Fold(uint32_t x) {
    return static_cast<uint8_t>(x ^ (x >> 8) ^ (x >> 16) ^ (x >> 24));
}

// Swap partners of one block, all drawn before any byte is touched. In 1-based terms the partner
// of position i is 1 + (a draw below L - 1); stored here 0-based, it is the draw itself. For
// L = 1 the draw is below 0 and gives 0, so the byte stays put.
std::vector<uint16_t> DrawIndexes(TCryptState& s, uint32_t L) {
    std::vector<uint16_t> Ind(L);
    for (uint32_t i = 0; i < L; ++i)
        Ind[i] = static_cast<uint16_t>(s.Random(L - 1));
    return Ind;
}

void EncryptBlock(TCryptState& s, uint8_t* B, uint32_t L) {
    std::vector<uint16_t> Ind = DrawIndexes(s, L);
    for (uint32_t i = 0; i < L; ++i) {
        uint8_t k = Fold(s.FBKey);
        auto r = static_cast<uint8_t>(s.Random(255));
        B[i] = static_cast<uint8_t>(B[i] ^ k ^ r);
        // The encrypted byte feeds back, so the decrypting side can follow from the ciphertext.
        s.FBKey = (B[i] + s.FBKey + s.FIntKey) * s.FC1 + s.FC2;
    }
    for (uint32_t i = 0; i < L; ++i)
        std::swap(B[i], B[Ind[i]]);
}

void DecryptBlock(TCryptState& s, uint8_t* B, uint32_t L) {
    std::vector<uint16_t> Ind = DrawIndexes(s, L);
    for (uint32_t i = L; i-- > 0;)
        std::swap(B[i], B[Ind[i]]);
    for (uint32_t i = 0; i < L; ++i) {
        uint8_t c = B[i];
        uint8_t k = Fold(s.FBKey);
        auto r = static_cast<uint8_t>(s.Random(255));
        B[i] = static_cast<uint8_t>(c ^ k ^ r);
        s.FBKey = (c + s.FBKey + s.FIntKey) * s.FC1 + s.FC2;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Read up to Count bytes into Buf; a misbehaving stream cannot report more than asked or less
// than nothing.
uint32_t ReadBlock(rtl::TStream& Stream, uint8_t* Buf) {
    int32_t n = Stream.Read(Buf, static_cast<int32_t>(BlockSize));
    if (n < 0)
        return 0;
    return n > static_cast<int32_t>(BlockSize) ? BlockSize : static_cast<uint32_t>(n);
}

// The memory forms: each block is read, transformed and written back over itself. The loop ends
// at the end of the stream or at the first short write, leaving later blocks untouched.
template <typename BlockFn>
void TransformStream(TCryptState& s, rtl::TStream& Stream, BlockFn Block) {
    std::vector<uint8_t> Buf(BlockSize);
    Stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    for (;;) {
        uint32_t n = ReadBlock(Stream, Buf.data());
        Block(s, Buf.data(), n);
        Stream.Seek(-static_cast<int64_t>(n), rtl::TSeekOrigin::soCurrent);
        int32_t written = Stream.Write(Buf.data(), static_cast<int32_t>(n));
        if (n == 0 || written != static_cast<int32_t>(n))
            break;
    }
}

} // namespace

TCryptLib::TCryptLib(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
    SetPassword("864297");
    SetAddKey(5367);
    SetMultKey(7023);
}

void TCryptLib::SetPassword(const std::string& Value) {
    if (Value.size() > 12) {
        FPassword.clear();
        throw rtl::Exception("TCryptLib.Password is too long");
    }
    FPassword = Value;
}

void TCryptLib::SetMultKey(int32_t Value) {
    if (Value == 0 || Value == -1) {
        FC1 = 1;
        throw rtl::Exception("TCryptLib.MultKey is too big");
    }
    FC1 = Value;
}

void TCryptLib::SetAddKey(int32_t Value) {
    if (Value == 0 || Value == -1) {
        FC2 = 1;
        throw rtl::Exception("TCryptLib.AddKey is too big");
    }
    FC2 = Value;
}

std::string TCryptLib::EncryptStr(const std::string& StrToEncrypt) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    TCryptState s = PrepareKeys(FPassword, FC1, FC2);
    const size_t n = StrToEncrypt.size();
    std::string Result;
    Result.reserve(2 * n);
    std::vector<uint8_t> Buf(BlockSize);
    // n div BlockSize full chunks and one last chunk of n mod BlockSize bytes (possibly empty).
    for (size_t ci = 0; ci <= n / BlockSize; ++ci) {
        auto L = static_cast<uint32_t>(ci < n / BlockSize ? BlockSize : n % BlockSize);
        std::memcpy(Buf.data(), StrToEncrypt.data() + ci * BlockSize, L);
        EncryptBlock(s, Buf.data(), L);
        for (uint32_t i = 0; i < L; ++i) {
            Result += Digits[Buf[i] >> 4];
            Result += Digits[Buf[i] & 0x0F];
        }
    }
    return Result;
}

std::string TCryptLib::DecryptStr(const std::string& StrToDecrypt) {
    TCryptState s = PrepareKeys(FPassword, FC1, FC2);
    const size_t m = StrToDecrypt.size();
    std::string Result;
    Result.reserve(m / 2);
    std::vector<uint8_t> Buf(BlockSize);
    for (size_t ci = 0; ci <= m / HexBlockSize; ++ci) {
        size_t chars = ci < m / HexBlockSize ? HexBlockSize : m % HexBlockSize;
        const char* text = StrToDecrypt.data() + ci * HexBlockSize;
        // Only the last chunk can be odd; its lone last character is ignored.
        auto L = static_cast<uint32_t>(chars / 2);
        for (uint32_t i = 0; i < L; ++i) {
            int hi = HexDigit(text[2 * i]);
            int lo = HexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                throw rtl::Exception("TCryptLib: decrypting error - not hexlook string");
            Buf[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        DecryptBlock(s, Buf.data(), L);
        Result.append(reinterpret_cast<const char*>(Buf.data()), L);
    }
    return Result;
}

void TCryptLib::EncryptMemory(rtl::TStream& StreamToEncrypt) {
    TCryptState s = PrepareKeys(FPassword, FC1, FC2);
    TransformStream(s, StreamToEncrypt, EncryptBlock);
}

void TCryptLib::DecryptMemory(rtl::TStream& StreamToDecrypt) {
    TCryptState s = PrepareKeys(FPassword, FC1, FC2);
    TransformStream(s, StreamToDecrypt, DecryptBlock);
    StreamToDecrypt.Seek(0, rtl::TSeekOrigin::soBeginning);
}
