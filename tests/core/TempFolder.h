// A fresh folder under the system's temp folder, removed with its contents.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::test {

class TempFolder {
public:
    // The name joins the steady clock's tick count with a counter, and the loop retries with the
    // next counter value whenever create_directory returns false because that folder already
    // exists.
    TempFolder() {
        // Static and atomic, so it is shared by every TempFolder in the process, and two folders
        // made in the same clock tick still get different names.
        static std::atomic<unsigned> counter{0};
        auto base = std::filesystem::temp_directory_path();
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;) {
            FPath = base / ("quilvane-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(FPath)) break;
        }
    }
    // The error_code overload keeps the destructor from throwing; if removal fails, the folder is
    // simply left behind.
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    // Copying is deleted so that exactly one object owns the folder and removes it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // This only builds the path; it does not create the file.
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

// Writes `bytes` as they are (no line-end translation).
inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace qv::test
