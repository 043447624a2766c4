/*
 * Creates uniquely named directories with mkdtemp: one home per process, made on first use, and
 * each TempDir beneath it, which is removed recursively when destroyed.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace kc::test {

namespace fs = std::filesystem;

namespace {

fs::path make_temp(const fs::path& parent, const std::string& prefix) {
    std::string templ = (parent / (prefix + "-XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + parent.string());
    return templ;
}

}  // namespace

const fs::path& test_home() {
    // A function-local static, so the home is made once, on the first call, and reused afterwards.
    static const fs::path home = make_temp(fs::temp_directory_path(), "kestrow-test-home");
    return home;
}

TempDir::TempDir(const std::string& prefix) : path_(make_temp(test_home(), prefix)) {}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first, so a test that stripped them cannot block removal.
    // Errors are swallowed into ec.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace kc::test
