// Every #include "…" under src/ against the layer table in src/layers.txt: no
// include reaches a higher layer, and no folders include each other in a
// circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tarnwell::testing {
namespace {

namespace fs = std::filesystem;

// Folder name -> layer index, bottom first.
using LayerTable = std::map<std::string, int>;

LayerTable read_layers(const fs::path& file) {
  LayerTable table;
  std::ifstream in(file);
  std::string line;
  int layer = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto colon = line.find(':');
    std::istringstream folders(line.substr(colon == std::string::npos ? 0 : colon + 1));
    for (std::string folder; folders >> folder;) table[folder] = layer;
    ++layer;
  }
  return table;
}

struct Include {
  std::string from;   // the including folder
  std::string to;     // the included folder
  std::string where;  // "src/web/x.cpp:12 includes chat/y.h"
};

// The folder a file under `src` belongs to: its first path component, "."
// for a file directly in src/.
std::string folder_of(const fs::path& src, const fs::path& file) {
  fs::path rel = fs::relative(file, src);
  return rel.has_parent_path() ? rel.begin()->string() : ".";
}

std::vector<Include> read_includes(const fs::path& src) {
  static const std::regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) continue;
    std::string from = folder_of(src, file);
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, INCLUDE)) continue;
      std::string target = m[1];
      auto slash = target.find('/');
      // An include without a folder names a file beside the includer.
      std::string to = slash == std::string::npos ? from : target.substr(0, slash);
      out.push_back(
          {from, to, "src/" + fs::relative(file, src).string() + ":" + std::to_string(number) + " includes " + target});
    }
  }
  return out;
}

// One message per include that breaks the table, and one per circle.
std::vector<std::string> layer_violations(const fs::path& src, const LayerTable& layers) {
  std::vector<std::string> problems;
  std::map<std::string, std::map<std::string, std::string>> edges;  // from -> to -> first include
  for (const Include& inc : read_includes(src)) {
    auto from = layers.find(inc.from);
    auto to = layers.find(inc.to);
    if (from == layers.end()) {
      problems.push_back(inc.where + ": folder " + inc.from + " has no layer in layers.txt");
      continue;
    }
    if (to == layers.end()) {
      // An include of a header that is not ours (a library's) names no folder of src/.
      if (fs::is_directory(src / inc.to))
        problems.push_back(inc.where + ": folder " + inc.to + " has no layer in layers.txt");
      continue;
    }
    if (to->second > from->second)
      problems.push_back(inc.where + ": " + inc.from + " may not include " + inc.to + ", a higher layer");
    else if (inc.from != inc.to)
      edges[inc.from].emplace(inc.to, inc.where);
  }
  // Circles among the folders (only folders of one layer can still make one).
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    for (const auto& [next, where] : edges[folder]) {
      if (state[next] == 1) {
        std::string circle;
        auto start = std::find(path.begin(), path.end(), next);
        for (auto it = start; it != path.end(); ++it) circle += *it + " -> ";
        problems.push_back("circle " + circle + next + " (closed by " + where + ")");
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[folder] = 2;
  };
  for (const auto& [folder, layer] : layers)
    if (state[folder] == 0) visit(folder);
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Layers, EveryIncludeUnderSrcKeepsToTheLayerTable) {
  fs::path src = fs::path(TARNWELL_SOURCE_DIR) / "src";
  LayerTable layers = read_layers(src / "layers.txt");
  ASSERT_FALSE(layers.empty());
  for (const auto& entry : fs::directory_iterator(src))
    if (entry.is_directory()) EXPECT_TRUE(layers.contains(entry.path().filename().string())) << entry.path();
  auto problems = layer_violations(src, layers);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The check itself, on a small tree that breaks each rule once.
TEST(Layers, AnUpwardIncludeAndACircleAreNamedWithFileAndLine) {
  TempDir dir;
  fs::path src = dir.path() / "src";
  auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((src / name).parent_path());
    std::ofstream(src / name) << text;
  };
  std::ofstream(dir.path() / "layers.txt") << "# comment\nground: core\nfeatures: chat tools\ntop: app\n";
  write("core/text.h", "#pragma once\n#include <string>\n#include \"text_impl.h\"\n");
  write("core/up.cpp", "#include \"core/text.h\"\n#include \"app/root.h\"\n");
  write("chat/a.cpp", "#include \"tools/b.h\"\n#include \"core/text.h\"\n");
  write("tools/b.h", "#pragma once\n#include \"chat/a.h\"\n");
  write("app/root.h", "#pragma once\n#include \"chat/a.h\"\n#include \"tools/b.h\"\n");
  write("main.cpp", "#include \"app/root.h\"\n");

  LayerTable layers = read_layers(dir.path() / "layers.txt");
  EXPECT_EQ(layers, (LayerTable{{"core", 0}, {"chat", 1}, {"tools", 1}, {"app", 2}}));
  auto problems = layer_violations(src, layers);
  std::string all = joined(problems);
  EXPECT_NE(all.find("src/core/up.cpp:2 includes app/root.h: core may not include app, a higher layer"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("src/main.cpp:1 includes app/root.h: folder . has no layer in layers.txt"), std::string::npos)
      << all;
  EXPECT_NE(all.find("circle chat -> tools -> chat (closed by src/tools/b.h:2 includes chat/a.h)"), std::string::npos)
      << all;
  EXPECT_EQ(problems.size(), 3u) << all;
}

}  // namespace
}  // namespace tarnwell::testing
