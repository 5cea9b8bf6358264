// Reads Prometheus exposition text for the listener's tests, checking its
// form as it goes.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace tavrix::remote::test {

// Checks that `text` is well-formed exposition text: each sample line is
// `name{labels} value` with a known family declared by # TYPE before it.
// Returns the samples as "name{labels}" -> value.
inline std::map<std::string, double> ParsePrometheus(const std::string& text) {
  std::map<std::string, double> samples;
  std::set<std::string> typed;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      EXPECT_TRUE(type == "gauge" || type == "counter") << line;
      typed.insert(name);
      continue;
    }
    EXPECT_FALSE(line.empty() || line[0] == '#') << "stray line: " << line;
    const size_t space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos) << line;
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string name = key.substr(0, key.find('{'));
    EXPECT_TRUE(typed.count(name)) << "no # TYPE before " << line;
    if (key.find('{') != std::string::npos) {
      EXPECT_EQ(key.back(), '}') << line;
    }
    size_t used = 0;
    double value = 0;
    try {
      value = std::stod(line.substr(space + 1), &used);
    } catch (const std::exception&) {
      ADD_FAILURE() << "no number in " << line;
      continue;
    }
    EXPECT_EQ(used, line.size() - space - 1) << line;
    EXPECT_TRUE(samples.emplace(key, value).second) << "repeated sample " << key;
  }
  return samples;
}

}  // namespace tavrix::remote::test
