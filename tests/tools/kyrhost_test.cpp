// End to end: the stand-in host program loads the built module with dlopen and drives it, as a
// person at a terminal or a script would.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "platform/identity/products.h"
#include "platform/settings/settings.h"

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

// The name of image i of n in a sequence written with --seq-out prefix: numbers as wide as n's.
std::string SequenceFile(const std::string& prefix, int i, int n) {
    std::string number = std::to_string(i);
    number.insert(0, std::to_string(n).size() - number.size(), '0');
    return prefix + number + ".png";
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

// kyrhost running in the background on a terminal of its own; its output is collected as it
// comes.
class Background {
public:
    Background(const std::string& dir, const std::string& line) {
        int master = -1;
        pid_ = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl("/bin/sh", "sh", "-c", ("exec " + line).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        master_ = master;
        if (pid_ > 0)
            reader_ = std::thread([this] {
                std::array<char, 4096> buf;
                for (ssize_t n; (n = read(master_, buf.data(), buf.size())) > 0;) {
                    std::lock_guard lk(m_);
                    output_.append(buf.data(), static_cast<size_t>(n));
                }
            });
    }
    ~Background() {
        if (pid_ > 0 && exitCode_ == -2) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    bool Started() const { return pid_ > 0; }
    void Signal(int sig) const { kill(pid_, sig); }
    std::string Output() const {
        std::lock_guard lk(m_);
        return output_;
    }
    // Polls (every 20 ms, at most a minute) until done() holds; false when it never did.
    static bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool WaitForOutput(const std::string& text) const {
        return Until([&] { return Output().find(text) != std::string::npos; });
    }
    // Waits for the program to end; its exit status (-1 when a signal ended it).
    int Wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        exitCode_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (reader_.joinable())
            reader_.join();
        close(master_);
        return exitCode_;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int exitCode_ = -2;
    mutable std::mutex m_;
    std::string output_;
    std::thread reader_;
};

// A whole PNG file: signature, chunks with consistent lengths, IEND last.
bool WholePng(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    if (bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return false;
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint32_t len = (uint32_t(uint8_t(bytes[at])) << 24) |
                             (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                             (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
        const std::string type = bytes.substr(at + 4, 4);
        at += 12 + size_t{len};
        if (type == "IEND")
            return at == bytes.size();
    }
    return false;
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
    // The command line of a kyrhost run in the background (settings and emulation as RunHost).
    std::string HostLine(const std::string& emulate, const std::string& args,
                         const std::string& env = "") const {
        return "env -u KYR_EMULATE KYR_TIME_SCALE=4 KYR_SETTINGS_DIR='" + settings_ + "' " + env +
               " KYR_EMULATE=" + emulate + " '" + BuildDir() + "/bin/kyrhost' " + args;
    }
    // The files of a folder; hidden ones (a writer's temporary files) with a leading dot.
    static std::vector<std::string> Files(const std::string& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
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
    long written = 0;  // files in seq/ so far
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
        EXPECT_TRUE(Has(r, "every image asked for arrived")) << r.output;
        EXPECT_TRUE(Has(r, "Camera=\"MM_KYRCam\", Binning=\"1\"")) << r.output;
        for (int i = 1; i <= c.count; ++i) {
            Png png;
            ASSERT_TRUE(ReadPngHeader(work_ + "/" + SequenceFile(prefix, i, c.count), png)) << i;
            EXPECT_EQ(png.width, 320u);
            EXPECT_EQ(png.colourType, c.colourType);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(work_ + "/seq"), fs::directory_iterator()),
                  written += c.count);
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
         {"no camera was found on the machine's bus (looked through libusb-1.0 and hidraw); "
          "KYR_EMULATE=FluvVyr runs with an emulated one"}},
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
         1,
         {"KYR_EMULATE entry \"FluvVir\" skipped: no camera model \"FluvVir\"", "FluvVyr_Pro",
          "wheel:N", "KYR_EMULATE=\"FluvVir\" plugs in no camera"}},
        {"FluvUlb",
         "--snap afile/x/y.png",
         1,
         {"cannot create the folder afile/x: Not a directory"}},
        {"", "", 2, {"nothing to do: give --list, --snap FILE, --sequence N"}},
        {"", "--verbose", 2, {"nothing to do"}},
        {"", "--snap x.jpg", 2, {"--snap x.jpg: unknown image file type"}},
        // The file type is checked before the exposure is taken.
        {"FluvVyr",
         "--exposure 100000 --snap x.pgm",
         1,
         {"--snap x.pgm: a colour image needs .png or .ppm"}},
        {"FluvUlb",
         "--exposure 2000001 --snap x.png",
         1,
         {"--exposure 2000001: this camera's exposure runs from 0.032 ms to 2000000 ms"}},
        {"FluvUlb",
         "--roi 3000,3000,100,100 --snap x.png",
         1,
         {"the camera cannot take the region 3000,3000,100,100 (its sensor: 1936x1096 pixels at "
          "bin 1): 21: invalid input parameter"}},
        // Below the smallest region: the smallest is named, in sensor pixels at the bin asked for.
        {"FluvUlb",
         "--roi 0,0,1,1 --snap x.png",
         1,
         {"the camera cannot take the region 0,0,1,1: it is smaller than the smallest region the "
          "camera takes, 8x2 sensor pixels (--roi 0,0,8,2)"}},
        {"KlevUlb",
         "--roi 4,4,64,2 --snap x.png",
         1,
         {"region 4,4,64,2: it is smaller than the smallest region the camera takes, 8x8 sensor "
          "pixels (--roi 4,4,64,8)"}},
        {"KlevUlb",
         "--set Binning=2 --roi 0,0,8,8 --snap x.png",
         1,
         {"smaller than the smallest region the camera takes at bin 2, 16x16 sensor pixels"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.emulate) + " " + c.args);
        const Result r = RunHost(c.emulate, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (const std::string& s : c.say)
            EXPECT_TRUE(Has(r, s)) << s << "\n" << r.output;
        EXPECT_FALSE(Has(r, "usage:")) << r.output;  // one line, not the whole usage
        for (const char* file : {"x.png", "x.pgm", "x.jpg"})
            EXPECT_FALSE(fs::exists(work_ + "/" + file)) << file;
    }
}

// Mistakes in the environment are said once each, and the run goes on with what it can use:
// the known entries of KYR_EMULATE are plugged in (the model names follow an unknown one once),
// an empty KYR_EMULATE emulates nothing and says so, and a time scale that is no positive number
// is ignored (the module and the host share one clock: one warning).
TEST_F(KyrHostEndToEnd, EnvironmentMistakesAreSaidOnce) {
    struct Case {
        const char* emulate;
        const char* env;
        const char* args;
        int exitCode;
        std::vector<std::string> once;  // each said exactly once
        const char* file;               // written, when not null
    } const cases[] = {
        {"Nope,FluvUlb,Nix:usb2",
         "",
         "--roi 0,0,64,32 --snap x.png",
         0,
         {"KYR_EMULATE entry \"Nope\" skipped: no camera model \"Nope\"\n",
          "KYR_EMULATE entry \"Nix:usb2\" skipped: no camera model \"Nix\"\n",
          "the camera models are BluvVyr_Pro, ", "ZorvVyr_Pro"},
         "x.png"},
        {"",
         "",
         "--snap x.png",
         1,
         {"KYR_EMULATE is empty, so nothing is emulated, and no camera was found on the machine's "
          "bus (looked through libusb-1.0 and hidraw); KYR_EMULATE=FluvVyr runs with an emulated "
          "one\n"},
         nullptr},
        {"",
         "",
         "--list",
         0,
         {"KYR_EMULATE is empty, so nothing is emulated, and no camera or filter wheel found; "
          "looked through libusb-1.0 and hidraw\n"},
         nullptr},
        {"FluvUlb",
         "KYR_TIME_SCALE=abc",
         "--roi 0,0,64,32 --snap x.png",
         0,
         {"KYR_TIME_SCALE=\"abc\" is not a positive number; ignored (the clock runs at real "
          "time)\n"},
         "x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " KYR_EMULATE=" + c.emulate + " " + c.args);
        const Result r = RunShell(work_, HostLine(c.emulate, c.args, c.env));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (const std::string& s : c.once) {
            const size_t at = r.output.find(s);
            EXPECT_NE(at, std::string::npos) << s << "\n" << r.output;
            EXPECT_EQ(at, r.output.rfind(s)) << "said more than once: " << s << "\n" << r.output;
        }
        if (c.file != nullptr) {
            Png png;
            EXPECT_TRUE(ReadPngHeader(work_ + "/" + c.file, png)) << r.output;
            fs::remove(work_ + "/" + c.file);
        }
    }
}

// Images that cannot be written are counted and named with the system's reason, not claimed:
// here each file may hold 1 KiB (a file-size limit stands in for a full disk; its signal
// ignored, a write past it fails with the reason "File too large").
TEST_F(KyrHostEndToEnd, ImagesThatCannotBeWrittenAreNamedWithTheReason) {
    const std::string limit = "trap '' XFSZ; ulimit -f 2; ";  // 2 blocks of 512 bytes
    Result r = RunShell(work_, limit + HostLine("FluvUlb", "--sequence 3 --seq-out seq/s_"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r, "sequence: 3 of 3 images in ")) << r.output;
    EXPECT_TRUE(Has(r, "  written: 0 of 3 files; not written: 1-3\n")) << r.output;
    EXPECT_TRUE(Has(r,
                    "kyrhost: could not write images 1-3 (seq/s_1.png and 2 more): File too "
                    "large\n"))
        << r.output;
    EXPECT_FALSE(Has(r, "Write Error")) << r.output;  // libpng's words
    EXPECT_FALSE(Has(r, "libpng")) << r.output;
    EXPECT_TRUE(Files(work_ + "/seq").empty());  // not even a temporary file

    r = RunShell(work_, limit + HostLine("FluvUlb", "--snap x.png"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r, "kyrhost: cannot write x.png: File too large\n")) << r.output;
    EXPECT_FALSE(Has(r, "libpng")) << r.output;
    EXPECT_FALSE(Has(r, "snap: ")) << r.output;
    EXPECT_EQ(Files(work_), std::vector<std::string>{"seq"}) << r.output;
}

// What a run did is what it says: the region the camera used, the exposure and sensor, the last
// of two wheel moves, a grey picture in a .ppm file as colour, the images that arrived and the
// frames the camera skipped, the time a sequence took (wall time, and the camera's under a time
// scale), a cooled camera that has not read its temperature yet, and a settings folder that
// cannot be written.
TEST_F(KyrHostEndToEnd, ReportsWhatWasDone) {
    Result r = RunHost("FluvUlb", "--roi 1850,1000,101,100 --snap edge.png");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "snap: 96x100,")) << r.output;
    EXPECT_TRUE(Has(r, "region 1840,996,96,100 at bin 1 (asked for 1850,1000,101,100 in sensor "
                       "pixels: the camera aligned it or kept it on its sensor)"))
        << r.output;

    r = RunHost("FluvUlb", "--list --exposure 20");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "camera: exposure 20 ms (0.032 .. 2000000 ms), sensor 1936x1096, image "
                       "1936x1096 at bin 1"))
        << r.output;

    r = RunHost("wheel:5", "--device MM_PLQ --set State=3 --set State=1 --list");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "State                    Integer = \"1\"")) << r.output;

    r = RunHost("FluvUlb", "--roi 0,0,64,32 --snap grey.ppm");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream ppm(work_ + "/grey.ppm", std::ios::binary);
    std::string head;
    std::getline(ppm, head);
    EXPECT_EQ(head, "P6");
    EXPECT_EQ(fs::file_size(work_ + "/grey.ppm"), std::string("P6\n64 32\n255\n").size() + 64 * 32 * 3);

    r = RunHost("FluvUlb", "--roi 0,0,320,240 --sequence 3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Every image arrived; frames the camera skipped meanwhile (if any) are named as such.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        r.output, m,
        std::regex("sequence: 3 of 3 images in ([0-9.]+) s \\(([0-9.]+) s on the camera's clock "
                   "at KYR_TIME_SCALE=4\\): every image asked for arrived(; the camera skipped "
                   "[1-9][0-9]* frames? while the host was busy)?\n")))
        << r.output;
    if (m.size() > 2) {
        // The same stretch of time on the two clocks: wall time is the camera's divided by 4.
        const double wall = std::stod(m[1]), camera = std::stod(m[2]);
        EXPECT_NEAR(camera, 4 * wall, 0.03) << r.output;
    }
    EXPECT_FALSE(Has(r, "lost")) << r.output;
    EXPECT_FALSE(Has(r, "Sequence thread exiting")) << r.output;  // a debug message
    // A cooled camera right after opening, on a slow clock (its first reading comes 4 s after):
    // no reading of its temperature yet, and none for the cooler to act on.
    r = RunShell(work_,
                 HostLine("FluvUlb_C", "--list --set 'Cooler Switch=on'", "KYR_TIME_SCALE=0.1"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "CCDTemperature           Float   read-only = (no reading yet)\n"))
        << r.output;
    EXPECT_TRUE(Has(r, "Cooler Power Percentage  Integer read-only = (no reading yet) [0 .. 100]"))
        << r.output;

    r = RunHost("FluvUlb", "--verbose --roi 0,0,320,240 --sequence 3");
    EXPECT_TRUE(Has(r, "Sequence thread exiting")) << r.output;
    EXPECT_TRUE(Has(r, "[CCameraBase::SaveSetting]: save REG")) << r.output;  // the library's log

    std::ofstream(dir_ + "/afile") << "x";
    const Result lost = RunShell(work_, "env KYR_TIME_SCALE=4 KYR_EMULATE=FluvUlb "
                                        "KYR_SETTINGS_DIR='" + dir_ + "/afile/settings' '" +
                                            BuildDir() + "/bin/kyrhost' --roi 0,0,320,240 "
                                                         "--sequence 2");
    const std::string said = "settings: " + dir_ + "/afile/settings/KYRFluvUlb.kset could not "
                             "be written: cannot create the folder " + dir_ +
                             "/afile/settings (Not a directory)";
    EXPECT_NE(lost.output.find(said), std::string::npos) << lost.output;
    EXPECT_EQ(lost.output.find(said), lost.output.rfind(said)) << "said once\n" << lost.output;
}

