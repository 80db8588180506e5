// What the tests read back: a file's whole text, and how often a text holds
// another (a line a program printed, a frame in a log).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tw::test {

// The file byte for byte; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// How many times `what` stands in `text`, overlapping ones each.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace tw::test
