// End to end: the stand-in host program loads the built module with dlopen and drives it, as a
// person at a terminal or a script would.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

std::string BuildDir() {
    const char* d = std::getenv("KYR_TEST_BUILD_DIR");
    return d ? d : "";
}

std::string ReadAll(FILE* p) {
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    return out;
}

// Runs a shell command line in dir; its output through a pipe, or a terminal when tty is set.
Result RunShell(const std::string& dir, const std::string& line, bool tty = false) {
    const std::string cmd = "cd '" + dir + "' && " + line + " 2>&1";
    Result r;
    int st = -1;
    if (!tty) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return r;
        r.output = ReadAll(p);
        st = pclose(p);
    } else {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0)
            return r;
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::array<char, 4096> buf;
        for (ssize_t n; (n = read(master, buf.data(), buf.size())) > 0;)
            r.output.append(buf.data(), n);
        close(master);
        waitpid(pid, &st, 0);
    }
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

struct Png {
    unsigned width = 0, height = 0, bits = 0, colourType = 0;  // colour type 0 grey, 2 RGB
};

bool ReadPngHeader(const std::string& path, Png& png) {
    std::ifstream f(path, std::ios::binary);
    std::string head(33, '\0');
    if (!f.read(head.data(), head.size()) ||
        head.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8) || head.substr(12, 4) != "IHDR")
        return false;
    auto be32 = [&](size_t at) {
        return (unsigned(uint8_t(head[at])) << 24) | (unsigned(uint8_t(head[at + 1])) << 16) |
               (unsigned(uint8_t(head[at + 2])) << 8) | unsigned(uint8_t(head[at + 3]));
    };
    png = {be32(16), be32(20), uint8_t(head[24]), uint8_t(head[25])};
    return true;
}

class KyrHostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (BuildDir().empty())
            GTEST_SKIP() << "KYR_TEST_BUILD_DIR not set";
        char tmpl[] = "/tmp/kyrhost-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        settings_ = dir_ + "/settings";
        work_ = dir_ + "/work";
        fs::create_directories(work_);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    // Runs kyrhost in the test's work folder with KYR_EMULATE=emulate (none when empty); the
    // cameras keep their settings in the test's own folder.
    Result RunHost(const std::string& emulate, const std::string& args, bool tty = false) const {
        const std::string env = "env -u KYR_EMULATE KYR_TIME_SCALE=4 KYR_SETTINGS_DIR='" +
                                settings_ + "' " +
                                (emulate.empty() ? "" : "KYR_EMULATE=" + emulate + " ");
        return RunShell(work_, env + "'" + BuildDir() + "/bin/kyrhost' " + args, tty);
    }
    static bool Has(const Result& r, const std::string& text) {
        return r.output.find(text) != std::string::npos;
    }

    std::string dir_, settings_, work_;
};

TEST_F(KyrHostEndToEnd, LoadsTheModuleAndListsItsDevices) {
    const Result r = RunHost("wheel:5", "--list --device MM_PLQ --set State=3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "module version 10, device interface version 67")) << r.output;
    EXPECT_TRUE(Has(r, "MM_KYRCam (type 2): Oxlen KYR camera")) << r.output;
    EXPECT_TRUE(Has(r, "MM_PLQ (type 4): Oxlen PLQ filter wheel")) << r.output;
    EXPECT_TRUE(Has(r, "= \"position-4\"")) << r.output;  // "Label" after the move

    const Result bad = RunHost("", "--module '" + dir_ + "/missing.so' --list");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(Has(bad, "cannot load")) << bad.output;
}

// Nothing emulated and no camera on the machine's bus: --list says so, names the backends that
// looked, and succeeds.
TEST_F(KyrHostEndToEnd, ListsNothingFoundOnTheRealBus) {
    const Result r = RunHost("", "--list");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "no camera or filter wheel found; looked through libusb-1.0 and hidraw"))
        << r.output;
}