// Ctrl-C stops the camera and closes it (its settings saved), leaves only whole image files,
// removes a fresh settings folder, says how many images were written and ends with 130.
TEST_F(KyrHostEndToEnd, CtrlCStopsClosesAndLeavesWholeFiles) {
    {
        SCOPED_TRACE("a sequence");
        Background host(work_, HostLine("FluvUlb", "--set Gain=40 --exposure 20 --sequence "
                                                   "100000 --seq-out seq/s_"));
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(Background::Until([&] { return Files(work_ + "/seq").size() >= 3; }));
        host.Signal(SIGINT);
        EXPECT_EQ(host.Wait(), 130) << host.Output();
        const std::string out = host.Output();
        const std::string end = "kyrhost: interrupted: ";  // "<n> image files written"
        const size_t at = out.rfind(end);
        ASSERT_NE(at, std::string::npos) << out;
        const long said = std::atol(out.c_str() + at + end.size());
        const std::vector<std::string> files = Files(work_ + "/seq");
        EXPECT_EQ(long(files.size()), said) << out;
        for (const std::string& f : files) {
            EXPECT_NE(f[0], '.') << "a temporary file left: " << f;
            EXPECT_TRUE(WholePng(work_ + "/seq/" + f)) << f;
        }
        // Closed: the settings the camera saves when it stops were saved.
        plat::settings::SetDirectory(settings_);
        uint32_t gain = 0;
        EXPECT_TRUE(plat::settings::ReadDword("KYRFluvUlb", "Gain", &gain));
        plat::settings::SetDirectory("");
        EXPECT_EQ(gain, 40u);
    }
    {
        SCOPED_TRACE("a long exposure, fresh settings");
        const std::string tmp = dir_ + "/tmp";
        fs::create_directories(tmp);
        // Ten minutes of exposure (2.5 on the test's clock), stopped as soon as it has begun.
        Background host(work_, HostLine("FluvUlb", "--fresh-settings --exposure 600000 --snap "
                                                   "long.png",
                                        "TMPDIR='" + tmp + "'"));
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(host.WaitForOutput("snap: exposure of 600.0 s under way")) << host.Output();
        EXPECT_EQ(Files(tmp).size(), 1u);  // the fresh settings folder
        const auto start = std::chrono::steady_clock::now();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(), 130) << host.Output();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
            << "the exposure was not stopped";
        EXPECT_TRUE(host.Output().find("0 image files written") != std::string::npos)
            << host.Output();
        EXPECT_FALSE(fs::exists(work_ + "/long.png"));
        EXPECT_TRUE(Files(tmp).empty()) << "the fresh settings folder is left";
    }
    {
        // Large images: the first Ctrl-C waits for the files being written, the second does not
        // (and removes them).
        SCOPED_TRACE("twice: at once");
        Background host(work_, HostLine("ZorvUlb_Pro", "--sequence 100000 --seq-out again/s_"));
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(Background::Until([&] { return !Files(work_ + "/again").empty(); }));
        host.Signal(SIGINT);
        ASSERT_TRUE(host.WaitForOutput("stopping the camera")) << host.Output();
        host.Signal(SIGINT);
        EXPECT_EQ(host.Wait(), 130) << host.Output();
        EXPECT_TRUE(host.Output().find("interrupted again: ending at once") != std::string::npos)
            << host.Output();
        for (const std::string& f : Files(work_ + "/again"))
            EXPECT_NE(f[0], '.') << "a temporary file left: " << f;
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
    EXPECT_TRUE(Has(fresh, "; the camera's default settings (--fresh-settings)\n")) << fresh.output;
    EXPECT_FALSE(fs::exists(settings_));

    // What the README says the settings keep: the gain, and an exposure above 100 ms as 100 ms;
    // not the region, the binning or the pixel type.
    const Result first = RunHost("FluvVyr", "--exposure 250 --set Gain=150 --set Binning=2 "
                                            "--set PixelType=RAW8 --roi 0,0,320,240 --snap s.png");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_TRUE(Has(first, "region 0,0,160,120 at bin 2\n")) << first.output;
    const std::string defaults = "the camera's default settings (none saved yet in " + settings_;
    EXPECT_TRUE(Has(first, "  exposure 250 ms, gain 150; " + defaults + ")\n")) << first.output;
    const Result next = RunHost("FluvVyr", "--list");
    ASSERT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(Has(next, "Gain                     Integer = \"150\"")) << next.output;
    EXPECT_TRUE(Has(next, "Binning                  Integer = \"1\"")) << next.output;
    EXPECT_TRUE(Has(next, "PixelType                String  = \"RGB24\"")) << next.output;
    EXPECT_TRUE(Has(next, "camera: exposure 100 ms (")) << next.output;
    EXPECT_TRUE(Has(next, "image 1936x1096 at bin 1")) << next.output;
    // A snap says the exposure and gain it was taken with and the settings file they came from.
    const Result snap = RunHost("FluvVyr", "--roi 0,0,64,32 --snap t.png");
    ASSERT_EQ(snap.exitCode, 0) << snap.output;
    EXPECT_TRUE(Has(snap, "snap: 64x32, 4 bytes per pixel, 8 bits -> t.png\n")) << snap.output;
    EXPECT_TRUE(Has(snap, "  exposure 100 ms, gain 150; settings from " + settings_ +
                              "/KYRFluvVyr.kset, saved by an earlier run (--fresh-settings starts "
                              "from the defaults)\n"))
        << snap.output;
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
    // On the real clock, as a user runs them: the sequence's time-out then leaves a loaded
    // machine the time it leaves a user for writing its images.
    const std::string env =
        "env -u KYR_EMULATE KYR_TIME_SCALE=1 KYR_SETTINGS_DIR='" + settings_ + "' sh -c ";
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
                EXPECT_TRUE(fs::exists(work_ + "/" + SequenceFile(prefix, i, n))) << i;
        }
    }
    EXPECT_GE(examples, 3);
}

