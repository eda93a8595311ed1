// The corpus replays: each file of corpus/<target>/ is the test FuzzReplay.<target>_<file>
// (its name without the extension), which runs the target on the file's bytes. A finding aborts
// the test (FUZZ_CHECK), as it would stop the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace kyrfuzz {
namespace {

namespace fs = std::filesystem;

// A test name of letters, digits and underscores.
std::string TestName(const std::string& target, const std::string& file) {
    std::string name = target + "_" + file;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

class Replay : public ::testing::Test {
public:
    Replay(Target target, fs::path file) : target_(target), file_(std::move(file)) {}

    void TestBody() override {
        std::ifstream in(file_, std::ios::binary);
        ASSERT_TRUE(in) << file_;
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        target_(bytes.data(), bytes.size());
    }

private:
    Target target_;
    fs::path file_;
};

class NoCorpus : public ::testing::Test {
public:
    explicit NoCorpus(fs::path dir) : dir_(std::move(dir)) {}
    void TestBody() override { FAIL() << "no corpus files in " << dir_; }

private:
    fs::path dir_;
};

}  // namespace

Register::Register(const char* name, Target target) {
    const fs::path dir = fs::path(KYR_FUZZ_CORPUS_DIR) / name;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file())
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        ::testing::RegisterTest("FuzzReplay", TestName(name, "no_corpus").c_str(), nullptr,
                                nullptr, __FILE__, __LINE__,
                                [dir]() -> ::testing::Test* { return new NoCorpus(dir); });
    }
    for (const fs::path& file : files) {
        ::testing::RegisterTest("FuzzReplay", TestName(name, file.stem().string()).c_str(),
                                nullptr, nullptr, __FILE__, __LINE__,
                                [target, file]() -> ::testing::Test* {
                                    return new Replay(target, file);
                                });
    }
}

}  // namespace kyrfuzz
