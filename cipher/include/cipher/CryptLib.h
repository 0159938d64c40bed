// Symmetric byte cipher shared by the weight server and both component editions. The output is a
// pure function of the password, the two keys and the input, so independent builds interoperate;
// every detail that decides the bytes (including the generator) is fixed in CryptLib.cpp.
#pragma once

#include "rtl/Classes.h"

#include <cstdint>
#include <functional>
#include <string>

class TCryptLib : public rtl::TComponent {
public:
    using TNotifyEvent = std::function<void(TCryptLib* Sender)>;

    // Defaults: Password "864297", AddKey 5367, MultKey 7023.
    explicit TCryptLib(rtl::TComponent* AOwner = nullptr);

    // At most 12 bytes; a longer value empties the password and throws
    // "TCryptLib.Password is too long".
    std::string Password() const { return FPassword; }
    void SetPassword(const std::string& Value);
    // 0 and -1 are refused: the key becomes 1 and "TCryptLib.MultKey is too big" is thrown.
    int32_t MultKey() const { return FC1; }
    void SetMultKey(int32_t Value);
    // 0 and -1 are refused: the key becomes 1 and "TCryptLib.AddKey is too big" is thrown.
    int32_t AddKey() const { return FC2; }
    void SetAddKey(int32_t Value);

    // Kept for callers that assign it; the cipher cannot tell a bad password, so it never fires.
    TNotifyEvent OnBadPassword;

    // Bytes -> uppercase hexadecimal text, two digits per byte.
    std::string EncryptStr(const std::string& StrToEncrypt);
    // Hexadecimal text (either case; an odd last character is ignored) -> bytes. Throws
    // "TCryptLib: decrypting error - not hexlook string" on a pair that is not two hex digits.
    // A wrong password or key is not detected: it yields other bytes.
    std::string DecryptStr(const std::string& StrToDecrypt);
    // Encrypt the whole stream in place from its start; the stream is left after the last block
    // written. A short write stops the loop without an error.
    void EncryptMemory(rtl::TStream& StreamToEncrypt);
    // Decrypt the whole stream in place from its start, then rewind it to position 0.
    void DecryptMemory(rtl::TStream& StreamToDecrypt);

private:
    std::string FPassword;
    int32_t FC1 = 0;
    int32_t FC2 = 0;
};
