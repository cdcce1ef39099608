#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tone {

// The rate every streaming device plays its tones at: what sound servers and most
// devices run at natively, so that nothing is resampled on the way.
constexpr unsigned kSampleRate = 48000;

// A sine tone as 16-bit samples at half of full scale. The phase carries over from
// one fill to the next, and across a change of frequency, so a tone made of many
// small buffers has no click at their joins.
class Oscillator {
 public:
  explicit Oscillator(unsigned sample_rate);

  // Takes effect from the next sample; 0 holds the wave where it is.
  void set_frequency(unsigned hz);
  // Writes the next `out.size()` samples.
  void fill(std::span<std::int16_t> out);

 private:
  double sample_rate_;
  double step_ = 0.0;   // cycles per sample
  double phase_ = 0.0;  // cycles, in [0, 1)
};

// The samples of a buffer that holds a whole number of periods of `hz`, about
// `wanted_ms` long, for a device that plays one buffer over and over. Among the
// period counts within a quarter of the wanted length it takes the one whose length
// in samples is nearest a whole number, so the loop's join is as clean as it can be.
// 0 when `hz` or `sample_rate` is 0.
std::size_t whole_period_samples(unsigned hz, unsigned sample_rate, unsigned wanted_ms);

}  // namespace tone
