// Recordings on disk through libsndfile: reading any format it knows as
// 16-bit PCM values, and writing 16-bit stereo WAV.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw {

// Reads a recording block by block. Samples come as 16-bit PCM values
// whatever the file's format (float files are scaled to the 16-bit range).
class SoundFileReader {
 public:
  ~SoundFileReader();
  // Null with `error` set when the file cannot be opened as audio;
  // `unrecognised` then says whether it was there but of no format known.
  static std::unique_ptr<SoundFileReader> Open(const std::string& path, std::string& error,
                                               bool* unrecognised = nullptr);
  // Headerless signed 16-bit little-endian stereo at `sampleRate`, the raw
  // form the stream sound card writes.
  static std::unique_ptr<SoundFileReader> OpenRaw(const std::string& path, int sampleRate,
                                                  std::string& error);
  int SampleRate() const { return sampleRate_; }
  int Channels() const { return channels_; }
  // Reads up to `frames` frames; left (the first channel) and right (the
  // second, or the first again for mono files) get the samples. Returns the
  // frames read, 0 at the end, -1 on a read error.
  long Read(std::int16_t* left, std::int16_t* right, long frames);

 private:
  SoundFileReader() = default;
  static std::unique_ptr<SoundFileReader> Take(void* file, int sampleRate, int channels);
  void* file_ = nullptr;
  int sampleRate_ = 0;
  int channels_ = 0;
  std::vector<std::int16_t> interleaved_;
};

// Writes a 16-bit stereo WAV file; false with `error` set on failure.
bool WriteStereoWav(const std::string& path, int sampleRate, const std::vector<std::int16_t>& left,
                    const std::vector<std::int16_t>& right, std::string& error);

}  // namespace tw