// The README's table of camera models lists each of the 88 once, as the emulated camera is.
TEST(Readme, ModelTableShowsEveryModel) {
    std::ifstream readme(std::string(KYR_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme);
    std::map<std::string, std::string> rows;  // model -> its row
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "| model | colour | sensor | USB |") {
            inTable = true;
        } else if (inTable && line.rfind("| ", 0) == 0) {
            const std::string model = line.substr(2, line.find(' ', 2) - 2);
            EXPECT_TRUE(rows.emplace(model, line).second) << "listed twice: " << model;
        } else if (inTable && line.rfind("|---", 0) != 0) {
            inTable = false;
        }
    }
    auto bus = std::make_shared<emu::Bus>();
    for (const auto& p : plat::identity::kCameras) {
        const std::string model = std::string(p.className).substr(8);
        emu::Camera cam = bus->PlugCamera(model);
        const emu::ModelInfo& m = cam.Model();
        const std::string expected = "| " + model + " | " + (m.colour ? "colour" : "mono") + " | " +
                                     std::to_string(m.maxWidth) + " x " +
                                     std::to_string(m.maxHeight) + " | " +
                                     (m.usb3Camera ? "3.0" : "2.0") + " |";
        EXPECT_EQ(rows[model], expected);
        cam.Unplug();
    }
    EXPECT_EQ(rows.size(), size_t{plat::identity::kCameraCount});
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
