// Model files of the suppressor and the voice-activity detector: the header, the weights and the
// mean/variance lines, and a score of the model that was read. The same bytes also go to the
// reader of the mean normalisation's "InitMean" file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "QIROCMS_cms.h"
#include "gmm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteFile("model.gmm", data, size);
  std::vector<double> mean;
  if (CMS_read_initmean(path, 26, mean) && mean.size() < 26) __builtin_trap();

  GMM model(1, 1);
  const GMM::ReadResult result = model.read(path);
  if (!result.ok) {
    // A refused file leaves the model as it was.
    if (model.get_veclen() != 1 || model.get_mixnum() != 1) __builtin_trap();
    return 0;
  }
  // Score the model as the engine does; inputs this small cannot ask for large vectors.
  const std::vector<double> x(static_cast<std::size_t>(model.get_veclen()), 0.5);
  const double score = model.calc_prob(x.data());
  (void)score;
  return 0;
}
