// Shared by the benchmarks that report speed as a ratio to a memcpy of the same bytes measured in
// the same run: the frame sizes, the table of results and the summary printed after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace kyrbench {

struct Size {
    int w, h;
};
inline constexpr Size kSizes[] = {{1936, 1096}, {5496, 3672}};

struct Result {
    double ratio;       // operation time / memcpy time
    double target;      // the most the ratio may be; 0 when there is no target
    std::string basis = {};  // what the memcpy copies, when the name does not say it
};

inline std::map<std::string, Result>& Results() {
    static std::map<std::string, Result> r;
    return r;
}

// Runs the registered benchmarks, then prints every ratio against its target.
inline int RunAndReport(int argc, char** argv, const char* title) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The column of what each memcpy copies only when some result says it.
    int basisWidth = 0;
    for (const auto& [name, r] : Results())
        basisWidth = std::max(basisWidth, static_cast<int>(r.basis.size()) + 1);
    std::printf("\n%-34s %-*s%10s %8s  %s\n", title, basisWidth, basisWidth ? "memcpy of" : "",
                "x memcpy", "target", "");
    int missed = 0, targets = 0;
    for (const auto& [name, r] : Results()) {
        const bool hasTarget = r.target > 0;
        const bool ok = !hasTarget || r.ratio <= r.target;
        targets += hasTarget ? 1 : 0;
        missed += ok ? 0 : 1;
        std::printf("%-34s %-*s%10.2f %8s  %s\n", name.c_str(), basisWidth, r.basis.c_str(),
                    r.ratio,
                    hasTarget ? (std::to_string(r.target).substr(0, 3) + "x").c_str() : "-",
                    hasTarget ? (ok ? "met" : "MISSED") : "");
    }
    std::printf("%d of %d targets missed\n", missed, targets);
    return 0;
}

}  // namespace kyrbench
