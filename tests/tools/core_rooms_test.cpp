// The camera core's rooms: includes between them only point down the order of camera/core's
// README, and nothing in the core includes a model group.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string RoomOf(const std::string& rel) {
    // rel: "camera/core/<room>/<file>" or "camera/core/<file>".
    const std::string prefix = "camera/core/";
    const std::string rest = rel.substr(prefix.size());
    const auto slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

}  // namespace

TEST(CoreRooms, IncludesPointDownAndNeverIntoTheModels) {
    // Top first; the files at the top of camera/core (the log) sit below every room.
    const std::vector<std::string> order = {"api", "imaging", "capture", "object", "pixels",
                                            "transport", ""};
    const fs::path root = KYR_SOURCE_DIR;
    const std::regex include(R"re(#include "(camera/[^"]+)")re");
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root / "camera/core")) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        const std::string rel = fs::relative(e.path(), root).generic_string();
        const std::string from = RoomOf(rel);
        const auto fromRank = std::find(order.begin(), order.end(), from) - order.begin();
        ASSERT_LT(fromRank, static_cast<long>(order.size())) << rel << " lies in no known room";
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), include), end; it != end; ++it) {
            const std::string target = (*it)[1];
            EXPECT_NE(target.rfind("camera/models/", 0), 0u) << rel << " includes " << target;
            if (target.rfind("camera/core/", 0) != 0) continue;
            const std::string to = RoomOf(target);
            const auto toRank = std::find(order.begin(), order.end(), to) - order.begin();
            EXPECT_GE(toRank, fromRank) << rel << " (" << from << ") includes " << target
                                        << " (" << to << "), a room above it";
        }
    }
    EXPECT_GT(files, 40);
}
