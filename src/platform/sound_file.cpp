/*
 * Opens recordings through libsndfile, splits them into separate left and right samples, and
 * writes two such channels back as one file. Both ways of opening end in Take, which makes the
 * reader the owner of the open handle until its destructor closes it. Opening and writing put
 * their failure text in the caller's error string; reading only returns -1.
 */
#include "platform/sound_file.h"

#include <sndfile.h>

#include <algorithm>

namespace tw {

SoundFileReader::~SoundFileReader() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

std::unique_ptr<SoundFileReader> SoundFileReader::Take(void* file, int sampleRate, int channels) {
  SNDFILE* f = static_cast<SNDFILE*>(file);
  // Float and double files hold -1..1: scale them to the 16-bit range.
  sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  std::unique_ptr<SoundFileReader> r(new SoundFileReader());
  r->file_ = f;
  r->sampleRate_ = sampleRate;
  r->channels_ = channels;
  return r;
}

std::unique_ptr<SoundFileReader> SoundFileReader::Open(const std::string& path,
                                                       std::string& error, bool* unrecognised) {
  // sf_open wants the format field zero when the file describes itself.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (unrecognised) *unrecognised = f == nullptr && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
  if (f == nullptr) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(f);
    error = "cannot read " + path + ": no audio";
    return nullptr;
  }
  return Take(f, info.samplerate, info.channels);
}

std::unique_ptr<SoundFileReader> SoundFileReader::OpenRaw(const std::string& path, int sampleRate,
                                                          std::string& error) {
  // Raw data has no header, so sf_open must be told rate, channels and format beforehand.
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  return Take(f, sampleRate, 2);
}

long SoundFileReader::Read(std::int16_t* left, std::int16_t* right, long frames) {
  interleaved_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
  const sf_count_t got = sf_readf_short(static_cast<SNDFILE*>(file_), interleaved_.data(), frames);
  if (got < 0) return -1;
  // Zero frames can mean the end or a failure; the handle's error state tells them apart.
  if (got == 0 && sf_error(static_cast<SNDFILE*>(file_)) != SF_ERR_NO_ERROR) return -1;
  for (sf_count_t i = 0; i < got; ++i) {
    // Frames lie channels_ samples apart: with 6 channels, frame 2 starts at sample 12, and its
    // samples past the second are skipped.
    const std::int16_t* frame = interleaved_.data() + i * channels_;
    left[i] = frame[0];
    right[i] = channels_ > 1 ? frame[1] : frame[0];
  }
  return static_cast<long>(got);
}

bool WriteStereoWav(const std::string& path, int sampleRate, const std::vector<std::int16_t>& left,
                    const std::vector<std::int16_t>& right, std::string& error) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  const std::size_t n = std::max(left.size(), right.size());
  // The shorter channel is padded with silence: 3 left and 5 right samples make 5 frames, 10
  // values.
  std::vector<std::int16_t> frames(2 * n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < left.size()) frames[2 * i] = left[i];
    if (i < right.size()) frames[2 * i + 1] = right[i];
  }
  const sf_count_t put = sf_writef_short(f, frames.data(), static_cast<sf_count_t>(n));
  const bool ok = put == static_cast<sf_count_t>(n);
  if (!ok) error = "cannot write " + path + ": " + sf_strerror(f);
  // sf_close runs whatever the write gave; its failure sets the message only when the write left
  // none.
  if (sf_close(f) != 0 && ok) {
    error = "cannot write " + path;
    return false;
  }
  return ok;
}

}  // namespace tw
