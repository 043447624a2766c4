#pragma once

#include <filesystem>
#include <string>

namespace kc::test {

// A fresh directory under the test run's temporary home, removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "t");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// The throwaway home directory the whole test executable runs in.
const std::filesystem::path& test_home();

}  // namespace kc::test
