// End to end: the stand-in host program loads the built module with dlopen and drives it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Result {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

std::string BuildDir() {
    const char* d = std::getenv("KYR_TEST_BUILD_DIR");
    return d ? d : "";
}

// Runs kyrhost with env (e.g. "KYR_EMULATE=FluvVyr") and args.
Result RunHost(const std::string& env, const std::string& args) {
    const std::string cmd = "env -u KYR_EMULATE KYR_TIME_SCALE=4 " + env + " '" + BuildDir() + "/bin/kyrhost' " +
                            args + " 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int st = pclose(p);
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class KyrHostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (BuildDir().empty()) GTEST_SKIP() << "KYR_TEST_BUILD_DIR not set";
        char tmpl[] = "/tmp/kyrhost-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Settings of emulated cameras go to the test's own directory.
    std::string Env(const std::string& emulate) const {
        return "KYR_SETTINGS_DIR='" + dir_ + "' KYR_EMULATE=" + emulate;
    }
    // True (and the test should skip) when the camera model is not built yet.
    static bool NoModel(const Result& r) {
        return r.exitCode != 0 && r.output.find("Initialize failed (status 35)") != std::string::npos;
    }
    std::string dir_;
};

TEST_F(KyrHostEndToEnd, LoadsTheModuleAndListsItsDevices) {
    const Result r = RunHost(Env("wheel:5"), "--list --device MM_PLQ --set State=3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("module version 10, device interface version 67"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("MM_KYRCam (type 2): Oxlen KYR camera"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("MM_PLQ (type 4): Oxlen PLQ filter wheel"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("= \"position-4\""), std::string::npos) << r.output;  // "Label" after the move

    const Result bad = RunHost("", "--module '" + dir_ + "/missing.so' --list");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("cannot load"), std::string::npos) << bad.output;
    EXPECT_EQ(RunHost("", "--frobnicate").exitCode, 2);
}

TEST_F(KyrHostEndToEnd, SnapsAColourPicture) {
    const std::string png = dir_ + "/snap.png";
    const Result r = RunHost(Env("FluvVyr"), "--set PixelType=RGB24 --snap '" + png + "'");
    if (NoModel(r)) GTEST_SKIP() << "camera model FluvVyr not built yet: " << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream f(png, std::ios::binary);
    std::string head(33, '\0');
    ASSERT_TRUE(f.read(head.data(), head.size()));
    EXPECT_EQ(head.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return (unsigned(uint8_t(head[at])) << 24) | (unsigned(uint8_t(head[at + 1])) << 16) |
               (unsigned(uint8_t(head[at + 2])) << 8) | unsigned(uint8_t(head[at + 3]));
    };
    EXPECT_EQ(head.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16) % 8, 0u);  // width
    EXPECT_GT(be32(16), 0u);
    EXPECT_GT(be32(20), 0u);
    EXPECT_EQ(uint8_t(head[24]), 8);  // bits per sample
    EXPECT_EQ(uint8_t(head[25]), 2);  // colour type RGB
}

TEST_F(KyrHostEndToEnd, RunsASequenceThroughABoundedBuffer) {
    const Result r = RunHost(Env("FluvVyr"), "--roi 0,0,320,240 --exposure 1 --sequence 12 --buffer 3 --seq-out '" +
                                                 dir_ + "/seq_'");
    if (NoModel(r)) GTEST_SKIP() << "camera model FluvVyr not built yet: " << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("acquisition finished: yes"), std::string::npos) << r.output;
    unsigned long accepted = 0, overflows = 0, clears = 0;
    const size_t at = r.output.find("sequence: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "sequence: %lu images in %*f s, %lu overflows, %lu clears", &accepted,
                          &overflows, &clears),
              3)
        << r.output;
    EXPECT_GE(accepted, 12u);
    EXPECT_GE(overflows, 1u);
    EXPECT_GE(clears, 1u);
    EXPECT_NE(r.output.find("Camera=\"MM_KYRCam\", Binning=\"1\""), std::string::npos) << r.output;
}

// Every test of the build is listed under a name a person can read and pass to KYR_TEST_FILTER:
// no dump of a parameter's bytes, no blanks, and a parameterised case named for what it is rather
// than numbered.
TEST(TestNames, EveryTestHasAReadableName) {
    if (BuildDir().empty())
        GTEST_SKIP() << "KYR_TEST_BUILD_DIR not set";
    FILE* p = popen(("ctest --test-dir '" + BuildDir() + "' -N 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    ASSERT_EQ(pclose(p), 0) << out;
    size_t tests = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (line.find("Test #") == std::string::npos || colon == std::string::npos)
            continue;
        const std::string name = line.substr(colon + 2);
        ++tests;
        EXPECT_EQ(name.find_first_of(" #<>"), std::string::npos) << name;
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            const std::string suffix = name.substr(slash + 1);
            EXPECT_NE(suffix.find_first_not_of("0123456789"), std::string::npos) << name;
        }
    }
    EXPECT_GT(tests, 0u) << out;
}

}  // namespace
