// Arbitrary bytes as a settings file: parse, look up, change, write and read back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ini_file.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// What every reachable key should read as, by names without letter case.
using Expected = std::map<std::pair<std::string, std::string>, tw::IniEntry>;

void Expect(Expected& expected, const tw::IniEntry& e) {
  expected[{Lower(e.section), Lower(e.key)}] = e;
}

void SetAndExpect(tw::IniFile& ini, Expected& expected, const std::string& section,
                  const std::string& key, const std::string& value) {
  if (ini.Set(section, key, value)) {
    Expect(expected, {section, key, tw::IniFile::StoredValue(value)});
  } else {
    Check(!tw::IniFile::IsValidSectionName(section) || !tw::IniFile::IsValidKeyName(key));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tw::IniFile ini = tw::IniFile::Parse(text);
  Check(ini.Serialize() == text);

  const std::vector<tw::IniEntry> entries = ini.Entries();
  Expected expected;
  for (const tw::IniEntry& e : entries) {
    const auto got = ini.Get(e.section, e.key);
    Check(got.has_value() && *got == e.value);
    Check(ini.Get(Lower(e.section), Lower(e.key)) == got);
    Expect(expected, e);
  }

  // New values come from the input itself: its tail, and other entries' values.
  const std::string tail = text.substr(size > 24 ? size - 24 : 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const tw::IniEntry& e = entries[i];
    if (i % 3 == 0) SetAndExpect(ini, expected, e.section, e.key, tail);
    if (i % 3 == 1)
      SetAndExpect(ini, expected, e.section, e.key, entries[(i + 1) % entries.size()].value);
    if (i % 4 == 0) SetAndExpect(ini, expected, e.section, "FuzzAdded" + std::to_string(i), e.key);
  }
  SetAndExpect(ini, expected, "FuzzSection", "Key", tail);
  SetAndExpect(ini, expected, tail, tail, tail);

  const std::string written = ini.Serialize();
  const tw::IniFile again = tw::IniFile::Parse(written);
  Check(again.Serialize() == written);
  for (const auto& [names, e] : expected) {
    const auto got = again.Get(e.section, e.key);
    Check(got.has_value() && *got == e.value);
  }
  return 0;
}
