/*
 * Moves the modem settings between Settings and a ModemForm, in which numbers are text as typed.
 * FillModemForm makes the form, and the two Refresh functions recompute the fields that depend on
 * the chosen type and check boxes. ApplyModemForm parses every edit before it stores anything,
 * then corrects the settings, applies them to both channels and saves them. DesignedFilter picks a
 * coefficient set for plotting. Channels count from 1.
 */
#include "ui/logic/AX25_modem_set_logic.h"

#include <cmath>
#include <optional>

#include "station/startup.h"
#include "station/station.h"
#include "ui/logic/AX25_set_logic.h"

namespace tw {
namespace {

// In the order of ModemChannelForm::filter, which StoredFilters and the preset values in
// RefreshFilterFields have to follow too.
constexpr std::array<const char*, kModemFilterEdits> kFilterWarnings{
    "Check BPF value, must be integer number!", "Check TXBPF value, must be integer number!",
    "Check LPF value, must be integer number!", "Check BPF Taps value, must be integer number!",
    "Check LPF Taps value, must be integer number!"};

// The stored filter values of a channel, in the order of the edits.
std::array<std::uint16_t, kModemFilterEdits> StoredFilters(const Settings& s, int ch) {
  return {s.BPF[ch], s.TXBPF[ch], s.LPF[ch], s.BPFTap[ch], s.LPFTap[ch]};
}

// `text` points into the form being checked, so trimming through it changes the form itself, and
// the form must outlive the list.
struct CheckedEdit {
  std::string* text;
  const char* warning;
  std::int32_t value = 0;
};

// The 22 edits in the order they are checked.
std::array<CheckedEdit, 22> EditsInCheckOrder(ModemForm& f) {
  ModemChannelForm& a = f.ch[1];
  ModemChannelForm& b = f.ch[2];
  // ApplyModemForm picks the values out by position, so the order here and its index arithmetic
  // must change together. The first bad edit in this order is the one warned about.
  std::array<CheckedEdit, 22> e{{
      {&a.txDelay, "Check TXDelay value, must be integer number!"},
      {&a.txTail, "Check TXTail Taps value, must be integer number!"},
      {&b.txDelay, "Check TXDelay Taps value, must be integer number!"},
      {&b.txTail, "Check TXTail Taps value, must be integer number!"},
      {&a.addRx, "Check Additional receivers value, must be integer number!"},
      {&a.addRxShift, "Check Additional receivers shift value, must be integer number!"},
      {&b.addRx, "Check Additional receivers value, must be integer number!"},
      {&b.addRxShift, "Check Additional receivers shift value, must be integer number!"},
  }};
  // Entries 8 to 12 are the first channel's filter edits and 13 to 17 the second's; k = 2, the LPF
  // width, lands in 10 and 15.
  for (int k = 0; k < kModemFilterEdits; ++k) {
    e[8 + k] = {&a.filter[k], kFilterWarnings[k]};
    e[13 + k] = {&b.filter[k], kFilterWarnings[k]};
  }
  e[18] = {&a.window128, "Check Window 2.2 value, must be integer number!"};
  e[19] = {&a.paclen, "Check PACLEN value, must be integer number!"};
  e[20] = {&b.window128, "Check Window 2.2 value, must be integer number!"};
  e[21] = {&b.paclen, "Check PACLEN value, must be integer number!"};
  return e;
}

// What was typed into one channel's edits, as numbers.
struct ChannelNumbers {
  std::int32_t txDelay, txTail, addRx, addRxShift;
  std::array<std::int32_t, kModemFilterEdits> filter;
  std::int32_t window128, paclen;
};

void StoreChannel(Settings& s, int ch, const ModemChannelForm& f, const ChannelNumbers& n) {
  // Each number goes into its setting's width, keeping the low bits.
  if (!f.defaultSettings) {
    // With default settings on, the edits may be showing the preset's numbers; skipping them keeps
    // the channel's own values for when the box is cleared again.
    s.BPF[ch] = static_cast<std::uint16_t>(n.filter[kBpfWidth]);
    s.TXBPF[ch] = static_cast<std::uint16_t>(n.filter[kTxBpfWidth]);
    s.LPF[ch] = static_cast<std::uint16_t>(n.filter[kLpfWidth]);
    s.BPFTap[ch] = static_cast<std::uint16_t>(n.filter[kBpfTaps]);
    s.LPFTap[ch] = static_cast<std::uint16_t>(n.filter[kLpfTaps]);
  }
  // Eight bits wide: 300 would be stored as 300 - 256 = 44.
  s.NRRcvrPairs[ch] = static_cast<std::uint8_t>(n.addRx);
  s.RcvrShift[ch] = static_cast<std::uint16_t>(n.addRxShift);
  s.TxDelay[ch] = static_cast<std::uint16_t>(n.txDelay);
  s.TxTail[ch] = static_cast<std::uint16_t>(n.txTail);
  // A channel changing its type starts at the new type's frequency.
  if (const ModemTypeInfo* type = ModemTypeOf(f.modemType); type && f.modemType != s.ModemType[ch])
    s.RXFreq[ch] = type->defaultFreq;
  // Stored only after the comparison above, which needs the old type to notice a change.
  s.ModemType[ch] = f.modemType;
  s.PreEmphasisDB[ch] = static_cast<std::uint8_t>(f.preEmphasis);
  s.Default[ch] = f.defaultSettings;
  s.PreEmphasisAll[ch] = f.preEmphasisAll;
  s.KISSOptimization[ch] = f.kissOptimization;
  s.BitRecovery[ch] = static_cast<std::uint8_t>(f.bitRecovery);
  // A choice outside the list leaves the stored value as it is; the same goes for IL2P below.
  if (f.fx25Check >= 0 && f.fx25Check < static_cast<int>(kFx25CheckValues.size()))
    s.FX25Check[ch] = kFx25CheckValues[static_cast<std::size_t>(f.fx25Check)];
  if (f.il2p >= 0 && f.il2p < static_cast<int>(kIl2pNames.size()))
    s.IL2P[ch] = static_cast<std::uint8_t>(f.il2p);
  // The form's box means the opposite of the setting; FillModemForm inverts it in the same way.
  s.NonAX25Frm[ch] = !f.nonAx25Filter;
  s.MaxVersion[ch] = f.ax25Version == 0 ? "2.0" : "2.2";
  s.SREJ[ch] = f.srej;
  // Out of range gives the default, as when the file is loaded.
  s.Maxframe128[ch] =
      static_cast<std::uint8_t>(n.window128 >= 1 && n.window128 <= 127 ? n.window128 : 32);
  s.Paclen[ch] = static_cast<std::uint16_t>(n.paclen >= 1 && n.paclen <= 2048 ? n.paclen : 256);
}

// Reads the type back from the settings, so it must run after StoreChannel and
// CorrectModemSettings. The preset goes in first, so that the derived values and the filter design
// start from the settings it leaves.
void ApplyChannel(Station& st, int ch) {
  Settings& s = st.settings;
  ApplyModemPreset(st.settings, ch, s.ModemType[ch]);
  DeriveChannelAndDesignFilters(st, ch);
}

}  // namespace

// The list entry for a modem type. A type not in the list gives entry 0, so reading that entry
// back yields the first type and not the unknown one.
int ModemTypeEntry(std::int32_t type) {
  for (std::size_t i = 0; i < kModemTypeOfEntry.size(); ++i)
    if (kModemTypeOfEntry[i] == type) return static_cast<int>(i);
  return 0;
}

std::int32_t ModemTypeOfEntry(int entry) {
  if (entry < 0 || entry >= static_cast<int>(kModemTypeOfEntry.size())) return kModemTypeOfEntry[0];
  return kModemTypeOfEntry[static_cast<std::size_t>(entry)];
}

ModemForm FillModemForm(const Settings& s) {
  ModemForm form;
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    ModemChannelForm& f = form.ch[ch];
    f.txDelay = std::to_string(s.TxDelay[ch]);
    f.txTail = std::to_string(s.TxTail[ch]);
    f.modemType = s.ModemType[ch];
    f.bitRecovery = s.BitRecovery[ch];
    // Without a match the form keeps its default choice.
    for (std::size_t i = 0; i < kFx25CheckValues.size(); ++i)
      if (kFx25CheckValues[i] == s.FX25Check[ch]) f.fx25Check = static_cast<int>(i);
    f.il2p = s.IL2P[ch] < kIl2pNames.size() ? s.IL2P[ch] : 0;
    f.preEmphasis = s.PreEmphasisDB[ch];
    f.defaultSettings = s.Default[ch];
    f.preEmphasisAll = s.PreEmphasisAll[ch];
    // Whatever is not "2.0" shows as entry 1, which StoreChannel writes back as "2.2".
    f.ax25Version = s.MaxVersion[ch] == "2.0" ? 0 : 1;
    f.window128 = std::to_string(s.Maxframe128[ch]);
    f.srej = s.SREJ[ch];
    f.paclen = std::to_string(s.Paclen[ch]);
    f.kissOptimization = s.KISSOptimization[ch];
    f.nonAx25Filter = !s.NonAX25Frm[ch];
  }
  // These read the type and check boxes from the form, so they come after the loop that fills
  // them.
  RefreshFilterFields(form, s);
  RefreshEmphasisFields(form);
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    form.ch[ch].addRx = std::to_string(s.NRRcvrPairs[ch]);
    form.ch[ch].addRxShift = std::to_string(s.RcvrShift[ch]);
  }
  return form;
}

