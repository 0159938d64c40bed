// Stand-ins for the run-time library's basic classes: component base, streams, string list.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtl {

// Base of every run-time exception; the message is the text a user or caller sees.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

// Non-visual component base: only the owner is kept; nothing in this system uses one.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    TComponent* Owner() const { return FOwner; }

private:
    TComponent* FOwner;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Abstract byte stream: what the cipher's memory forms need.
class TStream {
public:
    virtual ~TStream() = default;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
};

// Growable in-memory stream.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Size() const { return static_cast<int64_t>(FData.size()); }
    const std::string& Bytes() const { return FData; }
    void Clear() {
        FData.clear();
        FPos = 0;
    }

private:
    std::string FData;
    int64_t FPos = 0;
};

// List of 8-bit text lines with NAME=VALUE lookup.
class TStringList {
public:
    TStringList() = default;
    // Splits at CR LF, LF or a lone CR; a final line end adds no empty line.
    void SetText(const std::string& text);
    // Every line followed by CR LF.
    std::string Text() const;
    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& operator[](int i) const { return FLines.at(static_cast<size_t>(i)); }
    void Add(const std::string& line) { FLines.push_back(line); }
    void Clear() { FLines.clear(); }
    // Index of the first line whose name (text before its first "=") equals Name without regard
    // to ASCII letter case; -1 when there is none.
    int IndexOfName(const std::string& Name) const;
    // The text behind the first "=" of that line; empty when there is none.
    std::string Values(const std::string& Name) const;
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    std::vector<std::string> FLines;
};

// ASCII-only case-insensitive comparison, as the platform compares names.
bool SameText(const std::string& a, const std::string& b);

} // namespace rtl
