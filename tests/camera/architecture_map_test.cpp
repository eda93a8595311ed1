// The model table of docs/ARCHITECTURE.md against the model registrations: every registered class
// has one row, and each row says what an object of the class reports (colour, sensor size,
// cooler, frame buffer, USB generation, trigger) and which line its class file builds it on. A
// class added, removed or changed without its row fails here, so the map cannot drift.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/core/object/CameraBase.h"
#include "camera/core/api/ModelFactory.h"
#include "core_fixture.h"
#include "platform/identity/products.h"

namespace {

using Row = std::vector<std::string>;  // line, colour, sensor, cooler, DDR, USB, trigger

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The rows of the map's model table, by class (a class named twice keeps both, to be refused).
std::multimap<std::string, Row> MapRows() {
    std::multimap<std::string, Row> rows;
    std::ifstream in(std::string(KYR_SOURCE_DIR) + "/docs/ARCHITECTURE.md");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| CCamera", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::stringstream cellsIn(line.substr(1));
        std::string cell;
        while (std::getline(cellsIn, cell, '|'))
            cells.push_back(Trim(cell));
        if (!cells.empty() && cells.back().empty())
            cells.pop_back();
        const std::string cls = cells.front();
        cells.erase(cells.begin());
        rows.emplace(cls, cells);
    }
    return rows;
}

// The line a class file builds its class on: the base named in "class X final : public Line".
std::string LineOf(const std::string& cls) {
    namespace fs = std::filesystem;
    for (const auto& group :
         fs::directory_iterator(std::string(KYR_SOURCE_DIR) + "/camera/models")) {
        const fs::path file = group.path() / (cls + ".cpp");
        if (!fs::exists(file))
            continue;
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::smatch m;
        if (std::regex_search(text, m, std::regex("class " + cls + " final : public (\\w+)")))
            return m[1];
    }
    return "?";
}

std::string YesNo(bool b) {
    return b ? "yes" : "no";
}

// What an object of the class reports, in the table's columns.
Row Reported(const std::string& cls) {
    std::unique_ptr<CCameraBase> cam = kyr::FindModel(cls)();
    if (cam == nullptr)
        return {};
    return {LineOf(cls),
            YesNo(cam->CapFlags[CAP_COLOR]),
            std::to_string(cam->iMaxWidth.load()) + " x " + std::to_string(cam->iMaxHeight.load()),
            YesNo(cam->CapFlags[CAP_COOLED]),
            YesNo(cam->bDDRBuffer.load()),
            cam->bUSB3Camera ? "3.0" : "2.0",
            YesNo(cam->bTriggerThread)};
}

std::string Cells(const std::string& cls, const Row& r) {
    std::string s = "| " + cls + " |";
    for (const std::string& c : r)
        s += " " + c + " |";
    return s;
}

class ArchitectureMap : public CoreTest {};

TEST_F(ArchitectureMap, ModelTableMatchesTheRegisteredClasses) {
    const std::multimap<std::string, Row> rows = MapRows();
    const std::vector<std::string> registered = kyr::RegisteredModels();
    ASSERT_EQ(registered.size(), static_cast<size_t>(plat::identity::kCameraCount));
    EXPECT_EQ(rows.size(), registered.size()) << "one row per registered class";
    for (const std::string& cls : registered) {
        const Row want = Reported(cls);
        if (rows.count(cls) != 1) {
            ADD_FAILURE() << "no single row for " << cls << "; it reads:\n" << Cells(cls, want);
            continue;
        }
        EXPECT_EQ(rows.find(cls)->second, want) << "the row should read:\n" << Cells(cls, want);
    }
    for (const auto& [cls, row] : rows)
        EXPECT_TRUE(kyr::FindModel(cls)) << cls << " has a row but no registration";
}

}  // namespace