TEST_F(KyrHostEndToEnd, SnapsAColourPicture) {
    const Result r = RunHost("FluvVyr", "--snap snap.png");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Png png;
    ASSERT_TRUE(ReadPngHeader(work_ + "/snap.png", png));
    EXPECT_EQ(png.width % 8, 0u);
    EXPECT_GT(png.width, 0u);
    EXPECT_GT(png.height, 0u);
    EXPECT_EQ(png.bits, 8u);
    EXPECT_EQ(png.colourType, 2u);  // RGB: a colour camera gives colour unless asked otherwise
}

// A sequence of N images writes exactly N files, whatever the buffer's size and however fast the
// frames come, in colour from a colour camera unless a raw type is asked for.
TEST_F(KyrHostEndToEnd, SequenceWritesEveryImage) {
    struct Case {
        const char* what;
        const char* model;
        const char* extra;
        int count, buffer;
        unsigned colourType;
    } const cases[] = {
        {"fewer than the buffer holds", "FluvVyr", "", 3, 4, 2},
        {"as many as the buffer holds", "FluvVyr", "", 4, 4, 2},
        {"many more than the buffer holds", "FluvVyr", "", 24, 3, 2},
        {"raw type asked for", "FluvVyr", "--set PixelType=RAW8", 5, 2, 0},
        {"monochrome camera", "FluvUlb", "", 5, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = std::string("seq/") + c.what + "_";
        const Result r =
            RunHost(c.model, std::string(c.extra) + " --roi 0,0,320,240 --exposure 1 --sequence " +
                                 std::to_string(c.count) + " --buffer " + std::to_string(c.buffer) +
                                 " --seq-out '" + prefix + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r, "sequence: " + std::to_string(c.count) + " of " +
                               std::to_string(c.count) + " images in"))
            << r.output;
        EXPECT_TRUE(Has(r, "none lost")) << r.output;
        EXPECT_TRUE(Has(r, "Camera=\"MM_KYRCam\", Binning=\"1\"")) << r.output;
        for (int i = 1; i <= c.count; ++i) {
            Png png;
            ASSERT_TRUE(ReadPngHeader(work_ + "/" + prefix + std::to_string(i) + ".png", png)) << i;
            EXPECT_EQ(png.width, 320u);
            EXPECT_EQ(png.colourType, c.colourType);
        }
        EXPECT_FALSE(fs::exists(work_ + "/" + prefix + std::to_string(c.count + 1) + ".png"));
    }
}

