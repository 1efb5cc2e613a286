#pragma once
// The anchor of the clustering benchmark: k-means++ with cosine distance
// written plainly on Eigen, with the engine's restarts, draws, pass limit
// and stopping rule, but with the arithmetic order left to Eigen (its
// matrix products are blocked and vectorised).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::bench {

struct EigenKmeansRun {
  std::vector<std::uint32_t> labels;
  std::size_t passes = 0;  // over all restarts
};

// `values` holds n rows of d values.
EigenKmeansRun eigen_kmeans(const std::vector<float>& values, std::size_t n, std::size_t d, std::size_t k);

// The centroids' closest pair and smallest cluster, as the estimate
// computes them for one k.
struct EigenSpread {
  float closest = 0.0f;
  std::size_t smallest = 0;
};
EigenSpread eigen_spread(const std::vector<float>& values, std::size_t n, std::size_t d,
                         const std::vector<std::uint32_t>& labels, std::size_t k);

}  // namespace tavik::bench
