// Every test executable runs in a throwaway home: nothing a test does can
// reach the developer's own settings, autostart folder or daemon data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path& home = kc::test::test_home();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
