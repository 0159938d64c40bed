// Files for tests: a private temp folder removed with the test, and whole-file reads and writes.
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

} // namespace test_files
