// The replay program: runs a fuzz target on every file of its corpus, as an ordinary test.
//   test_fuzz_replay TARGET PATH...   (a path is a file or a folder of files)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace kyrfuzz {
namespace {

// A function-local static is built on first use, so a Register constructed during static
// initialization in another source file finds a live map whatever the link order.
std::map<std::string, Target>& Targets() {
    static std::map<std::string, Target> targets;
    return targets;
}

}  // namespace

Register::Register(const char* name, Target target) {
    Targets()[name] = target;
}

}  // namespace kyrfuzz

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const auto& targets = kyrfuzz::Targets();
    // argv[1] is read only when a target and at least one path were given; too few arguments and
    // an unknown name both end in the usage text and exit code 2.
    const auto it = argc >= 3 ? targets.find(argv[1]) : targets.end();
    if (it == targets.end()) {
        std::fprintf(stderr, "usage: %s TARGET PATH...; targets:", argv[0]);
        for (const auto& [name, target] : targets)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        // With ec, a missing path gives false instead of throwing and falls through to the message
        // below.
        if (fs::is_directory(argv[i], ec)) {
            for (const fs::directory_entry& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            files.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "%s: not a file or folder\n", argv[i]);
            return 1;
        }
    }
    // An empty folder fails, so a run that replayed nothing cannot pass.
    if (files.empty()) {
        std::fprintf(stderr, "no corpus files for %s\n", argv[1]);
        return 1;
    }
    // Directory order is unspecified; sorting keeps runs repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        std::printf("%s: %s (%zu bytes)\n", argv[1], file.filename().c_str(), bytes.size());
        // abort() need not flush stdout, so flushing first keeps the failing file's name as the
        // last line.
        std::fflush(stdout);
        it->second(bytes.data(), bytes.size());
    }
    std::printf("%s: %zu corpus files replayed\n", argv[1], files.size());
    return 0;
}