// Goes by the type and default box in the form, not the stored ones, so it can show the effect of
// a choice not yet applied. Text typed into the filter edits is overwritten.
void RefreshFilterFields(ModemForm& form, const Settings& s) {
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    ModemChannelForm& f = form.ch[ch];
    const auto preset = FilterPresetOf(f.modemType);
    std::array<std::uint16_t, kModemFilterEdits> shown = StoredFilters(s, ch);
    // A type without a preset falls back to the stored values, though the edits are still disabled
    // while the default box is ticked.
    if (f.defaultSettings && preset)
      shown = {preset->BPF, preset->TXBPF, preset->LPF, preset->BPFTap, preset->LPFTap};
    for (int k = 0; k < kModemFilterEdits; ++k) f.filter[k] = std::to_string(shown[k]);
    f.filterEnabled = !f.defaultSettings;
  }
}

namespace {

// An unknown type counts as using emphasis, which leaves its controls available;
// TypeShiftsReceivers treats it likewise.
bool TypeUsesEmphasis(std::int32_t type) {
  const ModemTypeInfo* info = ModemTypeOf(type);
  return !info || info->emphasis;
}

bool TypeShiftsReceivers(std::int32_t type) {
  const ModemTypeInfo* info = ModemTypeOf(type);
  return !info || info->shiftedReceivers;
}

}  // namespace

