/*
 * Builds a Markdown text from two tables: SettingKeys() supplies the rows of settings, kModemTypes
 * the closing list of modem types. Rows follow the order of the keys, and a heading is written
 * whenever the section name changes, so the keys of a section must stand together or its heading
 * repeats. Keys that exist per channel are folded: [AX25_B] is left out, and a [Modem] key ending
 * in 2 joins the row of its partner ending in 1.
 */
#include "base/settings_reference.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/modem_type.h"
#include "base/settings.h"

namespace tw {

namespace {

constexpr const char* kIntroduction =
    "# Settings reference\n"
    "\n"
    "Every key Tonewright writes to its settings file (`tw-velta-9k6.ini`; where it lives: "
    "README, The settings file). Keys the program does not know, and comments, are kept as "
    "they are; a missing key or a value that cannot be read gives the default; a value out of "
    "range is corrected at load as the Range column says. Booleans are 0 or 1, real numbers "
    "use \".\".\n"
    "\n"
    "\"Set in\" names where the user sets a key: the \"Devices\" and \"Modems\" dialogs of the "
    "\"Settings\" menu with the control's label, the main window, or its \"View\" menu. "
    "Per-channel keys of `[Modem]` end in 1 for channel A and 2 for channel B; `[AX25_A]` and "
    "`[AX25_B]` hold the same keys for channel A and B.\n"
    "\n"
    "This file is written by `tonewright settings-reference` from the program's own table of "
    "keys; a test fails when it differs from what the program writes. Change the table "
    "(src/base/settings.cpp), then run `build/tonewright settings-reference > doc/settings.md`.\n";

// A bare pipe would end the table cell early, so "a|b" is written as "a\|b".
std::string Cell(std::string_view text) {
  std::string cell;
  for (const char c : text) {
    if (c == '|') cell += "\\|";
    else cell += c;
  }
  return cell;
}

// An empty place leaves the cell empty, and a place without a label stands alone without quotes.
std::string SetIn(const SettingDoc& doc) {
  const std::string place = doc.place;
  const std::string label = doc.label;
  if (place.empty()) return "";
  if (label.empty()) return place;
  if (place == "window") return "window: \"" + label + "\"";
  return place + ": \"" + label + "\"";
}

// Lists number and name pairs from kModemTypes, so a type added there shows up here too.
std::string ModemTypeRange() {
  std::string range;
  for (int type = 0; type < kModemTypeCount; ++type)
    range += (range.empty() ? "" : ", ") + std::to_string(type) + " \"" + kModemTypes[type].name + "\"";
  return range + "; others load as 0";
}

// A channel-2 key of [Modem] whose channel-1 key came before it shares its row.
bool SecondChannelOf(const SettingKey& key, const std::vector<SettingKey>& keys, std::string& stem) {
  if (key.section != "Modem" || key.key.empty() || key.key.back() != '2') return false;
  // "ModemType2" gives the stem "ModemType", and the loop looks for "ModemType1". A key ending in
  // 2 without such a partner is no second channel and keeps a row of its own.
  stem = key.key.substr(0, key.key.size() - 1);
  for (const SettingKey& other : keys)
    if (other.section == "Modem" && other.key == stem + "1") return true;
  return false;
}

// keyText goes out as it is because it already carries its Markdown backquotes; the other columns
// pass through Cell. An empty default is spelled out so that it does not look like a forgotten
// cell.
void AppendRow(std::string& out, const std::string& keyText, const SettingKey& key, bool modemType) {
  const SettingDoc& d = key.doc;
  const std::string range = modemType ? ModemTypeRange() : std::string(d.range);
  out += "| " + keyText + " | " + Cell(key.defaultText.empty() ? "(empty)" : key.defaultText) +
         " | " + Cell(d.unit) + " | " + Cell(range) + " | " + Cell(SetIn(d)) + " | " +
         Cell(d.meaning) + " |\n";
}

std::string SectionTitle(const std::string& section) {
  if (section == "AX25_A") return "## `[AX25_A]` (channel A) and `[AX25_B]` (channel B)";
  return "## `[" + section + "]`";
}

// %g drops trailing zeros: 1200.0 prints as "1200", where std::to_string would give "1200.000000".
// It keeps six significant digits, so 1000000 would become "1e+06".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void AppendModemTypes(std::string& out) {
  out += "\n## Modem types (`ModemType1`, `ModemType2`)\n\n"
         "The \"Mode\" list of the \"Modems\" dialog, and `--modem NAME` of `gen` and `decode`. "
         "A channel that changes its type starts at the type's receive frequency; with "
         "`Default` 1 its filter values are the type's preset:\n\n"
         "| `ModemType` | \"Mode\" | bit/s | `RXFreq` starts at (Hz) | `BPF` | `TXBPF` | `LPF` | "
         "`BPFTap` | `LPFTap` |\n"
         "|---|---|---|---|---|---|---|---|---|\n";
  // The values must stay in the order of the header row above, which is separate fixed text.
  for (int type = 0; type < kModemTypeCount; ++type) {
    const ModemTypeInfo& m = kModemTypes[type];
    out += "| " + std::to_string(type) + " | " + m.name + " | " + Number(m.bitRate) + " | " +
           Number(m.defaultFreq) + " | " + std::to_string(m.filters.BPF) + " | " +
           std::to_string(m.filters.TXBPF) + " | " + std::to_string(m.filters.LPF) + " | " +
           std::to_string(m.filters.BPFTap) + " | " + std::to_string(m.filters.LPFTap) + " |\n";
  }
}

}  // namespace

std::string SettingsReferenceText() {
  const std::vector<SettingKey> keys = SettingKeys();
  std::string out = kIntroduction;
  std::string section;
  for (const SettingKey& key : keys) {
    if (key.section == "AX25_B") continue;  // the same keys as AX25_A
    std::string stem;
    // Skipped here because the row of the first channel names both keys; stem is not needed
    // afterwards.
    if (SecondChannelOf(key, keys, stem)) continue;
    if (key.section != section) {
      section = key.section;
      out += "\n" + SectionTitle(section) + "\n\n| Key | Default | Unit | Range | Set in | Meaning |\n"
             "|---|---|---|---|---|---|\n";
    }
    std::string keyText = "`" + key.key + "`";
    const bool perChannel = key.section == "Modem" && !key.key.empty() && key.key.back() == '1';
    // The second name is added only if the table has that key, so a key that merely ends in 1
    // stays alone. With a partner the cell reads "`ModemType1`, `ModemType2`".
    if (perChannel) {
      const std::string second = key.key.substr(0, key.key.size() - 1) + "2";
      for (const SettingKey& other : keys)
        if (other.section == "Modem" && other.key == second) keyText += ", `" + second + "`";
    }
    // This row takes its range from kModemTypes instead of the range text in its doc entry.
    const bool modemType = key.key == "ModemType1";
    AppendRow(out, keyText, key, modemType);
  }
  AppendModemTypes(out);
  return out;
}

}  // namespace tw
