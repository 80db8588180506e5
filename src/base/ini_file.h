// An INI document that behaves like a private-profile file: section and key
// names match without regard to letter case, values are trimmed, and writing a
// value keeps every other line (comments, unknown keys and sections, order,
// line endings, a leading UTF-8 byte order mark) exactly as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// One key as a lookup sees it.
struct IniEntry {
  std::string section;
  std::string key;
  std::string value;
};

class IniFile {
 public:
  IniFile() = default;
  // Any text is accepted; lines that are neither a section header nor a
  // key=value line are kept but mean nothing.
  static IniFile Parse(std::string_view text);

  // Trimmed value of the first `key` in the first section named `section`;
  // a value enclosed in matching single or double quotes loses the quotes.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Changes the value of an existing key in place, or appends the key at the
  // end of its section, or appends a new section at the end of the document.
  // Line breaks in `value` become spaces; a value that would not read back as
  // given (surrounding blanks or quotes) is written in double quotes. Returns
  // false, changing nothing, for a section or key name that cannot be written
  // (empty, surrounding blanks, line breaks, "=" in a key, "]" in a section,
  // a key starting with "[", ";" or "#").
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  // Every key that Get can reach, in document order.
  std::vector<IniEntry> Entries() const;

  std::string Serialize() const;

  static bool IsValidSectionName(std::string_view name);
  static bool IsValidKeyName(std::string_view key);
  // What Get returns for a value that was Set (line breaks become spaces).
  static std::string StoredValue(std::string_view value);

 private:
  enum class LineKind { Other, Section, Key };
  struct Line {
    std::string text;  // without its line ending
    std::string eol;   // "\n", "\r\n"; the last line may end in "\r" or nothing
    LineKind kind = LineKind::Other;
    std::string name;  // trimmed section name or key
  };

  static Line Classify(std::string text, std::string eol);
  // Index of the first header named `section`, or npos.
  std::size_t FindSection(std::string_view section) const;
  // Index one past the last line of the section starting at `header`.
  std::size_t SectionEnd(std::size_t header) const;
  std::size_t FindKey(std::size_t header, std::string_view key) const;
  // Text of line `i` without the byte order mark that may open the document.
  std::string_view Content(std::size_t i) const;
  void InsertLine(std::size_t at, std::string text);
  const std::string& NewLineEnding() const;

  std::vector<Line> lines_;
  std::string eol_ = "\n";  // ending of new lines: the document's first one
};

}  // namespace tw
