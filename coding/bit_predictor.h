// Placeholder until the predictor lands: a fixed probability of one half.
#pragma once

namespace kelzo {

class BitPredictor {
 public:
  int probability() const { return 2048; }
  void update() {}
};

}  // namespace kelzo
