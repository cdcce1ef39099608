#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tone {

// The rate every streaming device plays its tones at: what sound servers and most
// devices run at natively, so that nothing is resampled on the way.
constexpr unsigned kSampleRate = 48000;

// A sine tone at half of full scale, as a table of 16-bit samples made once for each
// tone. It holds the fewest samples that make a whole number of periods (the block:
// 1000 samples, 9 periods, of 432 Hz at 48 kHz), so the wave repeats exactly after
// them, followed by a longest run more. A device reads it in runs of any length up to
// the longest, each going on with the wave where the last one ended, in one stretch of
// memory; or it loops whole blocks, which join without a seam.
class ToneTable {
 public:
  explicit ToneTable(unsigned sample_rate) : rate_(sample_rate) {}

  // Sounds `hz` from the start of the wave, a zero crossing, so a tone starts without a
  // click; for runs of up to `longest` samples. The samples are made again only for a
  // new tone or a new longest run.
  void set(unsigned hz, std::size_t longest);
  // Drops the table: nothing sounds.
  void clear();

  // The next `n` samples, at most the longest run; `advance` moves past those used.
  [[nodiscard]] std::span<const std::int16_t> ahead(std::size_t n) const;
  void advance(std::size_t used);

  // The whole blocks nearest `wanted` samples long, at least one, from the start of
  // the wave: a buffer that a device plays over and over. `wanted` is at most the
  // longest run.
  [[nodiscard]] std::span<const std::int16_t> loop(std::size_t wanted) const;

 private:
  unsigned rate_;
  unsigned hz_ = 0;
  std::vector<std::int16_t> wave_;
  std::size_t block_ = 0;  // samples in the whole periods
  std::size_t at_ = 0;     // where the next run begins, below `block_`
};

}  // namespace tone