// What a person gets wrong is named in one line, with what would be right.
TEST_F(KyrHostEndToEnd, MessagesSayWhatWentWrong) {
    fs::create_directories(work_ + "/afile");
    std::ofstream(work_ + "/afile/x");
    struct Case {
        const char* emulate;
        const char* args;
        int exitCode;
        std::vector<std::string> say;
    } const cases[] = {
        {"", "--frobnicate", 2, {"unknown option \"--frobnicate\"", "kyrhost --help"}},
        {"", "--exposure abc", 2, {"--exposure abc: not a number"}},
        {"", "--exposure 0", 2, {"--exposure 0: the exposure must be above 0 ms"}},
        {"", "--exposure -5", 2, {"--exposure -5: the exposure must be above 0 ms"}},
        {"", "--sequence", 2, {"--sequence needs a value"}},
        {"",
         "--snap x.png",
         1,
         {"Initialize failed: 35: device not connected", "KYR_EMULATE=FluvVyr"}},
        {"FluvVyr",
         "--set PixelType=RGB99",
         1,
         {"cannot set PixelType=RGB99: 3: invalid property value (allowed: \"RAW8\"", "\"RGB24\""}},
        {"FluvVyr",
         "--set Gain=100000",
         1,
         {"cannot set Gain=100000: 3: invalid property value (limits 0 .. "}},
        {"FluvVyr", "--set Nope=1", 1, {"cannot set Nope=1: 2: unknown property"}},
        {"FluvVir",
         "--snap x.png",
         2,
         {"no such camera model: \"FluvVir\"", "FluvVyr_Pro",
          "model classes (can open and use) for: ", "wheel:N"}},
        {"FluvUlb",
         "--snap afile/x/y.png",
         1,
         {"cannot create the folder afile/x: Not a directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.emulate) + " " + c.args);
        const Result r = RunHost(c.emulate, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (const std::string& s : c.say)
            EXPECT_TRUE(Has(r, s)) << s << "\n" << r.output;
        EXPECT_FALSE(Has(r, "usage:")) << r.output;  // one line, not the whole usage
    }
}

// The cameras keep their settings in KYR_SETTINGS_DIR; --list says which file a run saved, and
// --fresh-settings runs from an empty folder of its own.
TEST_F(KyrHostEndToEnd, SettingsFileIsShown) {
    const Result r = RunHost("FluvVyr", "--list --roi 0,0,320,240 --sequence 2");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "settings: " + settings_ + "/")) << r.output;
    EXPECT_TRUE(Has(r, "--fresh-settings")) << r.output;
    const size_t saved = std::distance(fs::directory_iterator(settings_), fs::directory_iterator());
    EXPECT_EQ(saved, 1u);

    fs::remove_all(settings_);
    const Result fresh =
        RunHost("FluvVyr", "--list --fresh-settings --roi 0,0,320,240 --sequence 2");
    ASSERT_EQ(fresh.exitCode, 0) << fresh.output;
    EXPECT_TRUE(Has(fresh, "a fresh folder for this run, removed now")) << fresh.output;
    EXPECT_FALSE(fs::exists(settings_));
}

// Long work shows its progress to a person at a terminal, and nothing to a pipe.
TEST_F(KyrHostEndToEnd, ProgressOnATerminalOnly) {
    struct Case {
        const char* args;
        const char* progress;
    } const cases[] = {
        {"--roi 0,0,320,240 --exposure 3000 --snap p.png", "snap: exposure of 3.0 s under way, "},
        {"--roi 0,0,320,240 --exposure 150 --sequence 20", "/20 images, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result tty = RunHost("FluvUlb", c.args, true);
        EXPECT_EQ(tty.exitCode, 0) << tty.output;
        EXPECT_TRUE(Has(tty, c.progress)) << tty.output;
        const Result pipe = RunHost("FluvUlb", c.args);
        EXPECT_EQ(pipe.exitCode, 0) << pipe.output;
        EXPECT_FALSE(Has(pipe, c.progress)) << pipe.output;
        EXPECT_FALSE(Has(pipe, "\r")) << pipe.output;
    }
}

// The README's kyrhost examples run as written, from a fresh checkout's top folder.
TEST_F(KyrHostEndToEnd, ReadmeExamplesRun) {
    std::ifstream readme(std::string(KYR_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme);
    fs::create_symlink(BuildDir(), work_ + "/build");
    const std::string env =
        "env -u KYR_EMULATE KYR_TIME_SCALE=4 KYR_SETTINGS_DIR='" + settings_ + "' sh -c ";
    int examples = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("    ", 0) != 0 || line.find("build/bin/kyrhost") == std::string::npos)
            continue;
        ++examples;
        SCOPED_TRACE(line);
        std::string quoted;
        for (char ch : line)
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        const Result r = RunShell(work_, env + "'" + quoted + "'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const size_t seq = line.find("--sequence ");
        const size_t out = line.find("--seq-out ");
        if (seq != std::string::npos && out != std::string::npos) {
            const int n = std::atoi(line.c_str() + seq + 11);
            std::string prefix = line.substr(out + 10);
            prefix = prefix.substr(0, prefix.find(' '));
            for (int i = 1; i <= n; ++i)
                EXPECT_TRUE(fs::exists(work_ + "/" + prefix + std::to_string(i) + ".png")) << i;
        }
    }
    EXPECT_GE(examples, 3);
}

// Every test of the build is listed under a name a person can read and pass to KYR_TEST_FILTER:
// no dump of a parameter's bytes, no blanks, and a parameterised case named for what it is rather
// than numbered.
TEST(TestNames, EveryTestHasAReadableName) {
    if (BuildDir().empty())
        GTEST_SKIP() << "KYR_TEST_BUILD_DIR not set";
    FILE* p = popen(("ctest --test-dir '" + BuildDir() + "' -N 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    const std::string out = ReadAll(p);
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
