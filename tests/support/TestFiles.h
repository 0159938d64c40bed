// Files for tests: a private temp folder removed with the test, whole-file reads and writes, and
// the entry of a serial port that does not exist.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_files {

class TTempDir {
public:
    explicit TTempDir(const std::string& Prefix = "tarvex") {
        std::string Pattern =
            (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
        if (::mkdtemp(Pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = Pattern + "/";
    }
    ~TTempDir() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    // With a trailing "/".
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

inline void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
}

inline std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Makes COM<Number> in Folder a link to nothing: a serial port that does not exist. Every port a
// test configures without a device gets one, since without an entry the serial layer opens
// /dev/ttyS<Number-1>, on a weighing PC a real port.
inline void LinkAbsentPort(const std::string& Folder, int Number) {
    const std::filesystem::path Dir(Folder);
    const std::string Name = "COM" + std::to_string(Number);
    std::filesystem::create_symlink(Dir / (Name + "-absent"), Dir / Name);
}

} // namespace test_files
