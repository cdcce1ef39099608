#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tone {

// A tone as a table of samples, read in runs of any length up to the longest asked
// for, each run going on with the wave where the last one ended. The table holds whole
// periods of the tone followed by a longest run more, so that a run from any point of
// the first periods reads one stretch of memory and continues the wave without a seam.
class ToneTable {
 public:
  explicit ToneTable(unsigned sample_rate) : rate_(sample_rate) {}

  // The table for `hz`, for runs of up to `longest` samples, read from a zero crossing.
  void set(unsigned hz, std::size_t longest);
  // Back to the start of the wave, a zero crossing, so a tone starts without a click.
  void restart() { at_ = 0; }
  // Drops the table: nothing sounds.
  void clear();

  // The next `n` samples, at most the longest run; `advance` moves past those used.
  [[nodiscard]] std::span<const std::int16_t> ahead(std::size_t n) const;
  void advance(std::size_t used);

  [[nodiscard]] unsigned hz() const { return hz_; }

 private:
  unsigned rate_;
  unsigned hz_ = 0;
  std::vector<std::int16_t> wave_;
  std::size_t block_ = 0;  // samples in the whole periods
  std::size_t at_ = 0;     // where the next run begins, below `block_`
};

}  // namespace tone