void RefreshEmphasisFields(ModemForm& form) {
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    ModemChannelForm& f = form.ch[ch];
    const bool emphasis = TypeUsesEmphasis(f.modemType);
    f.preEmphasisAllEnabled = emphasis;
    // The single emphasis choice is also disabled while the box for all of them is ticked.
    f.preEmphasisEnabled = emphasis && !f.preEmphasisAll;
    f.addRxShiftEnabled = TypeShiftsReceivers(f.modemType);
  }
}

// Returns false, with the settings untouched, at the first edit that is not a whole number. The
// trimming stays in the form either way.
bool ApplyModemForm(Station& st, ModemForm& form) {
  auto edits = EditsInCheckOrder(form);
  for (CheckedEdit& e : edits) *e.text = TrimBlanks(*e.text);
  for (CheckedEdit& e : edits) {
    const auto value = ParseWholeNumber(*e.text);
    if (!value) {
      if (st.platform.ui) st.platform.ui->ShowMessage(MessageKind::Warning, e.warning);
      return false;
    }
    e.value = *value;
  }
  PerChannel<ChannelNumbers> n{};
  // For the second channel, i = 1 reads the delay and tail from 2 and 3, the receivers from 6 and
  // 7, the filters from 13 on, and the window and paclen from 20 and 21.
  for (int i = 0; i < 2; ++i) {
    ChannelNumbers& c = n[1 + i];
    c.txDelay = edits[2 * i].value;
    c.txTail = edits[2 * i + 1].value;
    c.addRx = edits[4 + 2 * i].value;
    c.addRxShift = edits[5 + 2 * i].value;
    for (int k = 0; k < kModemFilterEdits; ++k) c.filter[k] = edits[8 + 5 * i + k].value;
    c.window128 = edits[18 + 2 * i].value;
    c.paclen = edits[19 + 2 * i].value;
  }

  Settings& s = st.settings;
  // Each step finishes for both channels before the next begins, so correcting and applying see
  // the new settings of both.
  for (int ch = 1; ch <= kRadioChannels; ++ch) StoreChannel(s, ch, form.ch[ch], n[ch]);
  for (int ch = 1; ch <= kRadioChannels; ++ch) CorrectModemSettings(s, ch);
  for (int ch = 1; ch <= kRadioChannels; ++ch) ApplyChannel(st, ch);
  WarnOfRatesTooLowForTheModems(st);
  if (st.platform.ui) {
    for (int ch = 1; ch <= kRadioChannels; ++ch) st.platform.ui->ShowRxFreq(ch, std::nearbyint(s.RXFreq[ch]));
  }
  // A failed save is reported but still counts as applied, because the new settings are already in
  // use by then.
  if (auto error = SaveSettings(st); error && st.platform.ui)
    st.platform.ui->ShowMessage(MessageKind::Error, *error);
  return true;
}

// The result points into the station's filter bank instead of holding a copy, so it should be used
// before the filters are designed again. The receive band-pass is taken from the first set of the
// channel, and an unknown `filter` gives an empty result.
FilterToShow DesignedFilter(const Station& st, int channel, ModemFilter filter) {
  const FilterBank& b = st.filters;
  const auto ch = static_cast<std::size_t>(channel);
  switch (filter) {
    case ModemFilter::RxBandPass:
      return {b.RxBandPassCoef[ch][0].data(), b.RxBandPassTaps[ch], st.settings.EffectiveRxRate};
    case ModemFilter::TxBandPass:
      return {b.TxBandPassCoef[ch].data(), kTxBandPassTaps, st.settings.EffectiveTxRate};
    case ModemFilter::RxLowPass:
      return {b.RxLowPassCoef[ch].data(), b.RxLowPassTaps[ch], st.settings.EffectiveRxRate};
  }
  return {};
}

}  // namespace tw
