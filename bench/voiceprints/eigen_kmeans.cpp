/*
 * Clusters the rows of a flat float buffer by direction, then measures how well the clusters stand
 * apart. Both entry points map the caller's buffer without copying it and turn labels into unit
 * centroids through one shared helper. The labels from the first are meant to be passed to the
 * second with the same values, n, d and k.
 */
#include "eigen_kmeans.h"

#include <Eigen/Dense>

#include <limits>

namespace tavik::bench {

namespace {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

Matrix centroids_of(const Eigen::Map<const Matrix>& data, const std::vector<std::uint32_t>& labels, std::size_t k) {
  Matrix sums = Matrix::Zero(static_cast<Eigen::Index>(k), data.cols());
  for (Eigen::Index j = 0; j < data.rows(); ++j) sums.row(labels[static_cast<std::size_t>(j)]) += data.row(j);
  for (Eigen::Index c = 0; c < sums.rows(); ++c) {
    const float norm = sums.row(c).norm();
    // Only direction counts, so the sum is scaled to unit length without dividing by the member
    // count. The floor keeps an empty cluster's row at zero instead of NaN.
    sums.row(c) /= std::max(norm, 1e-12f);
  }
  return sums;
}

}  // namespace

EigenKmeansRun eigen_kmeans(const std::vector<float>& values, std::size_t n, std::size_t d, std::size_t k) {
  const Eigen::Map<const Matrix> data(values.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d));
  EigenKmeansRun best;
  float best_cost = std::numeric_limits<float>::infinity();
  for (std::uint64_t restart = 0; restart < 6; ++restart) {
    std::uint64_t x = restart * 0x1234567 + 0x9E3779B9;
    const auto draw = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The top 31 bits scaled by 2^-31; rounding to float can give exactly 1.0.
      return static_cast<float>(x >> 33) * 0x1p-31f;
    };
    Matrix centres(static_cast<Eigen::Index>(k), data.cols());
    // With n = 400 a draw of 1.0 gives 400, which the modulo wraps to row 0.
    centres.row(0) = data.row(static_cast<Eigen::Index>(static_cast<std::size_t>(draw() * float(n)) % n));
    Eigen::VectorXf nearest = Eigen::VectorXf::Constant(static_cast<Eigen::Index>(n), 1e30f);
    for (Eigen::Index c = 1; c < static_cast<Eigen::Index>(k); ++c) {
      // Only the newest centre is compared, as `nearest` already holds the minimum over the
      // earlier ones. One minus the dot product is the cosine distance only for unit-length rows.
      nearest = nearest.cwiseMin((1.0f - (data * centres.row(c - 1).transpose()).array()).matrix());
      const Eigen::VectorXf weights = nearest.cwiseProduct(nearest);
      float t = draw() * weights.sum();
      // The last row stands if rounding leaves t above zero. Weights 1, 0, 3 and a draw of 0.5
      // take t from 2 to 1, 1, -2, choosing row 2.
      Eigen::Index chosen = data.rows() - 1;
      for (Eigen::Index j = 0; j < data.rows(); ++j) {
        t -= weights[j];
        if (t <= 0.0f) {
          chosen = j;
          break;
        }
      }
      centres.row(c) = data.row(chosen);
    }
    std::vector<std::uint32_t> labels(n, 0);
    for (int pass = 0; pass < 30; ++pass) {
      ++best.passes;
      const Matrix scores = data * centres.transpose();
      bool changed = false;
      for (Eigen::Index j = 0; j < scores.rows(); ++j) {
        Eigen::Index at = 0;
        scores.row(j).maxCoeff(&at);
        if (labels[static_cast<std::size_t>(j)] != static_cast<std::uint32_t>(at)) changed = true;
        labels[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(at);
      }
      const Matrix moved = centroids_of(data, labels, k);
      for (Eigen::Index c = 0; c < moved.rows(); ++c) {
        // An emptied cluster keeps its previous centre, so it can win rows back in a later pass.
        if (moved.row(c).squaredNorm() > 0.0f) centres.row(c) = moved.row(c);
      }
      if (!changed) break;
    }
    const Matrix centroids = centroids_of(data, labels, k);
    float cost = 0.0f;
    for (Eigen::Index j = 0; j < data.rows(); ++j) {
      cost += 1.0f - data.row(j).dot(centroids.row(labels[static_cast<std::size_t>(j)]));
    }
    // On equal cost the earlier restart wins.
    if (cost < best_cost) {
      best_cost = cost;
      best.labels = labels;
    }
  }
  return best;
}

EigenSpread eigen_spread(const std::vector<float>& values, std::size_t n, std::size_t d,
                         const std::vector<std::uint32_t>& labels, std::size_t k) {
  const Eigen::Map<const Matrix> data(values.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d));
  const Matrix centroids = centroids_of(data, labels, k);
  const Matrix similarity = centroids * centroids.transpose();
  // With k = 1 there is no pair, so `closest` stays at minus infinity.
  EigenSpread spread{-std::numeric_limits<float>::infinity(), n};
  for (Eigen::Index a = 0; a < similarity.rows(); ++a) {
    for (Eigen::Index b = a + 1; b < similarity.cols(); ++b) spread.closest = std::max(spread.closest, similarity(a, b));
  }
  // Counting by k rather than by labels seen makes an empty cluster report a smallest size of 0.
  std::vector<std::size_t> members(k, 0);
  for (const std::uint32_t label : labels) ++members[label];
  for (const std::size_t count : members) spread.smallest = std::min(spread.smallest, count);
  return spread;
}

}  // namespace tavik::bench
