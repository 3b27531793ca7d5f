// The house has floors, bottom to top, and a source file includes only its
// own floor and the floors below it. The order is the build's (the list it
// passes in PIXFETCH_FLOORS); README's layout section lists the same floors
// in the same order. Test and fuzz harnesses stand outside the house and are
// not read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> SplitList(const std::string& AList) {
  std::vector<std::string> out;
  std::stringstream in(AList);
  for (std::string item; std::getline(in, item, ';');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// The floor a path (relative to the top of the tree) stands on: the longest
// floor folder it lies in, or -1.
int FloorOf(const std::vector<std::string>& AFloors, const std::string& APath) {
  int best = -1;
  size_t best_length = 0;
  for (size_t i = 0; i < AFloors.size(); ++i) {
    const std::string prefix = AFloors[i] + "/";
    if (APath.rfind(prefix, 0) == 0 && prefix.size() > best_length) {
      best = static_cast<int>(i);
      best_length = prefix.size();
    }
  }
  return best;
}

bool IsHarness(const fs::path& ARelative) {
  for (const fs::path& part : ARelative)
    if (part == "tests" || part == "fuzz") return true;
  return false;
}

// Every include of a source file of the house that runs up the order, as
// "file:line includes X (floor above)", and every quoted include that names
// no floor at all.
std::vector<std::string> UpwardIncludes(const fs::path& ATop, const std::vector<std::string>& AFloors) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> found;
  for (const std::string& floor : AFloors) {
    const fs::path folder = ATop / floor;
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const fs::path ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      const fs::path relative = fs::relative(entry.path(), ATop);
      if (IsHarness(relative)) continue;
      const int own = FloorOf(AFloors, relative.generic_string());
      if (own != FloorOf(AFloors, floor + "/")) continue;  // a higher floor nested in this folder reads it
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, kInclude)) continue;
        const std::string target = match[1];
        const int floor_of_target = FloorOf(AFloors, target);
        const std::string where = relative.generic_string() + ":" + std::to_string(number) + " includes " + target;
        if (floor_of_target < 0)
          found.push_back(where + " (on no floor)");
        else if (floor_of_target > own)
          found.push_back(where + " (" + AFloors[floor_of_target] + " is above " + AFloors[own] + ")");
      }
    }
  }
  return found;
}

// The folders README's floor list names, in its order: the numbered lines
// "N. `folder/` ..." under its "### Floors" heading.
std::vector<std::string> ReadmeFloors(const fs::path& AReadme) {
  static const std::regex kFloorLine(R"(^\d+\. `([a-z/]+)/`)");
  std::ifstream in(AReadme);
  std::vector<std::string> floors;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      inside = line == "### Floors";
      continue;
    }
    std::smatch match;
    if (inside && std::regex_search(line, match, kFloorLine)) floors.push_back(match[1]);
  }
  return floors;
}

std::string Joined(const std::vector<std::string>& AItems) {
  std::string out;
  for (const std::string& item : AItems) out += item + "\n";
  return out;
}

// A small house of its own, written for one test and removed after it.
class FixtureHouse {
public:
  FixtureHouse() {
    std::string name = (fs::temp_directory_path() / "floors-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    top_ = name;
  }
  ~FixtureHouse() { fs::remove_all(top_); }
  void Write(const std::string& AFile, const std::string& AText) {
    fs::create_directories((top_ / AFile).parent_path());
    std::ofstream(top_ / AFile) << AText;
  }
  const fs::path& Top() const { return top_; }

private:
  fs::path top_;
};

const std::vector<std::string> kFixtureFloors = {"base", "base/window", "middle", "top"};

}  // namespace

TEST(Floors, NoSourceOfTheHouseIncludesAFloorAboveItsOwn) {
  const std::vector<std::string> floors = SplitList(PIXFETCH_FLOORS);
  ASSERT_GE(floors.size(), 5u) << PIXFETCH_FLOORS;
  const std::vector<std::string> upward = UpwardIncludes(PIXFETCH_SOURCE_DIR, floors);
  EXPECT_TRUE(upward.empty()) << Joined(upward);
}

TEST(Floors, ReadmeListsTheFloorsInTheOrderTheCheckEnforces) {
  const std::vector<std::string> floors = SplitList(PIXFETCH_FLOORS);
  EXPECT_EQ(ReadmeFloors(fs::path(PIXFETCH_SOURCE_DIR) / "README.md"), floors);
}

// The check itself, on a house made for it: each row adds one include to a
// file and says whether the check must name it.
TEST(Floors, TheCheckNamesEveryIncludeThatRunsUpAndNoOther) {
  struct Row {
    const char* File;
    const char* Include;
    bool Named;
  };
  const Row rows[] = {
      {"middle/A.cpp", "base/B.h", false},             // down
      {"middle/A.cpp", "middle/C.h", false},           // same floor
      {"middle/A.cpp", "top/T.h", true},               // up
      {"base/B.h", "middle/C.h", true},                // up from the bottom
      {"base/B.h", "base/window/W.h", true},           // up into a floor nested in the folder
      {"base/window/W.h", "base/B.h", false},          // a nested floor reads its parent below it
      {"middle/A.cpp", "elsewhere/E.h", true},         // on no floor
      {"middle/tests/A_test.cpp", "top/T.h", false},   // harnesses are not read
      {"top/fuzz/T_fuzz.cpp", "top/T.h", false},
  };
  for (const Row& row : rows) {
    FixtureHouse house;
    house.Write("base/B.h", "#pragma once\n");
    house.Write("base/window/W.h", "#pragma once\n");
    house.Write("middle/C.h", "#pragma once\n");
    house.Write("top/T.h", "#pragma once\n");
    house.Write(row.File, std::string("// a file\n#include <vector>\n#include \"") + row.Include + "\"\n");
    const std::vector<std::string> found = UpwardIncludes(house.Top(), kFixtureFloors);
    if (row.Named) {
      ASSERT_EQ(found.size(), 1u) << row.File << " -> " << row.Include << ":\n" << Joined(found);
      EXPECT_EQ(found[0].rfind(std::string(row.File) + ":3 includes " + row.Include, 0), 0u) << found[0];
    } else {
      EXPECT_TRUE(found.empty()) << row.File << " -> " << row.Include << ":\n" << Joined(found);
    }
  }
}
