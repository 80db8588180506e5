#include "base/ini_file.h"

#include <algorithm>

namespace tw {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::size_t npos = std::string::npos;
// Editors on other systems may start a file with a UTF-8 byte order mark.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == npos) return {};
  const std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NamesMatch(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

bool IsQuoted(std::string_view v) {
  return v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back();
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != npos;
}

// The text after "=" of a key line as a lookup returns it.
std::string ValueOf(std::string_view lineText) {
  std::string_view v = Trim(lineText.substr(lineText.find('=') + 1));
  if (IsQuoted(v)) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The text to write after "=" so that ValueOf gives `stored` back.
std::string EncodeValue(const std::string& stored) {
  if (Trim(stored).size() != stored.size() || IsQuoted(stored)) return '"' + stored + '"';
  return stored;
}

}  // namespace

IniFile::Line IniFile::Classify(std::string text, std::string eol) {
  Line line{std::move(text), std::move(eol), LineKind::Other, {}};
  const std::string_view t = Trim(line.text);
  if (t.empty() || t.front() == ';' || t.front() == '#') return line;
  if (t.front() == '[') {
    const std::size_t close = t.find(']');
    if (close != npos) {
      line.kind = LineKind::Section;
      line.name = std::string(Trim(t.substr(1, close - 1)));
    }
    return line;
  }
  const std::size_t eq = t.find('=');
  if (eq == npos) return line;
  const std::string_view key = Trim(t.substr(0, eq));
  if (key.empty()) return line;
  line.kind = LineKind::Key;
  line.name = std::string(key);
  return line;
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  std::size_t pos = 0;
  // Lines end in LF, CR LF or a CR alone (as old Mac editors write them).
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == npos) {
      ini.lines_.push_back(Classify(std::string(text.substr(pos)), ""));
      break;
    }
    std::string eol = "\n";
    if (text[end] == '\r') eol = end + 1 < text.size() && text[end + 1] == '\n' ? "\r\n" : "\r";
    ini.lines_.push_back(Classify(std::string(text.substr(pos, end - pos)), eol));
    pos = end + eol.size();
  }
  // The mark stays in the text but is no part of the first line's name, so a
  // section header on that line still counts.
  if (!ini.lines_.empty() && ini.lines_.front().text.starts_with(kUtf8Bom)) {
    Line& first = ini.lines_.front();
    const Line bare = Classify(first.text.substr(kUtf8Bom.size()), first.eol);
    first.kind = bare.kind;
    first.name = bare.name;
  }
  // New lines end as the first line does.
  if (!ini.lines_.empty() && !ini.lines_.front().eol.empty()) ini.eol_ = ini.lines_.front().eol;
  return ini;
}

std::size_t IniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == LineKind::Section && NamesMatch(lines_[i].name, section)) return i;
  }
  return npos;
}

std::size_t IniFile::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != LineKind::Section) ++i;
  return i;
}

std::size_t IniFile::FindKey(std::size_t header, std::string_view key) const {
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key && NamesMatch(lines_[i].name, key)) return i;
  }
  return npos;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const std::size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  const std::size_t k = FindKey(header, key);
  if (k == npos) return std::nullopt;
  return ValueOf(lines_[k].text);
}

bool IniFile::IsValidSectionName(std::string_view name) {
  return !name.empty() && Trim(name).size() == name.size() && !HasLineBreak(name) &&
         name.find(']') == npos;
}

bool IniFile::IsValidKeyName(std::string_view key) {
  return !key.empty() && Trim(key).size() == key.size() && !HasLineBreak(key) &&
         key.find('=') == npos && key.front() != '[' && key.front() != ';' && key.front() != '#';
}

std::string IniFile::StoredValue(std::string_view value) {
  std::string v(value);
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  return v;
}

std::string_view IniFile::Content(std::size_t i) const {
  std::string_view text = lines_[i].text;
  if (i == 0 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

const std::string& IniFile::NewLineEnding() const {
  return eol_;
}

void IniFile::InsertLine(std::size_t at, std::string text) {
  // The line before a new last line needs an ending of its own.
  if (at == lines_.size() && at > 0) {
    std::string& eol = lines_[at - 1].eol;
    if (eol.empty()) eol = NewLineEnding();
    // A last lone CR in a file of other line ends had lost its LF.
    if (eol == "\r" && NewLineEnding() != "\r") eol = "\r\n";
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                Classify(std::move(text), NewLineEnding()));
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!IsValidSectionName(section) || !IsValidKeyName(key)) return false;
  const std::string encoded = EncodeValue(StoredValue(value));
  const std::size_t header = FindSection(section);
  if (header == npos) {
    if (!lines_.empty() && !Trim(Content(lines_.size() - 1)).empty()) {
      InsertLine(lines_.size(), "");
    }
    InsertLine(lines_.size(), "[" + std::string(section) + "]");
    InsertLine(lines_.size(), std::string(key) + "=" + encoded);
    return true;
  }
  const std::size_t k = FindKey(header, key);
  if (k != npos) {
    Line& line = lines_[k];
    line.text = line.text.substr(0, line.text.find('=') + 1) + encoded;
    return true;
  }
  // After the section's last key, so blank lines and comments that lead into
  // the next section stay with it.
  std::size_t at = header + 1;
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key) at = i + 1;
  }
  InsertLine(at, std::string(key) + "=" + encoded);
  return true;
}

std::vector<IniEntry> IniFile::Entries() const {
  std::vector<IniEntry> entries;
  for (std::size_t h = 0; h < lines_.size(); ++h) {
    if (lines_[h].kind != LineKind::Section || FindSection(lines_[h].name) != h) continue;
    const std::size_t end = SectionEnd(h);
    for (std::size_t i = h + 1; i < end; ++i) {
      if (lines_[i].kind == LineKind::Key && FindKey(h, lines_[i].name) == i) {
        entries.push_back({lines_[h].name, lines_[i].name, ValueOf(lines_[i].text)});
      }
    }
  }
  return entries;
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += line.eol;
  }
  return out;
}

}  // namespace tw
